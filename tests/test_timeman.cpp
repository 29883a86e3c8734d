// The clocks: the tick table and the classic budget, the millisecond time plan, a budget
// ending a search, and the hard limit holding while the nodes stall.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "search_checks.h"
#include "timeman.h"

namespace {

using ClockSearch = WorkerTest;

TEST(Clock, TicksFollowTheTableAndShortClocksGetABudget)
{
    const struct {
        int clock_ms, ticks;
    } ticks[] = {{24999, 1}, {60000, 2}, {300000, 12}, {600000, 25}, {1000000, 42}, {3600000, 148}, {999, NO_CLOCK_TICKS}, {0, NO_CLOCK_TICKS}};
    for (const auto& c : ticks) EXPECT_EQ(clock_ticks(c.clock_ms), c.ticks) << c.clock_ms;

    const struct {
        int clock_ms, movetime, budget;
    } budgets[] = {{500, 0, 20}, {24999, 0, 999}, {10, 0, 1}, {-300, 0, 1}, {25000, 0, 0}, {0, 0, 0}, {300000, 200, 200}, {0, 1500, 1500}};
    for (const auto& c : budgets) EXPECT_EQ(clock_budget_ms(c.clock_ms, c.movetime), c.budget) << c.clock_ms << " " << c.movetime;
}

TEST_F(ClockSearch, BudgetEndsTheSearch)
{
    auto p = from_fen(START_FEN);
    for (const int movetime : {0, 60}) {
        const auto start = std::chrono::steady_clock::now();
        // Without movetime, white's 500 ms clock gives 20 ms.
        const search_result_t r = searched_to(p.get(), {.wtime = 500, .btime = 100000, .movetime = movetime});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, movetime ? 55 : 15);
        EXPECT_LT(took, 20000) << "the budget did not stop the search"; // room for a loaded machine
        EXPECT_GE(r.line.length, 1);
    }
}

// The hard limit holds however slowly the nodes come (a table's pages faulting in, tables
// read from disk): here the search stalls inside its first iteration past its whole time,
// and must stop at its very next node rather than thousands of nodes later. Pondering,
// the limit waits for the ponderhit and then applies at once. Stalled before its first
// root move, the search still searches that move, so that what it plays was searched.
TEST_F(ClockSearch, MillisecondClockStopsAtItsHardLimitWhenTheNodesStall)
{
    static std::uint64_t nodes_at_stall;
    static int stall_at;
    static bool stalled, searching_while_pondering, searching_after_stall;
    static const search_reporter_t staller = {
        .iteration = nullptr,
        .line = nullptr,
        .bound = nullptr,
        .every_second = nullptr,
        .current_move =
            [](const search_worker_t* worker, move_t, int number) {
                if (stalled || number != stall_at) return;
                stalled = true;
                nodes_at_stall = worker->search_state.nodes + worker->search_state.qnodes;
                search_limits_t* limits = worker->limits;
                if (limits->pondering.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    searching_while_pondering = limits->searching.load() != 0;
                    clock_ponderhit(limits);
                }
                // Past the 30 ms limit; waits no longer than two seconds for the stop, or
                // a tenth of a second before the first move, which has to be searched.
                for (int i = 0; i < (stall_at == 1 ? 20 : 400) && limits->searching.load(); i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                searching_after_stall = limits->searching.load() != 0;
            },
        .best_move = nullptr,
    };
    auto p = from_fen(START_FEN);
    const struct {
        int stall_at;
        bool ponder;
    } cases[] = {{2, false}, {2, true}, {1, false}};
    for (const auto& c : cases) {
        stalled = searching_while_pondering = false;
        stall_at = c.stall_at;
        const search_result_t r = searched_to(p.get(), {.clock = CLOCK_MS, .movetime = 30, .ponder = c.ponder, .reporter = &staller});
        ASSERT_TRUE(stalled) << c.stall_at << c.ponder;
        EXPECT_GE(r.line.length, 1) << c.stall_at << c.ponder;
        EXPECT_EQ(searching_while_pondering, c.ponder);
        EXPECT_EQ(searching_after_stall, c.stall_at == 1) << c.stall_at << c.ponder;
        if (c.stall_at != 1) {
            EXPECT_LE(r.counts.nodes + r.counts.qnodes, nodes_at_stall + 1) << c.ponder;
        }
    }
}

// Each case with both plans: the standard one, and the Full search's, which spends more
// early and keeps the same reserve.
TEST(Clock, PlansShareTheClockAndKeepAReserve)
{
    const struct {
        int clock, increment, movestogo, overhead;
        std::int64_t soft, hard, full_soft, full_hard;
    } cases[] = {
        // 10 s + 0.1 s: a thirtieth and three quarters of the increment; for Full a thirtieth
        // of the clock and of 25 increments
        {10000, 100, 0, 10, 204, 816, 416, 1664},
        {1000, 100, 0, 10, 54, 216, 116, 464},     // late in the game the increment carries the move
        {100, 100, 0, 10, 39, 45, 45, 45},         // never more than half of what is left
        {20000, 0, 40, 10, 249, 998, 799, 3998},   // 40 moves in 20 s
        {1000, 0, 2, 10, 247, 495, 254, 495},      // two moves before the control: half kept for the last
        {5000, 0, 1, 10, 2495, 2495, 1497, 2495},  // the last move before the control
        {60000, 0, 200, 10, 599, 2398, 1963, 9998}, // movestogo beyond 50 counts as 50
        {0, 0, 0, 10, 1, 1, 1, 1},                 // a spent clock still gets the shortest think
        {-500, 1000, 0, 10, 1, 1, 1, 1},
        {300, 0, 0, 5000, 1, 1, 1, 1},             // an overhead larger than the clock
    };
    for (const auto& c : cases) {
        std::int64_t soft = -1, hard = -1, full_soft = -1, full_hard = -1;
        plan_time(c.clock, c.increment, c.movestogo, c.overhead, &soft, &hard);
        plan_time_full(c.clock, c.increment, c.movestogo, c.overhead, &full_soft, &full_hard);
        const std::int64_t got[] = {soft, hard, full_soft, full_hard}, want[] = {c.soft, c.hard, c.full_soft, c.full_hard};
        for (int i = 0; i < 4; i++) EXPECT_EQ(got[i], want[i]) << c.clock << "+" << c.increment << " mtg " << c.movestogo << " value " << i;
        EXPECT_LE(soft, hard);
        EXPECT_LE(full_soft, full_hard);
    }
}
} // namespace
