// Piece values and piece-square tables: what make and unmake add to each colour's
// running sums, and what the evaluation reads. Below the board, which keeps the sums.
#include "psqt.h"

// Holds the evaluation's constants in centipawns, with material and placement kept apart, so a
// piece's full worth is the sum of both. Five tables written from white's side are expanded by
// build_placement into one table for both colours, so a lookup needs neither a branch on colour
// nor a mirrored square. The entries follow the piece type order, pawn to king, and the king has
// no material value.
const std::int32_t material_value[6] = {100, 300, 310, 500, 900, 0};

// White's tables, one rank a line from rank 1 up; black reads the square mirrored
// (square ^ 56).
// clang-format off
static constexpr std::int32_t pawn_table[64] = {
       0,    0,    0,    0,    0,    0,    0,    0,
      -6,   -4,    1,  -24,  -24,    1,   -4,   -6,
      -4,   -4,    1,    5,    5,    1,   -4,   -4,
      -6,   -4,    5,   10,   10,    5,   -4,   -6,
      -6,   -4,    2,    8,    8,    2,   -4,   -6,
      -6,   -4,    1,    2,    2,    1,   -4,   -6,
      -6,   -4,    1,    1,    1,    1,   -4,   -6,
       0,    0,    0,    0,    0,    0,    0,    0,
};
// The -12 entries are b1 and g1, the home squares: a knight going from g1 to f3 rises from -12 to
// 4, a gain of 16.
static constexpr std::int32_t knight_table[64] = {
      -8,  -12,   -8,   -8,   -8,   -8,  -12,   -8,
      -8,    0,    1,    2,    2,    1,    0,   -8,
      -8,    0,    4,    4,    4,    4,    0,   -8,
      -8,    0,    4,    8,    8,    4,    0,   -8,
      -8,    0,    4,    8,    8,    4,    0,   -8,
      -8,    0,    4,    4,    4,    4,    0,   -8,
      -8,    0,    0,    0,    0,    0,    0,   -8,
      -8,   -8,   -8,   -8,   -8,   -8,   -8,   -8,
};
// Here c1 and f1 carry the -12, so developing a bishop from f1 to c4 also gains 16.
static constexpr std::int32_t bishop_table[64] = {
      -4,   -4,  -12,   -4,   -4,  -12,   -4,   -4,
      -4,    2,    1,    1,    1,    1,    2,   -4,
      -4,    1,    2,    4,    4,    2,    1,   -4,
      -4,    0,    4,    6,    6,    4,    0,   -4,
      -4,    0,    4,    6,    6,    4,    0,   -4,
      -4,    0,    2,    4,    4,    2,    0,   -4,
      -4,    0,    0,    0,    0,    0,    0,   -4,
      -4,   -4,   -4,   -4,   -4,   -4,   -4,   -4,
};
// The row of 20 is the seventh rank; black's rooks earn it on the second.
static constexpr std::int32_t rook_table[64] = {
       0,    0,    0,    2,    2,    0,    0,    0,
      -5,    0,    0,    0,    0,    0,    0,   -5,
      -5,    0,    0,    0,    0,    0,    0,   -5,
      -5,    0,    0,    0,    0,    0,    0,   -5,
      -5,    0,    0,    0,    0,    0,    0,   -5,
      -5,    0,    0,    0,    0,    0,    0,   -5,
      20,   20,   20,   20,   20,   20,   20,   20,
       5,    5,    5,    5,    5,    5,    5,    5,
};
static constexpr std::int32_t queen_table[64] = {
      -5,   -5,   -5,   -5,   -5,   -5,   -5,   -5,
       0,    0,    1,    1,    1,    1,    0,    0,
       0,    0,    1,    2,    2,    1,    0,    0,
       0,    0,    2,    3,    3,    2,    0,    0,
       0,    0,    2,    3,    3,    2,    0,    0,
       0,    0,    1,    2,    2,    1,    0,    0,
       0,    0,    1,    1,    1,    1,    0,    0,
       0,    0,    0,    0,    0,    0,    0,    0,
};
// clang-format on

static constexpr placement_table_t build_placement()
{
    // Indexed by piece type, so the order must match. The null stands for the king and is not
    // read, as the loop below stops before KING.
    const std::int32_t* const tables[6] = {pawn_table, knight_table, bishop_table, rook_table, queen_table, nullptr};
    // The empty braces zero the whole table, which is what leaves both king rows at 0.
    placement_table_t out{};
    // XOR with 56 flips the rank and keeps the file: a black knight on g8, square 62, reads entry
    // 6, which is g1, and gets the same -12 as white's.
    for (int colour = 0; colour < 2; colour++)
        for (int type = PAWN; type < KING; type++)
            for (int square = 0; square < 64; square++) out.value[piece_index(colour, type)][square] = tables[type][square ^ (colour == WHITE ? 0 : 56)];
    return out;
}

// Constant-initialised: a FEN parsed before main already reads it.
constinit const placement_table_t placement_table = build_placement();
