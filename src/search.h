// The search: the one entry a front end calls with its request and the result it hands
// back, the stop test, the root's parts, quiescence with static exchange, the principal
// variation search and the deepening loop with its helper threads. Every function is
// handed the worker of the thread it runs on, and reaches the search's shared record
// through it. The records are in search_types.h, the picker in movepick.h, the clock in
// timeman.h and the info lines in report.h.
#pragma once

#include <cstdint>

#include "board.h"
#include "hash.h"
#include "movegen.h"
#include "movepick.h"
#include "report.h"
#include "search_types.h"
#include "timeman.h"
#include "eval.h"

extern const std::int32_t see_values[6];
extern const std::int32_t futility_margins[4];

// The stop test's rare parts: a helper's, which publishes its count for the main thread's
// reports and limits and stops when the main thread does; and the millisecond clock, read
// about once a millisecond on the main thread (the hard limit, not while pondering, and
// the once-a-second line).
int helper_should_stop(search_worker_t* worker);
void check_clock(const search_worker_t* worker);

// The stop test every node asks, on the worker's thread: a countdown and a few compares,
// inlined into the search.
inline int should_stop(search_worker_t* worker)
{
    if (worker->index != 0) [[unlikely]]
        return helper_should_stop(worker);
    search_limits_t* limits = worker->limits;
    if (limits->poll && limits->poll_countdown-- == 0) [[unlikely]] {
        limits->poll_countdown = limits->poll_interval;
        limits->poll();
        if (limits->clock == CLOCK_MS) check_clock(worker);
    }
    if (limits->info_due.load(std::memory_order_relaxed)) [[unlikely]] {
        limits->info_due.store(0, std::memory_order_relaxed);
        if (const auto every_second = limits->reporter->every_second) every_second(worker);
    }
    if (!limits->searching.load(std::memory_order_relaxed)) return 1;
    if (limits->node_limit != 0 && worker->search_state.nodes > limits->node_limit) return 1;
    return limits->ticks_left.load(std::memory_order_relaxed) <= 0;
}

// The classic search: the one quorvin runs, and quorvin-uci with Search set to Classic.
extern const search_method_t classic_search_method;

// Table and cache slots are nearly always misses to main memory. Asking for them before
// they are read lets the fetches overlap each other and the work in between. Both
// searches ask for their children's.
// A search child probes the table; next to the leaves it evaluates too.
inline void prefetch_search_child(const position_t* p, move_t m, bool evaluation)
{
    const std::uint64_t key = key_after_move(p, m);
    prefetch_table_slot(key);
    if (evaluation) prefetch_eval_slot(key);
}

// A quiescence child reads both.
inline void prefetch_child(const position_t* p, move_t m) { prefetch_search_child(p, m, true); }

int see(const position_t* position, move_t move);
int quiesce(search_worker_t* worker, position_t* position, int ply, int alpha, int beta);
int alpha_beta(search_worker_t* worker, position_t* position, int depth, int ply, int alpha, int beta, int allow_null, pv_line_t* pv,
               int want_pv);

// The root's parts of a search: whether the root filter lets move `m` be searched; a new
// best root line (its score, and the reporter's line from the main thread); a root move
// the search starts on; the line the table holds from here (false when it holds none).
bool root_move_allowed(const search_worker_t* worker, move_t m);
void report_root_raise(search_worker_t* worker, int score, const pv_line_t* line, move_t previous_best);
void report_current_move(const search_worker_t* worker, move_t m, int number);
bool line_from_table(position_t* position, pv_line_t* line);

// The one entry into the search: the request's limits, clock, ponder, MultiPV and
// searchmoves. One line and no limits but the depth search the same tree on either clock.
// `limits` is the record the search's threads share, which the front end may stop
// meanwhile; the result comes back to the caller.
search_result_t run_search(search_limits_t* limits, position_t* position, const search_request_t* request);
// Makes the worker of the thread that runs searches, which the first search would make:
// a front end on a clock makes it at start, before any large table, since its pages
// would otherwise come in on that search's clock (slowly while a fresh table's do).
void make_search_worker();
// Sets the result's best and ponder moves from its line, as played on `position`, the
// searched root: for a caller that chose another of the searched lines.
void settle_result_moves(search_result_t* result, position_t* position);
// The deepening of one search on the worker's thread, with the helper threads when there
// are any (search_root), or on one thread (iterative_deepening, what each helper runs).
void search_root(search_worker_t* worker, position_t* position, int max_depth);
void iterative_deepening(search_worker_t* worker, position_t* position, int max_depth);
