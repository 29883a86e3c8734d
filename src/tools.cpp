// The drivers of the stand-alone modes: perft and divide with their figures, the perft
// suite reader, and the search benchmark.
#include "tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "hash.h"
#include "perft.h"
#include "search.h"

// Times node counts and searches by the wall clock and prints their figures. run_perft makes a
// single count. run_perftsuite reads perftsuite.epd and hands each line to run_suite_line, which
// sets up the position, counts it depth by depth and adds to the caller's tallies. run_bench
// searches a fixed set of positions and passes each result to report_bench_search, which adds it
// to running totals and prints them. Both loops start the clock once, so the speeds they print
// along the way are averages since the start.
static double microseconds_since(const timeval& start, const timeval& now)
{
    // The microsecond part may be negative and then borrows from the seconds: from 1 s 900000 to 2
    // s 100000 gives 1000000 - 800000 = 200000.
    return static_cast<double>(now.tv_sec - start.tv_sec) * 1000000 + static_cast<double>(now.tv_usec - start.tv_usec);
}

// Nodes per microsecond; a run too short to measure shows 0 rather than nan.
static double speed(std::uint64_t nodes, double microseconds)
{
    // Nodes per microsecond equal millions of nodes per second, so callers print the result with
    // "M" and no further scaling.
    return microseconds > 0 ? static_cast<double>(nodes) / microseconds : 0.0;
}

// Depths index the undo stacks, so only 0..MAX_PLY-1 can be walked.
static bool perft_depth_in_range(int depth)
{
    if (depth >= 0 && depth < MAX_PLY) return true;
    std::printf("Depth %d is out of range (0 to %d).\n", depth, MAX_PLY - 1);
    return false;
}

void run_perft(position_t* position, int depth, int divide)
{
    if (!perft_depth_in_range(depth)) return;
    perft_counter_t counter{};
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    const std::uint64_t count = perft(&counter, position, depth, divide);
    gettimeofday(&t1, nullptr);
    const double elapsed = microseconds_since(t0, t1);
    std::printf("Seconds: %.2f, Nodes: %llu, nps: %.2fM\n", elapsed * 0.000001, static_cast<unsigned long long>(count),
                static_cast<double>(count) / elapsed);
    std::printf("Cache hits: %llu, Cache misses: %llu\n", static_cast<unsigned long long>(counter.table.hits),
                static_cast<unsigned long long>(counter.table.misses));
}

// One line of the suite file: the FEN, then the counts by depth, fields split at ";".
void run_suite_line(perft_counter_t* counter, char* line, int depth, position_t* position, int* tests, int* failed, std::uint64_t* total)
{
    char* saved = nullptr;
    // strtok_r ends the FEN with a null inside `line`, and later calls write only beyond it, so
    // `fen` stays valid for the failure message.
    const char* fen = strtok_r(line, ";", &saved);
    if (!fen) return;
    parse_fen(position, fen);
    ++*tests;
    std::printf("%d:", *tests);
    // Field d holds the expected count at depth d: "fen;20;400" checks 20 at depth 1 and 400 at
    // depth 2. A depth of 0 or less walks nothing, yet the line still counts as a test.
    for (int d = 1; depth > 0 && d <= depth && d < MAX_PLY; d++) {
        const char* field = strtok_r(nullptr, ";", &saved);
        if (!field) break;
        const std::uint64_t expected = static_cast<std::uint64_t>(std::atoll(field));
        const std::uint64_t count = perft(counter, position, d, 0);
        *total += count;
        std::printf("\t%d=%llu", d, static_cast<unsigned long long>(count));
        if (count != expected) {
            // The unsigned difference wraps when the count is too low; read as signed it gives the
            // direction, and the message prints the magnitude. A count of 18 against 20 gives -2,
            // shown as diff=2.
            const std::int64_t diff = static_cast<std::int64_t>(count - expected);
            std::printf("\tFAIL! diff=%llu depth=%u me=%llu correct=%llu fen=%s",
                        static_cast<unsigned long long>(diff < 0 ? -static_cast<std::uint64_t>(diff) : static_cast<std::uint64_t>(diff)),
                        static_cast<unsigned>(d), static_cast<unsigned long long>(count), static_cast<unsigned long long>(expected), fen);
            // Leaving at the first mismatch means a line adds at most one failure, so `failed`
            // never exceeds `tests`.
            ++*failed;
            break;
        }
        // Shows each finished depth while the next, usually much longer, is still being counted.
        std::fflush(stdout);
    }
}

void run_perftsuite(int depth)
{
    if (depth >= MAX_PLY) {
        // Called only for its message; the test above has already settled that the depth is too
        // large.
        perft_depth_in_range(depth);
        return;
    }
    std::FILE* file = std::fopen("perftsuite.epd", "r");
    if (!file) {
        std::printf("Couldn't open perftsuite.epd. Cannot continue perftsuite.\n");
        return;
    }
    position_t* position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!position) {
        std::fclose(file);
        std::fprintf(stderr, "Out of memory: cannot allocate a position.\n");
        return;
    }
    perft_counter_t counter{};
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    // Keeps the elapsed time at 0 when the file yields no test, so the closing figures read a set
    // clock and speed() returns 0.
    t1 = t0;
    int tests = 0, failed = 0;
    std::uint64_t total = 0;
    char line[1024];
    while (std::fgets(line, sizeof(line), file)) {
        const int before = tests;
        run_suite_line(&counter, line, depth, position, &tests, &failed, &total);
        // A line that added no test prints no speed and leaves t1 at the end of the last real
        // test.
        if (tests == before) continue;
        gettimeofday(&t1, nullptr);
        std::printf("\tnps=%.2fM\n", speed(total, microseconds_since(t0, t1)));
    }
    std::fclose(file);
    std::free(position);
    std::printf("\nFailed tests: %d/%d\n", failed, tests);
    const double elapsed = microseconds_since(t0, t1);
    std::printf("%llu nodes in %.2f seconds with nps=%.2fM\n", static_cast<unsigned long long>(total), elapsed * 0.000001,
                speed(total, elapsed));
    std::printf("Cache hits: %llu, Cache misses: %llu\n", static_cast<unsigned long long>(counter.table.hits),
                static_cast<unsigned long long>(counter.table.misses));
}

static const char* const bench_positions[8] = {
    "3r1k2/4npp1/1ppr3p/p6P/P2PPPP1/1NR5/5K2/2R5 w - - - -",
    "rnbqkb1r/p3pppp/1p6/2ppP3/3N4/2P5/PPP1QPPP/R1B1KB1R w KQkq - - -",
    "4b3/p3kp2/6p1/3pP2p/2pP1P2/4K1P1/P3N2P/8 w - - - -",
    "r3r1k1/ppqb1ppp/8/4p1NQ/8/2P5/PP3PPP/R3R1K1 b - - - -",
    "2r2rk1/1bqnbpp1/1p1ppn1p/pP6/N1P1P3/P2B1N1P/1B2QPP1/R2R2K1 w - - - -",
    "r1bqk2r/pp2bppp/2p5/3pP3/P2Q1P2/2N1B3/1PP3PP/R4RK1 b kq - - -",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - - -",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - - -",
};
// Paired by index with bench_positions and used when run_bench gets depth 0: the first position is
// then searched to 12, the third to 16.
static const int bench_depths[8] = {12, 10, 16, 11, 10, 10, 9, 10};

void run_bench(int depth, bench_totals_t* totals_out, double* elapsed_us_out, const search_method_t* method)
{
    // This refusal and the failed allocation below return with the out-parameters untouched, so a
    // caller should initialise them.
    if (depth < 0) {
        std::printf("The benchmark depth must be 0 or more.\n");
        return;
    }
    position_t* position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!position) {
        std::fprintf(stderr, "Out of memory: cannot allocate a position.\n");
        return;
    }
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    bench_totals_t totals{};
    for (int i = 0; i < 8; i++) {
        parse_fen(position, bench_positions[i]);
        // Entries left by the previous position would otherwise change this search's node counts
        // and hit rates.
        clear_hash_tables();
        const search_request_t request = {.depth = depth != 0 ? depth : bench_depths[i], .method = method};
        const search_result_t result = run_search(&search_limits, position, &request);
        // Read before the report, so the last reading, which elapsed_us_out gets, leaves out the
        // final block's printing.
        gettimeofday(&t1, nullptr);
        report_bench_search(&totals, microseconds_since(t0, t1), &result);
    }
    std::free(position);
    if (totals_out) *totals_out = totals;
    if (elapsed_us_out) *elapsed_us_out = microseconds_since(t0, t1);
}

void report_bench_search(bench_totals_t* totals, double elapsed, const search_result_t* result)
{
    const search_counts_t& counts = result->counts;
    totals->ab_nodes += counts.nodes;
    totals->qs_nodes += counts.qnodes;
    totals->tt_hits += static_cast<float>(counts.table.hits);
    totals->tt_misses += static_cast<float>(counts.table.misses);
    totals->eval_hits += static_cast<float>(counts.cache.hits);
    totals->eval_misses += static_cast<float>(counts.cache.misses);
    const std::uint64_t ab = totals->ab_nodes, qs = totals->qs_nodes;
    // `elapsed` must cover the same searches as the totals. With 3000000 ab and 1000000 qs nodes
    // in 2000000 microseconds, the speed is 2.00M.
    std::printf("Time: %.2f, Nodes: ab=%.2fM, qs=%.2fM, nps: %.2fM\n", elapsed * 0.000001, static_cast<double>(ab) * 0.000001,
                static_cast<double>(qs) * 0.000001, static_cast<double>(ab + qs) / elapsed);
    // A search that never probed a cache (the Full search reads no evaluation cache) shows 0.
    const auto rate = [](float hits, float misses) { return hits + misses > 0 ? hits / (hits + misses) * 100 : 0.0f; };
    const float tt_rate = rate(totals->tt_hits, totals->tt_misses);
    const float eval_rate = rate(totals->eval_hits, totals->eval_misses);
    std::printf("Cache hitrate: tt=%.2f eval=%.2f\n", static_cast<double>(tt_rate), static_cast<double>(eval_rate));
    // From here on the figures belong to this search alone, unlike the running totals above.
    std::printf("Pruned nodes: %llu\n", static_cast<unsigned long long>(counts.pruned));
    print_score_pv(result->score, &result->line);
    std::puts("\n");
    std::fflush(stdout);
}
