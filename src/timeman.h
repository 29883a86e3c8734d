// The search's clocks: one-second ticks from an interval timer, or milliseconds read at
// the input poll; the time plan of a move, its soft and hard limits, and the clock's part
// of the stop test. Writes only the clock fields of the search's record (and how often the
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
// The Full search's plan: the same limits' meaning, with more of the clock spent while
// there is clock to spend (its soft limit is scaled again after each iteration).
void plan_time_full(int clock_ms, int increment_ms, int movestogo, int overhead_ms, std::int64_t* soft_ms, std::int64_t* hard_ms);

// Sets the clock's limits in `limits` for a new search of the request, `side` to move. A
// tick clock is armed by start_clock, after the search has been let run; its ticks go to
// that search's record until stop_clock.
void plan_clock(search_limits_t* limits, const search_request_t* request, int side);
// The millisecond clock's hard limit is kept from start_clock to stop_clock by a thread
// that clears `searching` when it passes, however long the search's nodes take.
void start_clock(search_limits_t* limits);
void stop_clock(search_limits_t* limits);
// Starts that thread now if it is not running (start_clock would): a thread started
// while a new table's pages come in waits for them, tens of milliseconds on the clock.
bool start_clock_keeper();

void on_alarm(int signal_number);
// Milliseconds since the search started.
std::int64_t search_elapsed_ms(const search_limits_t* limits);
// Seconds since the search started, by the wall clock the classic line shows.
double search_elapsed_seconds(const search_limits_t* limits);
// The millisecond clock's hard limit has passed (never while pondering).
bool hard_limit_passed(const search_limits_t* limits, std::int64_t now_ms);
// No new iteration: the soft limit has passed (never while pondering).
bool soft_limit_passed(const search_limits_t* limits);
// The host's ponderhit: the clock applies from now on; true when the search is already
// past its soft limit and should answer at once.
bool clock_ponderhit(search_limits_t* limits);
