// Perft past one process: the tree split at a small ply into its distinct positions,
// dealt into unit files that any machine counts and resumes, and the exact merge.
#pragma once

#include <string>

#include "board.h"

// Totals of deep trees pass 2^64 (perft 14 of the start position does).
using count128_t = unsigned __int128;

std::string count_to_text(count128_t value);
// Decimal digits only, no sign, nothing after them; false on overflow.
bool text_to_count(const char* text, count128_t* value);

// Reads FEN text the way a user writes it (four to six fields, any blanks between them)
// and sets up `position`; false with the reason when it is no position perft can count:
// bad fields, not one king a side, pawns on the first or last rank, or the side not to
// move in check.
bool read_checked_fen(const char* text, position_t* position, std::string* reason);

// Every command returns the process's exit status: 0 done, 1 failed (the reason on
// standard error), or for merge 1 also when units are still to be counted.
int perft_split(const position_t* root, int depth, int ply, int units, const char* folder);
// Counts the unit's positions on the helper threads and the table that `prepare` sets up
// (its status, when not 0, ends the run); a unit already complete never calls it.
int perft_run_unit(const char* unit_path, int (*prepare)());
int perft_merge(const char* folder);
