// The precomputed tables: the facts move generation and make/unmake lean on, and the
// guards against building them twice or starting the engine after a table exists.
#include <gtest/gtest.h>

#include <initializer_list>

#include "cache.h"
#include "engine.h"
#include "hash.h"

namespace {

// Compares entries of the tables behind the global `cached` pointer with sets that squares()
// builds from hand-listed square numbers, then checks relations that must hold across the board.
// The tests read through `cached` without building anything, so the tables must exist before they
// run. The death tests run their statements in a child process, so what they allocate never
// reaches the other tests.
bitboard_t squares(std::initializer_list<int> list)
{
    bitboard_t set = 0;
    for (int s : list) set |= square_bit(s);
    return set;
}

// A square is rank * 8 + file, counted from zero: e4 is 3 * 8 + 4 = 28.
constexpr int A1 = 0, B1 = 1, C1 = 2, D1 = 3, E1 = 4, F1 = 5, G1 = 6, H1 = 7;
constexpr int A2 = 8, B2 = 9, C2 = 10, E2 = 12, B3 = 17, C3 = 18, D3 = 19, E3 = 20, F3 = 21;
constexpr int D4 = 27, E4 = 28, E5 = 36, E6 = 44, A7 = 48, E7 = 52, H7 = 55, A8 = 56, E8 = 60, G8 = 62, H8 = 63;
constexpr int B6 = 41, A3 = 16;

TEST(Tables, PawnSteps)
{
    const cached_tables_t& c = *cached;
    // Edge files must not wrap: from a2 (8), +9 gives b3 (17), while +7 would land on h2 (15).
    EXPECT_EQ(c.pawn_attacks[WHITE][A2], squares({B3}));
    EXPECT_EQ(c.pawn_attacks[WHITE][H7], squares({G8}));
    EXPECT_EQ(c.pawn_attacks[BLACK][A7], squares({B6}));
    // Pushes include the double step only from the pawn's own starting rank, so white on e7 gets
    // e8 alone.
    EXPECT_EQ(c.pawn_pushes[WHITE][E2], squares({E3, E4}));
    EXPECT_EQ(c.pawn_pushes[BLACK][E7], squares({E6, E5}));
    EXPECT_EQ(c.pawn_pushes[WHITE][E7], squares({E8}));
    EXPECT_EQ(c.pawn_single_push[WHITE][E8], 0u);
    EXPECT_EQ(c.pawn_attackers[WHITE][E4], squares({D3, F3}));
    EXPECT_EQ(c.pawn_attackers[WHITE][A3], squares({B2}));
    for (int colour = 0; colour < 2; colour++) {
        for (int file = 0; file < 8; file++) {
            EXPECT_EQ(c.pawn_attacks[colour][file], 0u);
            EXPECT_EQ(c.pawn_attacks[colour][56 + file], 0u);
            EXPECT_EQ(c.pawn_single_push[colour][file], 0u);
            EXPECT_EQ(c.pawn_single_push[colour][56 + file], 0u);
        }
    }
    // A white attacker stands one rank below its target; for targets on rank 2 that is rank 1,
    // where the attack sets are empty.
    for (int s = 0; s < 16; s++) EXPECT_EQ(c.pawn_attackers[WHITE][s], 0u) << s;
    for (int s = 48; s < 64; s++) EXPECT_EQ(c.pawn_attackers[BLACK][s], 0u) << s;
}

// En passant and the attack test read pawn_attackers, captures read pawn_attacks: they
// must describe the same relation.
TEST(Tables, PawnAttackersInvertPawnAttacks)
{
    for (int colour = 0; colour < 2; colour++)
        for (int from = 0; from < 64; from++)
            for (int to = 0; to < 64; to++)
                EXPECT_EQ((cached->pawn_attacks[colour][from] >> to) & 1, (cached->pawn_attackers[colour][to] >> from) & 1)
                    << colour << " " << from << " " << to;
}

TEST(Tables, PieceSteps)
{
    const cached_tables_t& c = *cached;
    EXPECT_EQ(c.knight_attacks[A1], squares({B3, C2}));
    EXPECT_EQ(c.king_attacks[A1], squares({A2, B1, B2}));
    // Counts are for an empty board: 7 + 7 for the rook, 4 + 3 + 3 + 3 for the bishop on d4, and
    // their sum, 27, for the queen.
    EXPECT_EQ(popcount(c.rook_attacks[A1]), 14);
    EXPECT_EQ(popcount(c.bishop_attacks[D4]), 13);
    EXPECT_EQ(popcount(c.queen_attacks[D4]), 27);
    EXPECT_EQ(popcount(c.knight_attacks[D4]), 8);
    EXPECT_EQ(popcount(c.king_attacks[H8]), 3);
}

TEST(Tables, Rays)
{
    const cached_tables_t& c = *cached;
    EXPECT_EQ(c.rays[EAST][H1], 0u);
    EXPECT_EQ(c.rays[NORTH_EAST][A1], squares({9, 18, 27, 36, 45, 54, 63}));
    EXPECT_EQ(c.rays[SOUTH_WEST][H8], squares({54, 45, 36, 27, 18, 9, 0}));
    EXPECT_EQ(c.rays[NORTH][E1], squares({E2, E3, E4, E5, E6, E7, E8}));
    EXPECT_EQ(c.rays[WEST][E1], squares({A1, B1, C1, D1}));
    for (int d = 0; d < 8; d++) {
        // Index 64 is an extra slot past h8: its ray is empty and its complement full, so masking
        // with either needs no special case.
        EXPECT_EQ(c.rays[d][64], 0u) << d;
        EXPECT_EQ(c.ray_complements[d][64], ~bitboard_t{0}) << d;
        for (int s = 0; s < 64; s++) {
            EXPECT_EQ(c.ray_complements[d][s], ~c.rays[d][s]);
            EXPECT_EQ(c.rays[d][s] & square_bit(s), 0u);
            // The first blocker rule: rising rays only hold higher squares, falling ones lower.
            if (c.rays[d][s]) {
                // A ray lies wholly on one side of its origin, so one scanned square settles the
                // direction; empty rays have none to scan.
                EXPECT_EQ(is_rising(d), forward_scan(c.rays[d][s]) > s) << d << " " << s;
            }
        }
    }
}

TEST(Tables, Letters)
{
    const cached_tables_t& c = *cached;
    // An unknown letter gives 0, the same index as a pawn, so the result alone cannot reveal bad
    // input.
    EXPECT_EQ(c.piece_from_letter[static_cast<unsigned char>('x')], 0);
    EXPECT_EQ(c.piece_from_letter[static_cast<unsigned char>('k')], 5);
    EXPECT_EQ(c.piece_from_letter[static_cast<unsigned char>('N')], 1);
    EXPECT_EQ(c.piece_from_letter[0xff], 0);
    // Letters are indexed by colour * 6 + piece, so 10 is the black queen.
    EXPECT_EQ(c.piece_letter[1 * 6 + 4], 'q');
    EXPECT_EQ(std::string(c.piece_letter, 12), "PNBRQKpnbrqk");
}

using TablesDeathTest = ::testing::Test;

// Both reports name the source file relative to the project, whatever folder built it.
TEST_F(TablesDeathTest, BuildingTheTablesTwiceAsserts)
{
    // The pattern includes the assertion's line number, so moving that assertion means updating it
    // here.
    EXPECT_DEATH(init_cached_tables(), ": src/cache\\.cpp:12: .*Assertion `!cached' failed");
}

TEST_F(TablesDeathTest, StartingTheEngineAfterATranspositionTableAsserts)
{
    EXPECT_DEATH(
        {
            resize_hash_table(1);
            engine_init();
        },
        ": src/engine\\.cpp:16: .*Assertion `!hash_table' failed");
}

} // namespace
