// Whether a position can be played: the checked FEN reading of quorvin-uci and
// quorvin-perft, and the test of a set-up position against what the rules can reach, in
// ways the search and the generators count on (one king a side, no capturable king, no
// pawn on a back rank).
#pragma once

#include <string>

#include "board.h"

// Why the position cannot be played, or null when it can. `fen`, when given, is the text
// it was read from: the reader keeps only a colour's first king, so a second one shows
// only there.
const char* unplayable_reason(const position_t* position, const char* fen = nullptr);

// The one checked reading of a FEN: four to six fields, any blanks between them; a
// placement of eight ranks of eight squares of piece letters and digits; the side w or b;
// castling rights as set_castling_rights reads them, each backed by its king and rook;
// en passant "-" or a square of the rank the pawn passed (6 with white to move, 3 with
// black; one that no pawn has just passed is dropped, as it changes no move); move clocks
// of whole numbers; and a position unplayable_reason lets through. False with the
// reason, the position then undefined.
bool read_checked_fen(const char* text, position_t* position, std::string* reason);
