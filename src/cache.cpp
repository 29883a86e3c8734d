// Builds the precomputed tables once; nothing here runs after start-up.
#include "cache.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

// Allocates one zeroed block of move, ray and letter tables, fills it square by square and
// publishes it through this pointer, which the header's inline lookups dereference without a null
// check. The slider sets and the masks that cut them are derived from the rays. With packed
// sliders on, a second pass runs the ray-based lookups over the finished tables and stores their
// answers. Initialisation must therefore precede the first lookup, and freeing must follow the
// last.
cached_tables_t* cached = nullptr;

void init_cached_tables()
{
    assert(!cached);
    // Zeroed memory matters: the loops below build sets with |=, and entries they skip must read
    // as empty sets.
    cached = static_cast<cached_tables_t*>(std::calloc(1, sizeof(cached_tables_t)));
    if (!cached) {
        std::fprintf(stderr, "Out of memory: cannot allocate the move tables.\n");
        std::exit(1);
    }
    cached_tables_t& c = *cached;

    const char* letters = "PNBRQKpnbrqk";
    for (int i = 0; i < 12; i++) {
        c.piece_letter[i] = letters[i];
        // Both cases map to one type: 'n' is at index 7, and 7 % 6 gives KNIGHT.
        c.piece_from_letter[static_cast<unsigned char>(letters[i])] = i % 6;
    }

    c.promotion_rank[WHITE] = 0xffull << 56;
    c.promotion_rank[BLACK] = 0xffull;
    c.seventh_rank[WHITE] = 0xffull << 48;
    c.seventh_rank[BLACK] = 0xffull << 8;

    auto on_board = [](int r, int f) { return r >= 0 && r < 8 && f >= 0 && f < 8; };
    static constexpr int knight_steps[8][2] = {{2, 1}, {1, 2}, {-1, 2}, {-2, 1}, {-2, -1}, {-1, -2}, {1, -2}, {2, -1}};
    static constexpr int king_steps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    static constexpr int ray_steps[8][3] = {{1, 1, NORTH_EAST}, {1, -1, NORTH_WEST}, {-1, 1, SOUTH_EAST}, {-1, -1, SOUTH_WEST},
                                            {1, 0, NORTH},      {0, 1, EAST},       {-1, 0, SOUTH},     {0, -1, WEST}};

    for (int r = 0; r < 8; r++) {
        for (int f = 0; f < 8; f++) {
            const int s = f + 8 * r;
            // Pawns never stand on the first or last rank, so those entries stay empty and the
            // shifts stay on the board.
            if (r >= 1 && r <= 6) {
                c.pawn_single_push[WHITE][s] = square_bit(s + 8);
                c.pawn_single_push[BLACK][s] = square_bit(s - 8);
                // Without the file tests a capture would wrap round the edge: from h2 (15), s + 9
                // is 24, which is a4.
                if (f != 7) {
                    c.pawn_attacks[WHITE][s] |= square_bit(s + 9);
                    c.pawn_attacks[BLACK][s] |= square_bit(s - 7);
                }
                if (f != 0) {
                    c.pawn_attacks[WHITE][s] |= square_bit(s + 7);
                    c.pawn_attacks[BLACK][s] |= square_bit(s - 9);
                }
                c.pawn_pushes[WHITE][s] = c.pawn_single_push[WHITE][s] | (r == 1 ? square_bit(s + 16) : 0);
                c.pawn_pushes[BLACK][s] = c.pawn_single_push[BLACK][s] | (r == 6 ? square_bit(s - 16) : 0);
            }
            // The reverse view: squares from which a white pawn attacks s. Such a pawn stands on
            // rank 2 or higher, so targets start at rank 3.
            if (r >= 2) {
                if (f != 7) c.pawn_attackers[WHITE][s] |= square_bit(s - 7);
                if (f != 0) c.pawn_attackers[WHITE][s] |= square_bit(s - 9);
            }
            if (r <= 5) {
                if (f != 7) c.pawn_attackers[BLACK][s] |= square_bit(s + 9);
                if (f != 0) c.pawn_attackers[BLACK][s] |= square_bit(s + 7);
            }
            for (const auto& step : knight_steps)
                if (on_board(r + step[0], f + step[1])) c.knight_attacks[s] |= square_bit(f + step[1] + 8 * (r + step[0]));
            for (const auto& step : ray_steps) {
                const int d = step[2];
                for (int rr = r + step[0], ff = f + step[1]; on_board(rr, ff); rr += step[0], ff += step[1])
                    c.rays[d][s] |= square_bit(ff + 8 * rr);
                if (step[0] != 0 && step[1] != 0)
                    c.bishop_attacks[s] |= c.rays[d][s];
                else
                    c.rook_attacks[s] |= c.rays[d][s];
            }
            for (int d = 0; d < 8; d++) c.ray_complements[d][s] = ~c.rays[d][s];
            c.queen_attacks[s] = c.bishop_attacks[s] | c.rook_attacks[s];
            for (const auto& step : king_steps)
                if (on_board(r + step[0], f + step[1])) c.king_attacks[s] |= square_bit(f + step[1] + 8 * (r + step[0]));
        }
    }
    // Index 64 is what the scans return for a clear ray; all ones there leaves the attack set
    // uncut. The packed build below already relies on it.
    for (int d = 0; d < 8; d++) c.ray_complements[d][64] = ~bitboard_t{0};
#if QUORVIN_PACKED_SLIDERS
    // Each line without its far end, whose occupancy changes no set.
    auto lines = [&c](int s, int first_direction) {
        bitboard_t set = 0;
        for (int d = first_direction; d < first_direction + 4; d++) {
            const bitboard_t ray = c.rays[d][s];
            // The far end is the highest bit of a rising ray and the lowest of a falling one. An
            // empty ray is skipped because its scan gives 64, an invalid shift.
            if (ray) set |= ray & ~square_bit(is_rising(d) ? reverse_scan(ray) : forward_scan(ray));
        }
        return set;
    };
    int start = 0;
    for (int family = 0; family < 2; family++) {
        for (int s = 0; s < 64; s++) {
            const bitboard_t mask = family == 0 ? lines(s, NORTH_WEST) : lines(s, NORTH);
            const bitboard_t empty_board = family == 0 ? c.bishop_attacks[s] : c.rook_attacks[s];
            c.slider_lines[family][s] = mask;
            c.slider_start[family][s] = start;
            // Every subset of the lines, in the order bit extraction numbers them.
            bitboard_t occupancy = 0;
            do {
                const bitboard_t attacks = family == 0 ? bishop_attacks_by_rays(s, occupancy) : rook_attacks_by_rays(s, occupancy);
                // A slider reaches at most 14 squares, so the packed set fits 16 bits.
                c.slider_sets[start + _pext_u64(occupancy, mask)] = static_cast<std::uint16_t>(_pext_u64(attacks, empty_board));
                // Subtracting the mask steps to its next subset: for mask 1010 the sequence is
                // 0000, 0010, 1000, 1010, then 0000, which ends the loop.
                occupancy = (occupancy - mask) & mask;
            } while (occupancy);
            // Blocks lie end to end: a bishop on a1 has 6 mask squares, so b1's block starts at
            // 64.
            start += 1 << popcount(mask);
        }
    }
    assert(start == SLIDER_SET_COUNT);
#endif
}

void free_cached_tables()
{
    std::free(cached);
}
