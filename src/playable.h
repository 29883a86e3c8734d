// Whether a set-up position can be played: one the rules cannot reach, in ways the search
// and the generators count on (one king a side, no capturable king, no pawn on a back
// rank), is refused by the front end before it replaces the game.
#pragma once

#include "board.h"

// Why the position cannot be played, or null when it can. `fen`, when given, is the text
// it was read from: the reader keeps only a colour's first king, so a second one shows
// only there.
const char* unplayable_reason(const position_t* position, const char* fen = nullptr);
