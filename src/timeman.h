// The search's clocks: one-second ticks from an interval timer, or milliseconds read at
// the input poll; the time plan of a move, its soft and hard limits, and the clock's part
// of the stop test. Writes only the clock fields of `search_limits` (and how often the
// search polls, since the millisecond clock is read there).
#pragma once

#include <cstdint>

#include "search_types.h"

// One-second ticks for the mover's clock in milliseconds, by the tick table.
int clock_ticks(int clock_ms);
// Thinking time in milliseconds when the tick table does not apply: `movetime` when
// given, else a twenty-fifth of a clock under 25 seconds; 0 means tick by the table.
int clock_budget_ms(int clock_ms, int movetime);
// The millisecond budget of one move: `soft` ends the deepening, `hard` the search.
void plan_time(int clock_ms, int increment_ms, int movestogo, int overhead_ms, std::int64_t* soft_ms, std::int64_t* hard_ms);

// Sets the clock's limits for a new search of the request, `side` to move. A tick clock
// is armed by start_clock, after the search has been let run.
void plan_clock(const search_request_t* request, int side);
void start_clock();
void stop_clock();

void on_alarm(int signal_number);
// Milliseconds since the search started.
std::int64_t search_elapsed_ms();
// Seconds since the search started, by the wall clock the classic line shows.
double search_elapsed_seconds();
// The millisecond clock's hard limit has passed (never while pondering).
bool hard_limit_passed(std::int64_t now_ms);
// No new iteration: the soft limit has passed (never while pondering).
bool soft_limit_passed();
// The host's ponderhit: the clock applies from now on; true when the search is already
// past its soft limit and should answer at once.
bool clock_ponderhit();
