// Drivers for the stand-alone modes: perft and divide with their figures, the perft suite
// file and the search benchmark. The perft kernel they drive is perft.h.
#pragma once

#include <cstdint>

#include "board.h"
#include "perft.h"
#include "search_types.h"

// Perft or divide of `position` with its time, speed and table figures.
void run_perft(position_t* position, int depth, int divide);
void run_perftsuite(int depth);
// Checks one line of the suite file against `position`, counting with `counter`; counts
// it in `tests` when it has a FEN.
void run_suite_line(perft_counter_t* counter, char* line, int depth, position_t* position, int* tests, int* failed, std::uint64_t* total);
// Running totals of the benchmark. The hit rates are summed in single precision, as
// they are printed.
struct bench_totals_t {
    std::uint64_t ab_nodes, qs_nodes;
    float tt_hits, tt_misses, eval_hits, eval_misses;
};

// The final totals and the time they took go to the out-parameters when given; `method`
// is the search (null: the classic one).
void run_bench(int depth, bench_totals_t* totals_out = nullptr, double* elapsed_us_out = nullptr, const search_method_t* method = nullptr);
// Adds the search that has just ended and prints the block of figures after it.
void report_bench_search(bench_totals_t* totals, double elapsed_us, const search_result_t* result);
