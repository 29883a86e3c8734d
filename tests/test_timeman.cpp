// The clocks: the tick table and the classic budget, the millisecond time plan, and a
// budget ending a search.
#include <gtest/gtest.h>

#include <chrono>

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

TEST(Clock, PlanSharesTheClockAndKeepsAReserve)
{
    const struct {
        int clock, increment, movestogo, overhead;
        std::int64_t soft, hard;
    } cases[] = {
        {10000, 100, 0, 10, 204, 816},     // 10 s + 0.1 s: a thirtieth and three quarters of the increment
        {1000, 100, 0, 10, 54, 216},       // late in the game the increment carries the move
        {100, 100, 0, 10, 39, 45},         // never more than half of what is left
        {20000, 0, 40, 10, 249, 998},      // 40 moves in 20 s
        {1000, 0, 2, 10, 247, 495},        // two moves before the control: half kept for the last
        {5000, 0, 1, 10, 2495, 2495},      // the last move before the control
        {60000, 0, 200, 10, 599, 2398},    // movestogo beyond 50 counts as 50
        {0, 0, 0, 10, 1, 1},               // a spent clock still gets the shortest think
        {-500, 1000, 0, 10, 1, 1},
        {300, 0, 0, 5000, 1, 1},           // an overhead larger than the clock
    };
    for (const auto& c : cases) {
        std::int64_t soft = -1, hard = -1;
        plan_time(c.clock, c.increment, c.movestogo, c.overhead, &soft, &hard);
        EXPECT_EQ(soft, c.soft) << c.clock << "+" << c.increment << " mtg " << c.movestogo;
        EXPECT_EQ(hard, c.hard) << c.clock << "+" << c.increment << " mtg " << c.movestogo;
        EXPECT_LE(soft, hard);
    }
}
} // namespace
