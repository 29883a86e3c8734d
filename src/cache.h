// Lookup tables computed once at start-up: pawn, knight and king steps, slider rays
// and letter conversions. Everything that asks geometry questions in
// the hot paths reads them through the process-wide `cached` pointer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

// Slider attacks from one lookup by the occupancy's bits on the piece's lines, where
// bit extraction and deposit are quick instructions (the build leaves them out where
// they are slow microcode).
#if defined(__BMI2__) && !defined(QUORVIN_SLOW_PEXT)
#include <immintrin.h>
#define QUORVIN_PACKED_SLIDERS 1
#else
#define QUORVIN_PACKED_SLIDERS 0
#endif

using bitboard_t = std::uint64_t;

constexpr int WHITE = 0;
constexpr int BLACK = 1;

constexpr int PAWN = 0;
constexpr int KNIGHT = 1;
constexpr int BISHOP = 2;
constexpr int ROOK = 3;
constexpr int QUEEN = 4;
constexpr int KING = 5;
// A piece field of a move word that holds no piece.
constexpr int NO_PIECE = 7;
// The mailbox value of a square without a piece.
constexpr int EMPTY_SQUARE = -1;

// Per-piece arrays (bitboards, letters, Zobrist blocks) run white's six types, then black's.
constexpr int PIECE_TYPES = 6;
constexpr int piece_index(int colour, int type) { return colour * PIECE_TYPES + type; }

constexpr int NORTH = 0;
constexpr int EAST = 1;
constexpr int SOUTH = 2;
constexpr int WEST = 3;
constexpr int NORTH_WEST = 4;
constexpr int NORTH_EAST = 5;
constexpr int SOUTH_EAST = 6;
constexpr int SOUTH_WEST = 7;

constexpr bitboard_t square_bit(int square) { return bitboard_t{1} << square; }
constexpr bitboard_t DARK_SQUARES = 0xaa55aa55aa55aa55ull;
// King steps between two squares.
constexpr int square_distance(int a, int b)
{
    const int files = (a & 7) - (b & 7), ranks = (a >> 3) - (b >> 3);
    return std::max(files < 0 ? -files : files, ranks < 0 ? -ranks : ranks);
}

// Both scans give 64 for an empty set, the index of the "no blocker" ray entry.
constexpr int forward_scan(bitboard_t set) { return std::countr_zero(set); }
constexpr int reverse_scan(bitboard_t set) { return set ? 63 - std::countl_zero(set) : 64; }
constexpr int popcount(bitboard_t set) { return std::popcount(set); }
constexpr bool is_rising(int direction) { return direction == NORTH || direction == EAST || direction == NORTH_WEST || direction == NORTH_EAST; }

// Every square's occupancies of its lines, bishop's and rook's (2^5 to 2^12 each).
constexpr int SLIDER_SET_COUNT = 5248 + 102400;

struct cached_tables_t {
    bitboard_t pawn_attacks[2][64];
    bitboard_t pawn_single_push[2][64];
    bitboard_t pawn_pushes[2][64];
    bitboard_t pawn_attackers[2][64];
    bitboard_t knight_attacks[64];
    bitboard_t king_attacks[64];
    bitboard_t rays[8][65];
    bitboard_t ray_complements[8][65];
    bitboard_t promotion_rank[2];
    bitboard_t seventh_rank[2];
    bitboard_t bishop_attacks[64];
    bitboard_t rook_attacks[64];
    bitboard_t queen_attacks[64];
    std::int32_t piece_from_letter[256];
    char piece_letter[12];
#if QUORVIN_PACKED_SLIDERS
    // By family (bishop, rook) and square: the squares whose occupancy can cut the
    // empty-board set (its ends left out) and where the square's block of `slider_sets`
    // starts; each entry is the attack set for one occupancy of those squares, packed to
    // the empty-board set's bits.
    bitboard_t slider_lines[2][64];
    std::int32_t slider_start[2][64];
    std::uint16_t slider_sets[SLIDER_SET_COUNT];
#endif
};

extern cached_tables_t* cached;

void init_cached_tables();
void free_cached_tables();

// First blocker of `square` along `direction` over `occupancy`; 64 when the ray is clear.
inline int first_blocker(int direction, int square, bitboard_t occupancy)
{
    const bitboard_t hit = occupancy & cached->rays[direction][square];
    return is_rising(direction) ? forward_scan(hit) : reverse_scan(hit);
}

// Slider attack sets over an occupancy: the empty-board set cut behind the first blocker
// of each of the family's four directions.
inline bitboard_t slider_attacks_from(int square, bitboard_t occupancy, bitboard_t empty_board, int first_direction)
{
    for (int d = first_direction; d < first_direction + 4; d++)
        empty_board &= cached->ray_complements[d][first_blocker(d, square, occupancy)];
    return empty_board;
}

// The same sets from the rays alone, which build the packed tables.
inline bitboard_t bishop_attacks_by_rays(int square, bitboard_t occupancy)
{
    return slider_attacks_from(square, occupancy, cached->bishop_attacks[square], NORTH_WEST);
}

inline bitboard_t rook_attacks_by_rays(int square, bitboard_t occupancy)
{
    return slider_attacks_from(square, occupancy, cached->rook_attacks[square], NORTH);
}

#if QUORVIN_PACKED_SLIDERS
inline bitboard_t packed_attacks(int family, int square, bitboard_t occupancy, bitboard_t empty_board)
{
    const cached_tables_t& c = *cached;
    return _pdep_u64(c.slider_sets[c.slider_start[family][square] + _pext_u64(occupancy, c.slider_lines[family][square])], empty_board);
}
inline bitboard_t bishop_attacks_from(int square, bitboard_t occupancy) { return packed_attacks(0, square, occupancy, cached->bishop_attacks[square]); }
inline bitboard_t rook_attacks_from(int square, bitboard_t occupancy) { return packed_attacks(1, square, occupancy, cached->rook_attacks[square]); }
#else
inline bitboard_t bishop_attacks_from(int square, bitboard_t occupancy) { return bishop_attacks_by_rays(square, occupancy); }
inline bitboard_t rook_attacks_from(int square, bitboard_t occupancy) { return rook_attacks_by_rays(square, occupancy); }
#endif
