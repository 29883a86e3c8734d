#include "endgame.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

constexpr bitboard_t DARK = 0xaa55aa55aa55aa55ull;

int count(const position_t* p, int colour, int type) { return std::popcount(p->pieces[piece_index(colour, type)]); }

int non_pawn(const position_t* p, int colour)
{
    return 3 * (count(p, colour, KNIGHT) + count(p, colour, BISHOP)) + 5 * count(p, colour, ROOK) + 9 * count(p, colour, QUEEN);
}

int distance(int a, int b) { return std::max(std::abs((a & 7) - (b & 7)), std::abs((a >> 3) - (b >> 3))); }

// Files and ranks from the centre: 0 in the middle four squares, 6 in a corner.
int from_centre(int square)
{
    const int file = square & 7, rank = square >> 3;
    return std::max(3 - file, file - 4) + std::max(3 - rank, rank - 4);
}

} // namespace

int mop_up_bonus(const position_t* p)
{
    if (p->pieces[piece_index(WHITE, PAWN)] && p->pieces[piece_index(BLACK, PAWN)]) return 0;
    const int white = non_pawn(p, WHITE), black = non_pawn(p, BLACK);
    const int strong = white > black ? WHITE : BLACK, weak = strong ^ 1;
    // A minor piece up or less is no forced win, nor are knights alone.
    if (p->pieces[piece_index(weak, PAWN)] || non_pawn(p, strong) - non_pawn(p, weak) < 4) return 0;
    const int rooks_queens = count(p, strong, ROOK) + count(p, strong, QUEEN), bishops = count(p, strong, BISHOP);
    if (rooks_queens == 0 && bishops == 0) return 0;
    const int king = p->king_square[weak];
    int bonus;
    if (rooks_queens == 0 && bishops == 1 && count(p, strong, KNIGHT) == 1 && non_pawn(p, weak) == 0) {
        // Bishop and knight mate only in a corner of the bishop's colour.
        const bool dark = (p->pieces[piece_index(strong, BISHOP)] & DARK) != 0;
        const int corner = dark ? std::min(distance(king, 0), distance(king, 63)) : std::min(distance(king, 7), distance(king, 56));
        bonus = 40 * (7 - corner);
    } else {
        bonus = 20 * from_centre(king);
    }
    bonus += 10 * (7 - distance(king, p->king_square[strong]));
    return p->side == strong ? bonus : -bonus;
}
