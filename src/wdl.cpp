// The models, fitted by bench/fit_wdl.py (maximum likelihood) to self-play games of
// quorvin-uci at 2 s + 0.05 s, played out without adjudication from the match scripts'
// openings; the rest of a side's chances is the draw.
#include "wdl.h"

#include <cmath>

#include "hash.h"

// 328 games of the Classic search, 40342 scored moves. Observed against fitted
// win/draw/loss: at 0 cp 0.28/0.44/0.28 and 0.28/0.43/0.28, at +100 0.55/0.32/0.14 and
// 0.50/0.36/0.13, at +200 0.77/0.20/0.03 and 0.72/0.22/0.06.
const wdl_model_t WDL_CLASSIC = {98.6, 106.2};
// 320 games of the Full search, 41743 scored moves: it draws more and needs more to win.
// At 0 cp 0.16/0.67/0.17 and 0.16/0.67/0.16, at +100 0.36/0.60/0.04 and 0.35/0.58/0.07, at
// +200 0.71/0.28/0.01 and 0.60/0.38/0.03.
const wdl_model_t WDL_FULL = {160.9, 99.1};

static int per_mille_win(double score, const wdl_model_t& model)
{
    return static_cast<int>(std::lround(1000.0 / (1.0 + std::exp((model.centre - score) / model.scale))));
}

wdl_t wdl_of_score(int score, tb_result_t root, const wdl_model_t& model)
{
    if (is_mate_score(score) || is_tb_score(score)) return score > 0 ? wdl_t{1000, 0, 0} : wdl_t{0, 0, 1000};
    // A drawn root within the tables is certain too, whatever the search says.
    if (root == TB_RESULT_DRAW) return {0, 1000, 0};
    const int win = per_mille_win(score, model), loss = per_mille_win(-score, model);
    return {win, 1000 - win - loss, loss};
}
