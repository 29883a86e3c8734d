// Tests of a set-up position against what the rules can reach.
#include "playable.h"

#include "movegen.h"

static constexpr bitboard_t BACK_RANKS = 0xff000000000000ffull;

static int kings_in_placement(const char* fen, char letter)
{
    int kings = 0;
    for (const char* c = fen; *c && *c != ' '; c++) kings += *c == letter;
    return kings;
}

const char* unplayable_reason(const position_t* position, const char* fen)
{
    if (popcount(position->pieces[piece_index(WHITE, KING)]) != 1) return "white has no king";
    if (popcount(position->pieces[piece_index(BLACK, KING)]) != 1) return "black has no king";
    if (fen && kings_in_placement(fen, 'K') > 1) return "white has more than one king";
    if (fen && kings_in_placement(fen, 'k') > 1) return "black has more than one king";
    const int mover = position->side;
    if (is_square_attacked(position, position->king_square[mover ^ 1], mover)) return "the side not to move is in check";
    if ((position->pieces[piece_index(WHITE, PAWN)] | position->pieces[piece_index(BLACK, PAWN)]) & BACK_RANKS)
        return "a pawn stands on the first or last rank";
    return nullptr;
}
