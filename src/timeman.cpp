// Clocks and the time plan: the tick table and budget of the classic clock, the soft and
// hard limits of the millisecond clock, the interval timer and its signal handler, and
// the thread that ends a search at its hard limit.
#include "timeman.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/time.h>
#include <system_error>
#include <thread>

// The record the interval timer ticks for, from start_clock to stop_clock: a signal
// handler is handed nothing.
static std::atomic<search_limits_t*> ticking{nullptr};
static_assert(std::atomic<search_limits_t*>::is_always_lock_free);

// A twenty-fifth of the clock in one-second ticks; longer thinks get one tick more at
// each doubling from 16 ticks on, up to four.
int clock_ticks(int clock_ms)
{
    const int seconds = clock_ms / 1000;
    if (seconds == 0) return NO_CLOCK_TICKS;
    const int t = seconds / 25;
    if (t <= 0) return 1;
    if (t <= 15) return t;
    if (t <= 29) return t + 1;
    if (t <= 58) return t + 2;
    if (t <= 117) return t + 3;
    return t + 4;
}

static constexpr int TABLE_CLOCK_MS = 25000;

int clock_budget_ms(int clock_ms, int movetime)
{
    if (movetime > 0) return movetime;
    if (clock_ms >= TABLE_CLOCK_MS || clock_ms == 0) return 0;
    // A clock that is already spent (negative) gets the shortest think there is.
    return clock_ms / 25 > 0 ? clock_ms / 25 : 1;
}

// The clock after the overhead (at least 1 ms), and movestogo as both plans read it.
constexpr int MOVESTOGO_MAX = 50;
static std::int64_t clock_left(int clock_ms, int overhead_ms) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(clock_ms) - overhead_ms); }

// Both plans' reserve: the search never uses more than half the clock left after the
// overhead, so that a low clock living on its increment, or the last moves before a
// control, keep a reserve against lag; and no iteration starts past the hard limit.
static void keep_reserve(std::int64_t left, std::int64_t soft, std::int64_t hard, std::int64_t* soft_ms, std::int64_t* hard_ms)
{
    *hard_ms = std::max<std::int64_t>(1, std::min(hard, left / 2));
    *soft_ms = std::max<std::int64_t>(1, std::min(soft, *hard_ms));
}

// A share of the clock for the moves assumed left (the host's movestogo, else 30) plus
// most of the increment is the move's target. No iteration starts past half of it, since
// the next one would likely overrun it; the search stops at twice the target.
void plan_time(int clock_ms, int increment_ms, int movestogo, int overhead_ms, std::int64_t* soft_ms, std::int64_t* hard_ms)
{
    const std::int64_t left = clock_left(clock_ms, overhead_ms);
    const std::int64_t moves = movestogo > 0 ? std::min(movestogo, MOVESTOGO_MAX) : 30;
    const std::int64_t target = left / moves + std::max(0, increment_ms) * std::int64_t{3} / 4;
    keep_reserve(left, target / 2, 2 * target, soft_ms, hard_ms);
}

// A clock with increments is planned as this many moves of what is left and of the
// increments to come.
constexpr std::int64_t FULL_PLAN_MOVES = 30, FULL_PLAN_INCREMENTS = 25;

// The soft limit is a share of the clock and of the increments still to come; the hard one
// a few times that, within the same reserve.
void plan_time_full(int clock_ms, int increment_ms, int movestogo, int overhead_ms, std::int64_t* soft_ms, std::int64_t* hard_ms)
{
    const std::int64_t left = clock_left(clock_ms, overhead_ms);
    const std::int64_t increment = std::max(0, increment_ms);
    if (movestogo > 0) {
        const std::int64_t moves = std::min(movestogo, MOVESTOGO_MAX);
        keep_reserve(left, left * 9 / (5 * (moves + 5)) + increment, left * 10 / (moves + 10) + increment, soft_ms, hard_ms);
    } else {
        const std::int64_t soft = (left + FULL_PLAN_INCREMENTS * increment) / FULL_PLAN_MOVES;
        keep_reserve(left, soft, 4 * soft, soft_ms, hard_ms);
    }
}

void plan_clock(search_limits_t* limits_out, const search_request_t* request, int side)
{
    const int clock_ms = side == BLACK ? request->btime : request->wtime;
    const int increment_ms = side == BLACK ? request->binc : request->winc;
    search_limits_t& limits = *limits_out;
    limits.clock = request->clock;
    // The millisecond clock is read at the poll, so it polls far more often.
    limits.poll_interval = request->clock == CLOCK_MS ? MS_CLOCK_POLL_INTERVAL : POLL_INTERVAL;
    limits.poll_countdown = limits.poll_interval;
    limits.soft_ms = 0;
    limits.hard_ms = 0;
    limits.info_due.store(0);
    if (request->clock == CLOCK_MS) {
        // No alarm runs: the one-second ticks never fall.
        limits.ticks_left.store(NO_CLOCK_TICKS);
        if (request->infinite) return;
        if (request->movetime > 0) {
            limits.hard_ms = std::max(1, request->movetime - request->move_overhead);
            limits.soft_ms = limits.hard_ms;
        } else if (request->clock_given) {
            const auto plan = request->method && request->method->plan_time ? request->method->plan_time : plan_time;
            plan(clock_ms, increment_ms, request->movestogo, request->move_overhead, &limits.soft_ms, &limits.hard_ms);
        }
        return;
    }
    // With a budget the ticks still come once a second, the first one early enough that
    // the last falls when the budget is spent.
    const int budget = clock_budget_ms(clock_ms, request->movetime);
    int ticks;
    limits.first_tick_ms = 1000;
    if (budget > 0) {
        ticks = (budget + 999) / 1000;
        limits.first_tick_ms = budget - 1000 * (ticks - 1);
    } else {
        ticks = clock_ticks(clock_ms);
    }
    limits.ticks_left.store(ticks);
}

// One-shot first tick after `first_ms`, then one a second until disarmed.
static void arm_clock(int first_ms)
{
    itimerval timer{};
    timer.it_value.tv_sec = first_ms / 1000;
    timer.it_value.tv_usec = (first_ms % 1000) * 1000;
    timer.it_interval.tv_sec = 1;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

static void disarm_clock()
{
    itimerval timer{};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// The millisecond clock's hard limit, kept by a thread of its own: the search reads the
// time only every few thousand nodes, and a node can take a millisecond or more while
// the table's pages come in or the endgame tables are read from disk. The thread clears
// `searching` at the limit, so that the next node stops whatever the nodes cost.
struct deadline_keeper_t {
    std::mutex lock;
    std::condition_variable wake;
    search_limits_t* armed = nullptr; // the search whose limit is kept, until stop_clock
    std::uint64_t search = 0;         // which search the deadline belongs to
    std::chrono::steady_clock::time_point deadline;
};

// Never freed: the thread waits on it until the process ends.
static deadline_keeper_t* keeper = nullptr;

static void keep_deadlines(deadline_keeper_t* k)
{
    std::unique_lock<std::mutex> guard(k->lock);
    for (;;) {
        k->wake.wait(guard, [k] { return k->armed != nullptr; });
        const std::uint64_t search = k->search;
        while (k->armed && k->search == search) {
            if (std::chrono::steady_clock::now() < k->deadline) {
                k->wake.wait_until(guard, k->deadline);
            } else if (k->armed->pondering.load(std::memory_order_relaxed)) {
                // The limit applies from the ponderhit on, which wakes this thread.
                k->wake.wait(guard);
            } else if (!k->armed->has_line.load(std::memory_order_relaxed)) {
                // Nothing searched to play yet: the first root move's line comes first.
                k->wake.wait_for(guard, std::chrono::milliseconds(1));
            } else {
                k->armed->searching.store(0, std::memory_order_relaxed);
                k->armed = nullptr;
            }
        }
    }
}

bool start_clock_keeper()
{
    if (keeper) return true;
    deadline_keeper_t* k = new deadline_keeper_t;
    try {
        std::thread(keep_deadlines, k).detach();
    } catch (const std::system_error&) {
        delete k;
        return false;
    }
    keeper = k;
    return true;
}

// Without a thread to be had the search's own reading of the clock remains.
static void arm_deadline(search_limits_t* limits)
{
    if (!start_clock_keeper()) return;
    std::lock_guard<std::mutex> guard(keeper->lock);
    keeper->search++;
    keeper->deadline = limits->start + std::chrono::milliseconds(limits->hard_ms);
    keeper->armed = limits;
    keeper->wake.notify_one();
}

static void disarm_deadline()
{
    if (!keeper) return;
    std::lock_guard<std::mutex> guard(keeper->lock);
    keeper->armed = nullptr;
    keeper->wake.notify_one();
}

void start_clock(search_limits_t* limits)
{
    if (limits->clock == CLOCK_TICKS) {
        ticking.store(limits);
        std::signal(SIGALRM, on_alarm);
    }
    gettimeofday(&limits->start_time, nullptr);
    limits->start = std::chrono::steady_clock::now();
    limits->searching.store(1);
    if (limits->clock == CLOCK_TICKS) arm_clock(limits->first_tick_ms);
    limits->has_line.store(false);
    if (limits->clock == CLOCK_MS && limits->hard_ms > 0) arm_deadline(limits);
}

void stop_clock(search_limits_t* limits)
{
    // Disarmed before the flag is cleared: a deadline of this search never reaches the next.
    disarm_deadline();
    limits->searching.store(0);
    if (limits->clock == CLOCK_TICKS) {
        disarm_clock();
        ticking.store(nullptr);
    }
}

// Runs as a signal handler: it only touches lock-free atomics, and leaves the info line
// to the next stop test so that it never cuts into a line the search is printing.
void on_alarm(int)
{
    search_limits_t* limits = ticking.load(std::memory_order_relaxed);
    if (!limits || !limits->searching.load(std::memory_order_relaxed)) return;
    std::atomic<std::int32_t>& ticks = limits->ticks_left;
    if (ticks.load(std::memory_order_relaxed) != 0) ticks.fetch_sub(1, std::memory_order_relaxed);
    limits->info_due.store(1, std::memory_order_relaxed);
}

std::int64_t search_elapsed_ms(const search_limits_t* limits)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - limits->start).count();
}

double search_elapsed_seconds(const search_limits_t* limits)
{
    timeval now;
    gettimeofday(&now, nullptr);
    const timeval& start = limits->start_time;
    return (static_cast<double>(now.tv_sec - start.tv_sec) * 1000000 + static_cast<double>(now.tv_usec - start.tv_usec)) * 0.000001;
}

bool hard_limit_passed(const search_limits_t* limits, std::int64_t now_ms)
{
    return limits->hard_ms > 0 && now_ms >= limits->hard_ms && !limits->pondering.load(std::memory_order_relaxed);
}

bool soft_limit_passed(const search_limits_t* limits)
{
    return limits->soft_ms > 0 && !limits->pondering.load(std::memory_order_relaxed) && search_elapsed_ms(limits) >= limits->soft_ms;
}

bool clock_ponderhit(search_limits_t* limits)
{
    limits->pondering = 0;
    if (keeper) {
        std::lock_guard<std::mutex> guard(keeper->lock);
        keeper->wake.notify_one();
    }
    return limits->soft_ms > 0 && search_elapsed_ms(limits) >= limits->soft_ms;
}
