#include "endgame.h"

#include <algorithm>
#include <bit>

#include "eval_full.h"

namespace {

int count(const position_t* p, int colour, int type) { return std::popcount(p->pieces[piece_index(colour, type)]); }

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
    const int white = non_pawn_points(p, WHITE), black = non_pawn_points(p, BLACK);
    const int strong = white > black ? WHITE : BLACK, weak = strong ^ 1;
    const int weak_points = std::min(white, black);
    // A minor piece up or less is no forced win, nor are knights alone.
    if (p->pieces[piece_index(weak, PAWN)] || std::max(white, black) - weak_points < 4) return 0;
    const int rooks_queens = count(p, strong, ROOK) + count(p, strong, QUEEN), bishops = count(p, strong, BISHOP);
    if (rooks_queens == 0 && bishops == 0) return 0;
    const int king = p->king_square[weak];
    int bonus;
    if (rooks_queens == 0 && bishops == 1 && count(p, strong, KNIGHT) == 1 && weak_points == 0) {
        // Bishop and knight mate only in a corner of the bishop's colour.
        const bool dark = (p->pieces[piece_index(strong, BISHOP)] & DARK_SQUARES) != 0;
        const int corner = dark ? std::min(square_distance(king, 0), square_distance(king, 63))
                                : std::min(square_distance(king, 7), square_distance(king, 56));
        bonus = 40 * (7 - corner);
    } else {
        bonus = 20 * from_centre(king);
    }
    bonus += 10 * (7 - square_distance(king, p->king_square[strong]));
    return p->side == strong ? bonus : -bonus;
}
