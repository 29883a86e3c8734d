// Perft and divide, the perft suite reader, and the search benchmark.
#include "tools.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/time.h>
#include <vector>

#include "eval.h"
#include "hash.h"
#include "movegen.h"
#include "search.h"
#include "threads.h"


static double microseconds_since(const timeval& start, const timeval& now)
{
    return static_cast<double>(now.tv_sec - start.tv_sec) * 1000000 + static_cast<double>(now.tv_usec - start.tv_usec);
}

// Nodes per microsecond; a run too short to measure shows 0 rather than nan.
static double speed(std::uint64_t nodes, double microseconds)
{
    return microseconds > 0 ? static_cast<double>(nodes) / microseconds : 0.0;
}

// The children of a node are mostly table misses: asking for all their slots at
// once lets the memory fetches overlap instead of waiting for each in turn.
static void prefetch_children(const position_t* position, const move_t* list, int count)
{
    for (int i = 0; i < count; i++) __builtin_prefetch(perft_slot(key_after_move(position, list[i])));
}

// Leaf count below one pseudo-legal move; 0 when the move leaves its own king attacked.
static std::uint64_t perft_move(position_t* position, move_t move, int depth, int divide)
{
    perft_make_move(position, move, depth);
    const int side = position->side;
    std::uint64_t n = 0;
    if (!is_square_attacked(position, position->king_square[side ^ 1], side)) {
        n = perft(position, depth - 1, 0);
        if (divide && n) {
            char text[16];
            move_to_string(move, text);
            std::printf("%s: %lld\n", text, static_cast<long long>(n));
        }
    }
    perft_unmake_move(position, move, depth);
    return n;
}

bool (*perft_interrupted)() = nullptr;

std::uint64_t perft(position_t* position, int depth, int divide)
{
    if (depth == 0) return 1;
    if (depth >= 3 && perft_interrupted && perft_interrupted()) return 0;
    std::uint64_t stored = 0;
    switch (perft_lookup(position->key, depth, &stored)) {
    case 1: this_thread.perft.hits++; return stored;
    case 0: this_thread.perft.misses++; break;
    default: break;
    }

    if (depth == 1 && !divide) {
        // Most last plies can be counted without listing the moves. A count of 0 goes the
        // long way: a node without a single pseudo-legal move is not stored.
        const int legal = count_legal_moves_by_sets(position, 0);
        if (legal > 0) {
            perft_store(position->key, static_cast<std::uint64_t>(legal), depth);
            return static_cast<std::uint64_t>(legal);
        }
    }

    move_t list[MAX_MOVES];
    int quiets = 0, captures = 0;
    generate_quiets(position, list, &quiets);
    generate_captures(position, list + quiets, &captures);
    const int count = quiets + captures;
    if (count == 0) return 0;

    const std::uint64_t key = position->key;
    std::uint64_t total = 0;
    if (depth == 1 && !divide) {
        // Every legal leaf counts one, so the leaves need not be made.
        total = static_cast<std::uint64_t>(count_legal_moves(position, list, count, 0));
    } else {
        if (hash_mask) prefetch_children(position, list, count);
        for (int i = 0; i < count; i++) total += perft_move(position, list[i], depth, divide);
    }
    perft_store(key, total, depth);
    return total;
}

// A parallel divide hands out the replies to the root moves, so that the threads share
// the work evenly even when one root move holds most of the tree; below depth 3 it
// hands out the root moves themselves. A task with reply 0 counts a whole root move.
struct divide_task_t {
    int root;
    move_t reply;
};

// One parallel divide: the root and its moves, the tasks and the counts. The caller
// holds it until every thread has finished.
struct divide_job_t {
    position_t root;
    move_t moves[MAX_MOVES];
    std::atomic<std::uint64_t> counts[MAX_MOVES];
    std::atomic<int> tasks_left[MAX_MOVES];  // of each root move
    std::vector<divide_task_t> tasks;
    int depth;
    std::atomic<std::size_t> next;
    divide_progress_t* progress;
};

static void divide_job(int, void* context)
{
    divide_job_t* job = static_cast<divide_job_t*>(context);
    position_t* p = &this_thread.root;
    std::memcpy(p, &job->root, sizeof(position_t));
    const int depth = job->depth;
    for (std::size_t i; (i = job->next.fetch_add(1)) < job->tasks.size();) {
        if (perft_interrupted && perft_interrupted()) break;
        const divide_task_t task = job->tasks[i];
        const move_t root = job->moves[task.root];
        std::uint64_t n;
        if (task.reply == 0) {
            n = perft_move(p, root, depth, 0);
        } else {
            perft_make_move(p, root, depth);
            n = perft_move(p, task.reply, depth - 1, 0);
            perft_unmake_move(p, root, depth);
        }
        job->counts[task.root].fetch_add(n, std::memory_order_relaxed);
        if (divide_progress_t* progress = job->progress) {
            progress->leaves.fetch_add(n, std::memory_order_relaxed);
            progress->tasks_done.fetch_add(1, std::memory_order_relaxed);
            if (job->tasks_left[task.root].fetch_sub(1, std::memory_order_relaxed) == 1)
                progress->moves_done.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

int parallel_divide(const position_t* position, int depth, move_t* moves, std::uint64_t* counts, divide_progress_t* progress)
{
    // Too large for a stack that may already hold a search's.
    std::unique_ptr<divide_job_t> job = std::make_unique<divide_job_t>();
    position_t* root = &job->root;
    std::memcpy(root, position, sizeof(position_t));
    int quiets = 0, captures = 0;
    generate_quiets(root, job->moves, &quiets);
    generate_captures(root, job->moves + quiets, &captures);
    const int count = quiets + captures;
    job->depth = depth;
    int legal = 0, without_tasks = 0;
    for (int i = 0; i < count; i++) {
        job->counts[i].store(0);
        job->tasks_left[i].store(0);
        if (!is_legal_move(root, job->moves[i], depth)) continue;
        legal++;
        const std::size_t before = job->tasks.size();
        if (depth < 3) {
            job->tasks.push_back({i, 0});
        } else {
            perft_make_move(root, job->moves[i], depth);
            move_t replies[MAX_MOVES];
            int reply_quiets = 0, reply_captures = 0;
            generate_quiets(root, replies, &reply_quiets);
            generate_captures(root, replies + reply_quiets, &reply_captures);
            perft_unmake_move(root, job->moves[i], depth);
            for (int j = 0; j < reply_quiets + reply_captures; j++) job->tasks.push_back({i, replies[j]});
        }
        job->tasks_left[i].store(static_cast<int>(job->tasks.size() - before));
        if (job->tasks.size() == before) without_tasks++;
    }
    job->progress = progress;
    if (progress) {
        progress->moves.store(legal);
        progress->moves_done.store(without_tasks);
        progress->tasks.store(job->tasks.size());
        progress->tasks_done.store(0);
        progress->leaves.store(0);
    }
    job->next.store(0);
    start_helper_job(divide_job, job.get());
    divide_job(0, job.get());
    // With no task left, the calling thread keeps asking the stop test while the helpers
    // finish theirs: a caller that reads its input there would be deaf until the end.
    if (perft_interrupted)
        while (!wait_helper_job_for(1)) perft_interrupted();
    wait_helper_job();
    std::memcpy(moves, job->moves, sizeof(move_t) * static_cast<size_t>(count));
    for (int i = 0; i < count; i++) counts[i] = job->counts[i].load();
    return count;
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
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    const std::uint64_t count = perft(position, depth, divide);
    gettimeofday(&t1, nullptr);
    const double elapsed = microseconds_since(t0, t1);
    std::printf("Seconds: %.2f, Nodes: %llu, nps: %.2fM\n", elapsed * 0.000001, static_cast<unsigned long long>(count),
                static_cast<double>(count) / elapsed);
    std::printf("Cache hits: %llu, Cache misses: %llu\n", static_cast<unsigned long long>(this_thread.perft.hits),
                static_cast<unsigned long long>(this_thread.perft.misses));
}

// One line of the suite file: the FEN, then the counts by depth, fields split at ";".
void run_suite_line(char* line, int depth, position_t* position, int* tests, int* failed, std::uint64_t* total)
{
    char* saved = nullptr;
    const char* fen = strtok_r(line, ";", &saved);
    if (!fen) return;
    parse_fen(position, fen);
    ++*tests;
    std::printf("%d:", *tests);
    for (int d = 1; depth > 0 && d <= depth && d < MAX_PLY; d++) {
        const char* field = strtok_r(nullptr, ";", &saved);
        if (!field) break;
        const std::uint64_t expected = static_cast<std::uint64_t>(std::atoll(field));
        const std::uint64_t count = perft(position, d, 0);
        *total += count;
        std::printf("\t%d=%llu", d, static_cast<unsigned long long>(count));
        if (count != expected) {
            const std::int64_t diff = static_cast<std::int64_t>(count - expected);
            std::printf("\tFAIL! diff=%llu depth=%u me=%llu correct=%llu fen=%s",
                        static_cast<unsigned long long>(diff < 0 ? -static_cast<std::uint64_t>(diff) : static_cast<std::uint64_t>(diff)),
                        static_cast<unsigned>(d), static_cast<unsigned long long>(count), static_cast<unsigned long long>(expected), fen);
            ++*failed;
            break;
        }
        std::fflush(stdout);
    }
}

void run_perftsuite(int depth)
{
    if (depth >= MAX_PLY) {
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
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    t1 = t0;
    int tests = 0, failed = 0;
    std::uint64_t total = 0;
    char line[1024];
    while (std::fgets(line, sizeof(line), file)) {
        const int before = tests;
        run_suite_line(line, depth, position, &tests, &failed, &total);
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
    std::printf("Cache hits: %llu, Cache misses: %llu\n", static_cast<unsigned long long>(this_thread.perft.hits),
                static_cast<unsigned long long>(this_thread.perft.misses));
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
static const int bench_depths[8] = {12, 10, 16, 11, 10, 10, 9, 10};

void run_bench(int depth, bench_totals_t* totals_out, double* elapsed_us_out)
{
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
        clear_hash_tables();
        const search_request_t request = {.depth = depth != 0 ? depth : bench_depths[i]};
        const search_result_t result = run_search(&search_limits, position, &request);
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
    std::printf("Time: %.2f, Nodes: ab=%.2fM, qs=%.2fM, nps: %.2fM\n", elapsed * 0.000001, static_cast<double>(ab) * 0.000001,
                static_cast<double>(qs) * 0.000001, static_cast<double>(ab + qs) / elapsed);
    const float tt_rate = totals->tt_hits / (totals->tt_hits + totals->tt_misses) * 100;
    const float eval_rate = totals->eval_hits / (totals->eval_hits + totals->eval_misses) * 100;
    std::printf("Cache hitrate: tt=%.2f eval=%.2f\n", static_cast<double>(tt_rate), static_cast<double>(eval_rate));
    std::printf("Pruned nodes: %llu\n", static_cast<unsigned long long>(counts.pruned));
    print_score_pv(result->score, &result->line);
    std::puts("\n");
    std::fflush(stdout);
}
