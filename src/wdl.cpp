// The model: a side scoring s centipawns wins with 1 / (1 + exp((WDL_CENTRE - s) /
// WDL_SCALE)) and loses with the same at -s; the rest is the draw. Fitted by
// bench/fit_wdl.py (maximum likelihood) to 328 self-play games of quorvin-uci at 2 s +
// 0.05 s, played out without adjudication from the match scripts' openings: 40342 scored
// moves. Observed against fitted win/draw/loss: at 0 cp 0.28/0.44/0.28 and 0.28/0.43/0.28,
// at +100 0.55/0.32/0.14 and 0.50/0.36/0.13, at +200 0.77/0.20/0.03 and 0.72/0.22/0.06.
#include "wdl.h"

#include <cmath>

#include "hash.h"

static constexpr double WDL_CENTRE = 98.6;
static constexpr double WDL_SCALE = 106.2;

static int per_mille_win(double score) { return static_cast<int>(std::lround(1000.0 / (1.0 + std::exp((WDL_CENTRE - score) / WDL_SCALE)))); }

wdl_t wdl_of_score(int score, tb_result_t root)
{
    if (is_mate_score(score) || is_tb_score(score)) return score > 0 ? wdl_t{1000, 0, 0} : wdl_t{0, 0, 1000};
    // A drawn root within the tables is certain too, whatever the search says.
    if (root == TB_RESULT_DRAW) return {0, 1000, 0};
    const int win = per_mille_win(score), loss = per_mille_win(-score);
    return {win, 1000 - win - loss, loss};
}
