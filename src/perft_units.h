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

// Every command returns the process's exit status: 0 done, 1 failed (the reason on
// standard error), or for merge 1 also when units are still to be counted.
int perft_split(const position_t* root, int depth, int ply, int units, const char* folder);
// Counts the units one after the other on the helper threads and the table that `prepare`
// sets up once, for the first unit with positions left (its status, when not 0, ends the
// run); the table keeps its counts from unit to unit. A unit that fails is reported and
// the next one counted. On a terminal, standard error shows how the unit goes.
int perft_run_units(int count, char* const* unit_paths, int (*prepare)());
int perft_merge(const char* folder);
// The split's progress from its files, safe while units run: units and positions done,
// the leaves so far, the time the runs took and an estimate of the time left; 0 whenever
// the files read as one split, done or not.
int perft_status(const char* folder);
