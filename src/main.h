// Program entry: the command-line options, the mode the process runs, and the order
// in which the process-wide tables are built and released.
#pragma once

#include <cstdint>

constexpr int MODE_HELP = 0;
constexpr int MODE_UCI = 1;
constexpr int MODE_PERFT = 2;
constexpr int MODE_DIVIDE = 3;
constexpr int MODE_PERFTSUITE = 4;
constexpr int MODE_BENCH = 5;

extern std::int32_t engine_mode;

void print_help();
