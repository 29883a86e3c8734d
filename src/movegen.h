// Pseudo-legal move generation in two halves (captures with promotions, then quiet
// moves with castling), the attack queries used for legality, the check that a
// remembered killer move can still be played, and legality and check of a move told
// from the tables without making it.
#pragma once

#include "board.h"

// Generators write without a capacity check; every list handed to them holds this many.
// FEN text can set up far more than the 218 legal moves of a real game (a board of
// queens has over 270), so the size bounds any placement: a destination square is
// reached by at most 8 knights and the first piece on each of its 8 lines (three of
// them pawns promoting four ways), at most 16 + 9 moves, and a piece has at most 27,
// which caps a side at under 700 moves.
constexpr int MAX_MOVES = 1024;

void generate_captures(const position_t* position, move_t* list, int* count);
void generate_quiets(const position_t* position, move_t* list, int* count);
int is_square_attacked(const position_t* position, int square, int colour);
bitboard_t attackers_to(const position_t* position, int square);
// The cheap check for a killer, a quiet move that a sibling position played: only what
// can differ between siblings is tested (blockers, an emptied target). Never castling.
int is_killer_playable(const position_t* position, move_t move);
// The full check: whether the generators would list exactly this move word here, for
// moves kept from elsewhere (the table, which other threads write too) before they are made.
int is_move_playable(const position_t* position, move_t move);
// A move that cannot leave its own king attacked, told without making it: with that king
// out of check, a move by another piece, not en passant, from a square on no line
// through the king uncovers nothing. False says only that the move must be tested.
inline bool keeps_king_safe(const position_t* position, move_t move, bool in_check)
{
    const int piece = move_piece(move);
    return !in_check && piece != KING && !(cached->queen_attacks[position->king_square[position->side]] & square_bit(move_from(move))) &&
           !(piece == PAWN && (position->en_passant & square_bit(move_to(move))));
}
// Attack test as if the board held exactly `occupancy` (e.g. without a king about to move).
int is_square_attacked_over(const position_t* position, int square, int colour, bitboard_t occupancy);
// Makes a pseudo-legal move at `ply`, tests the mover's king, and takes the move back.
int is_legal_move(position_t* position, move_t move, int ply);
// The legal move of the position equal to `wanted`, or (wanted 0) the first legal one in
// generation order; 0 when there is none. For moves from outside the generators (text,
// the table): only a generated move is ever made. Candidates are made at `ply`.
move_t legal_move_matching(position_t* position, move_t wanted, int ply = 0);
// The legal moves, captures first, each in generation order; returns how many. Candidates
// are made at `ply`.
int generate_legal_moves(position_t* position, move_t* list, int ply = 0);
// How many moves of a generated list are legal, by the same rule as making each and
// testing the king, but without making the ordinary ones. Moves that are made use the
// undo entries at `ply`.
int count_legal_moves(position_t* position, const move_t* list, int count, int ply);
// The same count for every move the generators would list, told from pins, checks and
// target sets without listing the moves. -1 when it cannot tell (the side to move has no
// king or more than one); a 0 does not say whether any pseudo-legal move exists.
int count_legal_moves_by_sets(position_t* position, int ply);
// Whether a move that is neither castling nor en passant leaves the mover's king
// attacked (false) and whether it checks the other king, told from the tables without
// making it: what making it and testing both kings says, while neither king is attacked.
bool move_is_legal_by_tables(const position_t* position, move_t move, bool* gives_check);
