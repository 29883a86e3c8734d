// Drivers for the stand-alone modes: perft and divide, the perft suite file and the
// search benchmark.
#pragma once

#include <atomic>
#include <cstdint>

#include "board.h"
#include "search_types.h"

std::uint64_t perft(position_t* position, int depth, int divide);
void run_perft(position_t* position, int depth, int divide);
// Set by a caller that can stop a count: asked at nodes three plies or more above the
// leaves, true ends the count (its figures are then meaningless).
extern bool (*perft_interrupted)();
// Divide split over the calling thread and the helper threads: the count of each root
// move, in generation order, to `counts` (0 for an illegal one) and the moves to `moves`;
// returns how many root moves there are. Stored counts go to the shared table.
// `progress`, when given, is kept up to date as tasks end, for a reader on any thread.
struct divide_progress_t;
int parallel_divide(const position_t* position, int depth, move_t* moves, std::uint64_t* counts, divide_progress_t* progress = nullptr);
// How far a parallel divide has come: set up when its tasks are dealt, then counted up.
struct divide_progress_t {
    std::atomic<int> moves{0};       // legal root moves
    std::atomic<int> moves_done{0};  // of them, those counted whole
    std::atomic<std::uint64_t> tasks{0}, tasks_done{0};
    std::atomic<std::uint64_t> leaves{0};  // below the tasks done
};
void run_perftsuite(int depth);
// Checks one line of the suite file against `position`; counts it in `tests` when it has a FEN.
void run_suite_line(char* line, int depth, position_t* position, int* tests, int* failed, std::uint64_t* total);
// Running totals of the benchmark. The hit rates are summed in single precision, as
// they are printed.
struct bench_totals_t {
    std::uint64_t ab_nodes, qs_nodes;
    float tt_hits, tt_misses, eval_hits, eval_misses;
};

// The final totals and the time they took go to the out-parameters when given.
void run_bench(int depth, bench_totals_t* totals_out = nullptr, double* elapsed_us_out = nullptr);
// Adds the search that has just ended and prints the block of figures after it.
void report_bench_search(bench_totals_t* totals, double elapsed_us, const search_result_t* result);
