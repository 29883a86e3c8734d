// The way to the mate in won pawnless endings: which endings get it, from whose view,
// and that it rises as the lone king goes where it can be mated.
#include <gtest/gtest.h>

#include "board_checks.h"
#include "endgame.h"

namespace {

int bonus(const char* fen) { return mop_up_bonus(from_fen(fen).get()); }

TEST(MopUp, OnlyWonEndingsAgainstAKingWithoutPawns)
{
    struct case_t {
        const char* fen;
        bool given;
    };
    const case_t cases[] = {
        {"8/8/8/3k4/8/8/8/R3K3 w - - 0 1", true},         // rook
        {"8/8/3k4/8/8/4r3/8/Q3K3 w - - 0 1", true},       // queen against rook
        {"8/8/8/4k3/8/8/8/1NB1K3 w - - 0 1", true},       // bishop and knight
        {"8/8/8/4k3/8/8/P7/R3K3 w - - 0 1", true},        // the winner's own pawns do not matter
        {"8/8/8/4k3/8/8/8/1NN1K3 w - - 0 1", false},      // two knights cannot force it
        {"8/8/8/3k4/8/8/4n3/R3K3 w - - 0 1", false},      // rook against knight: too little
        {"8/8/8/3k4/8/8/4n3/B3K3 w - - 0 1", false},      // nor a bare minor piece
        {"8/7p/8/3k4/8/8/8/R3K3 w - - 0 1", false},       // the other king has a pawn
        {START_FEN, false},
    };
    for (const case_t& c : cases) EXPECT_EQ(bonus(c.fen) != 0, c.given) << c.fen;
}

TEST(MopUp, ForTheWinnerAndTowardsTheMate)
{
    // The side to move sees it for or against itself, colours alike.
    EXPECT_GT(bonus("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"), 0);
    EXPECT_EQ(bonus("8/8/8/3k4/8/8/8/R3K3 b - - 0 1"), -bonus("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"));
    EXPECT_EQ(bonus("r3k3/8/8/8/3K4/8/8/8 b - - 0 1"), bonus("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"));
    // The lone king on the edge rather than in the middle; the kings nearer.
    EXPECT_GT(bonus("3k4/8/8/8/8/8/8/R3K3 w - - 0 1"), bonus("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"));
    EXPECT_GT(bonus("8/8/8/3k4/8/4K3/8/R7 w - - 0 1"), bonus("8/8/8/3k4/8/8/8/R3K3 w - - 0 1"));
    // With bishop and knight, the corner of the bishop's colour (a dark-squared bishop
    // mates on a1 or h8), not the other one.
    EXPECT_GT(bonus("7k/8/8/8/8/8/8/1NB1K3 w - - 0 1"), bonus("k7/8/8/8/8/8/8/1NB1K3 w - - 0 1"));
    EXPECT_GT(bonus("k7/8/8/8/8/8/8/1N2KB2 w - - 0 1"), bonus("7k/8/8/8/8/8/8/1N2KB2 w - - 0 1"));
}

} // namespace
