// The tablebase hooks while no tables are loaded.
#include <gtest/gtest.h>

#include "board_checks.h"
#include "movegen.h"
#include "tablebase.h"

namespace {

// Without tables nothing is probed: the root keeps its moves and no node is touched.
TEST(Tablebase, NothingIsProbedWithoutTables)
{
    tb_unload();
    const auto position = from_fen("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    move_t moves[MAX_MOVES];
    std::int32_t count = 0;
    tb_search_t tb = {TB_PROBE_DEPTH_DEFAULT, TB_PROBE_LIMIT_DEFAULT, true, 0, 7, {TB_RESULT_WIN, 3}};
    EXPECT_FALSE(tb_prepare_search(&tb, position.get(), moves, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(tb.probe_pieces, 0);
    EXPECT_EQ(tb.root.result, TB_RESULT_NONE);
    const move_t move = make_move_word(1, 10, QUEEN, NO_PIECE, NO_PIECE);
    int score = 12345;
    EXPECT_FALSE(tb_probe_after(&tb, position.get(), move, 10, 1, &score));
    EXPECT_EQ(score, 12345);
}

} // namespace
