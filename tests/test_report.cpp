// What a search prints: scores in moves to mate or centipawns, the classic info line, and
// counters past 32 bits in the info line and the benchmark's block.
#include <gtest/gtest.h>

#include <string>
#include <sys/time.h>

#include "report.h"
#include "search_checks.h"
#include "tools.h"

namespace {

using Report = WorkerTest;

TEST_F(Report, ScoreIsPrintedInMovesToMateOrCentipawns)
{
    // Mate scores count plies and the text counts moves, so MATE_SCORE - 3 and MATE_SCORE - 4 both
    // print as mate 2. A score of exactly -MATE_THRESHOLD still counts as centipawns.
    const struct {
        int score;
        const char* text;
    } cases[] = {
        {MATE_SCORE - 1, " score mate 1 pv "},  {2 - MATE_SCORE, " score mate -1 pv "}, {MATE_SCORE - 3, " score mate 2 pv "},
        {MATE_SCORE - 4, " score mate 2 pv "},  {-MATE_THRESHOLD, " score cp -66666409 pv "},
        {35, " score cp 35 pv "},
    };
    const pv_line_t empty{};
    for (const auto& c : cases) EXPECT_EQ(printed([&] { print_score_pv(c.score, &empty); }), c.text);
}

TEST_F(Report, InfoLineShowsWholeSecondsAndBoundsTheSpeed)
{
    auto p = from_fen(START_FEN);
    const search_worker_t* w = worker.get();
    worker->search_state.root_score = 35;
    worker->search_state.iteration_depth = 7;
    worker->table.hits = 3;
    worker->table.misses = 4;
    const char* line[] = {"e2e4", "e7e5", "g1f3"};
    for (int i = 0; i < 3; i++) worker->search_state.root_pv[i] = move_of(*p, line[i]);
    worker->search_state.root_pv_length = 3;

    worker->search_state.nodes = 1000;
    // The speed uses the fraction of a second that the printed time drops: 1000 / 2.7 gives 370,
    // while 2.7 seconds show as 2000.
    EXPECT_EQ(printed([&] { print_info_at(w, 2.7); }),
              "info nodes 1000 nps 370 depth 7 cachehits 3 cachemisses 4 time 2000 score cp 35 pv e2e4 e7e5 g1f3 \n");

    // 2^50 nodes in 2.7 seconds is far beyond a 32-bit int, so the speed is held at 2147483647.
    worker->search_state.nodes = std::uint64_t{1} << 50;
    EXPECT_NE(printed([&] { print_info_at(w, 2.7); }).find(" nps 2147483647 "), std::string::npos);
    EXPECT_NE(printed([&] { print_info_at(w, 0); }).find(" nps 0 "), std::string::npos) << "no time yet gives no speed";
    EXPECT_NE(printed([&] { print_info_at(w, -1); }).find(" nps 0 "), std::string::npos) << "a clock that went back";

    // The line reads the search's own clock.
    gettimeofday(&search_limits.start_time, nullptr);
    // Moving the start back three seconds stands in for waiting. The time is cut to whole seconds,
    // so the few microseconds since then do not show.
    search_limits.start_time.tv_sec -= 3;
    EXPECT_NE(printed([&] { print_info(w); }).find(" time 3000 "), std::string::npos);
}

// Counters of a long analysis pass 2^32; they print whole, in the info line and the
// benchmark's block.
TEST_F(Report, CountersPrintWholePastThirtyTwoBits)
{
    // 2^32 + 5 is 4294967301; a counter cut to 32 bits would print 5. The small offsets added
    // below tell the counters apart in the text.
    const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
    worker->search_state.nodes = big;
    worker->table.hits = big + 1;
    worker->table.misses = big + 2;
    EXPECT_EQ(printed([&] { print_info_at(worker.get(), 0); }),
              "info nodes 4294967301 nps 0 depth 0 cachehits 4294967302 cachemisses 4294967303 time 0 score cp 0 pv \n");

    search_result_t result{};
    // The hit and miss pairs are 1 to 3 and 3 to 1, giving rates of 25 and 75. The time of 1e6
    // prints as 1.00, and the speed adds both node counts: twice 4294.97M is 8589.93M.
    result.counts = {big, big, big + 3, {big, 3 * big}, {3 * big, big}, 0};
    bench_totals_t totals{};
    const std::string block = printed([&] { report_bench_search(&totals, 1e6, &result); });
    EXPECT_EQ(block, "Time: 1.00, Nodes: ab=4294.97M, qs=4294.97M, nps: 8589.93M\n"
                     "Cache hitrate: tt=25.00 eval=75.00\n"
                     "Pruned nodes: 4294967304\n"
                     " score cp 0 pv \n\n");
}

} // namespace
