// Win/draw/loss of reported scores.
#include <gtest/gtest.h>

#include "hash.h"
#include "tablebase.h"
#include "wdl.h"

namespace {

// Checks that wdl_of_score splits a score into win, draw and loss shares of a thousand, under both
// models. Ordinary scores are swept for symmetry and order, while mate and table scores must give
// one outcome the whole thousand. A drawn table result at the root overrides an ordinary score,
// both in the shares and in the score displayed.
TEST(Wdl, SumsToAThousandAndMirrorsTheOtherSide)
{
    for (const wdl_model_t* model : {&WDL_CLASSIC, &WDL_FULL}) {
        wdl_t previous = wdl_of_score(-5000, TB_RESULT_NONE, *model);
        for (int score = -5000; score <= 5000; score += 7) {
            const wdl_t w = wdl_of_score(score, TB_RESULT_NONE, *model), m = wdl_of_score(-score, TB_RESULT_NONE, *model);
            ASSERT_EQ(w.win + w.draw + w.loss, 1000) << score;
            ASSERT_TRUE(w.win >= 0 && w.draw >= 0 && w.loss >= 0) << score;
            ASSERT_EQ(w.win, m.loss) << score;
            ASSERT_EQ(w.draw, m.draw) << score;
            // A better score never wins less or loses more.
            ASSERT_GE(w.win, previous.win) << score;
            ASSERT_LE(w.loss, previous.loss) << score;
            previous = w;
        }
        // The sweep misses zero, stepping from -2 to 5, so the even score is tried by itself.
        const wdl_t even = wdl_of_score(0, TB_RESULT_NONE, *model);
        EXPECT_EQ(even.win, even.loss);
        EXPECT_GT(even.draw, 0);
    }
}

TEST(Wdl, MatesAndTableResultsAreCertain)
{
    const struct {
        int score;
        int win, draw, loss;
    } cases[] = {
        {MATE_SCORE - 1, 1000, 0, 0},      {-(MATE_SCORE - 2), 0, 0, 1000}, {TB_WIN_SCORE, 1000, 0, 0},
        {TB_WIN_SCORE - 40, 1000, 0, 0},   {-(TB_WIN_SCORE - 3), 0, 0, 1000},
    };
    for (const wdl_model_t* model : {&WDL_CLASSIC, &WDL_FULL}) {
        for (const auto& c : cases) {
            const wdl_t w = wdl_of_score(c.score, TB_RESULT_NONE, *model);
            EXPECT_EQ(w.win, c.win) << c.score;
            EXPECT_EQ(w.draw, c.draw) << c.score;
            EXPECT_EQ(w.loss, c.loss) << c.score;
        }
    }
    // A root the tables call drawn is a draw whatever the search scores it.
    tb_search_t tb{};
    tb.root = {TB_RESULT_DRAW, 5};
    EXPECT_EQ(wdl_of_score(300, tb.root.result, WDL_FULL).draw, 1000);
    // A drawn root shows 300 as 0, yet a mate score is shown unchanged, and with no table result
    // 300 stays 300.
    EXPECT_EQ(tb_root_display_score(&tb, 300), 0);
    EXPECT_EQ(tb_root_display_score(&tb, MATE_SCORE - 3), MATE_SCORE - 3);
    tb.root = {TB_RESULT_NONE, 0};
    EXPECT_EQ(tb_root_display_score(&tb, 300), 300);
}

} // namespace
