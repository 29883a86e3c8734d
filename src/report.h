// What a running search says: the classic info line, the standard UCI info lines, and
// the reporters a front end hands the search (classic, standard; none is silent_reporter).
#pragma once

#include "search_types.h"

extern const search_reporter_t classic_reporter;
extern const search_reporter_t standard_reporter;

// The classic info line of the worker's search now, and as it reads `seconds` after the
// search started.
void print_info(const search_worker_t* worker);
void print_info_at(const search_worker_t* worker, double seconds);
// " score ... pv ..." of a root line, as the classic line ends.
void print_score_pv(int score, const pv_line_t* line);
// The standard info line of root line `index` (0 = the best) of iteration `depth`, with a
// bound word when the score is only a bound (BOUND_LOWER, BOUND_UPPER; BOUND_EXACT for none).
void print_standard_info(const search_worker_t* worker, int depth, int index, int score, const pv_line_t* line, int bound);
// The one line before "bestmove 0000" when the side to move has no legal move: mated or
// stalemated, a certain result.
void print_no_move_info(bool mated, bool show_wdl);
// The deepest iteration a standard line has named since the last reset: a line reported
// after the search (a strength level's chosen one) names no less, so that the depth a
// host shows never goes back.
int standard_depth_shown();
void reset_standard_depth_shown();
