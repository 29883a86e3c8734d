// The Zobrist keys: what each key stands for, the same table on every run, and the guard
// against drawing them twice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board_checks.h"
#include "zobrist.h"

namespace {

// Rebuilds position keys by XOR from the zobrist table and compares them with what from_fen
// computes, then redraws the table itself from random64. Since equal terms cancel under XOR, two
// positions differing in one feature leave just that feature's entry. The table must already be
// filled when these tests run, and a second init_zobrist has to die.
TEST(Keys, EmptyPositionHasKeyZero)
{
    EXPECT_EQ(from_fen("8/8/8/8/8/8/8/8 w - - 0 1")->key, 0u);
}

TEST(Keys, SideAndEnPassantEachAddOneKey)
{
    EXPECT_EQ(from_fen("4k3/8/8/8/8/8/8/4K3 w - - 0 1")->key ^ from_fen("4k3/8/8/8/8/8/8/4K3 b - - 0 1")->key, zobrist[ZOBRIST_SIDE]);
    // Square e3 is file 4 on rank index 2, so 4 + 16 = 20. No black pawn could capture there, yet
    // the entry counts.
    EXPECT_EQ(from_fen("4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1")->key ^ from_fen("4k3/8/8/8/4P3/8/8/4K3 b - - 0 1")->key,
              zobrist[ZOBRIST_EN_PASSANT + 20]);
}

TEST(Keys, InitialPositionIsItsPiecesAndFourRights)
{
    const char* rows[8] = {"RNBQKBNR", "PPPPPPPP", "", "", "", "", "pppppppp", "rnbqkbnr"};
    std::uint64_t expected = 0;
    for (int rank = 0; rank < 8; rank++) {
        for (int file = 0; rows[rank][file]; file++) {
            const char letter = rows[rank][file];
            const int colour = letter >= 'a' ? BLACK : WHITE;
            expected ^= zobrist[zobrist_piece(colour, letter_to_piece(letter), file + 8 * rank)];
        }
    }
    // Castling entries go by the rook's home square: a1 is 0, h1 is 7, a8 is 56 and h8 is 63.
    expected ^= zobrist[ZOBRIST_CASTLING + 0] ^ zobrist[ZOBRIST_CASTLING + 7] ^ zobrist[ZOBRIST_CASTLING + 56] ^
                zobrist[ZOBRIST_CASTLING + 63];
    EXPECT_EQ(from_fen(START_FEN)->key, expected);
    // A table of zeros would satisfy the comparison above, but not this.
    EXPECT_NE(expected, 0u);
}

// Castling changes the key by the rook's move, kept with each right.
TEST(Keys, CastlingRookKeysAreTheRooksMove)
{
    const auto p = from_fen(START_FEN);
    const auto rook = [](int colour, int square) { return zobrist[zobrist_piece(colour, ROOK, square)]; };
    // Index 1 is the king's side, where the rook goes from h1 (7) to f1 (5); index 0 takes it from
    // a1 to d1.
    EXPECT_EQ(p->castle[WHITE][1].rook_key, rook(WHITE, 7) ^ rook(WHITE, 5));
    EXPECT_EQ(p->castle[WHITE][0].rook_key, rook(WHITE, 0) ^ rook(WHITE, 3));
    EXPECT_EQ(p->castle[BLACK][1].rook_key, rook(BLACK, 63) ^ rook(BLACK, 61));
    EXPECT_EQ(p->castle[BLACK][0].rook_key, rook(BLACK, 56) ^ rook(BLACK, 59));
}

// Every run draws the same keys: the table is random64 after srand(5), in a fixed order.
TEST(Keys, SameTableOnEveryRun)
{
    std::srand(77);
    // Braced initialisers run left to right, which fixes the order of the five draws.
    const std::uint64_t r[5] = {static_cast<std::uint64_t>(std::rand()), static_cast<std::uint64_t>(std::rand()),
                                static_cast<std::uint64_t>(std::rand()), static_cast<std::uint64_t>(std::rand()),
                                static_cast<std::uint64_t>(std::rand())};
    std::srand(77);
    EXPECT_EQ(random64(), r[0] ^ (r[1] << 15) ^ (r[2] << 30) ^ (r[3] << 45) ^ (r[4] << 60));

    std::srand(5);
    for (int i = 0; i < 768; i++) ASSERT_EQ(zobrist[i], random64()) << i;
    for (int square = 0; square < 64; square++) {
        // The two kinds alternate square by square, so drawing one whole block before the other
        // would give different keys.
        ASSERT_EQ(zobrist[ZOBRIST_EN_PASSANT + square], random64()) << square;
        ASSERT_EQ(zobrist[ZOBRIST_CASTLING + square], random64()) << square;
    }
    EXPECT_EQ(zobrist[ZOBRIST_SIDE], random64());
}

using KeysDeathTest = ::testing::Test;

TEST_F(KeysDeathTest, DrawingTheKeysTwiceAsserts)
{
    // The pattern includes the assertion's line number, so moving it within src/zobrist.cpp means
    // changing this text too.
    EXPECT_DEATH(init_zobrist(), ": src/zobrist\\.cpp:23: .*Assertion `!zobrist' failed");
}

} // namespace
