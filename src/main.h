// Program entry: the command-line options, the mode the process runs, and the order
// in which the process-wide tables are built and released.
#pragma once

#include <cstdint>

enum engine_mode_t : std::int32_t {
    MODE_HELP = 0,
    MODE_UCI = 1,
    MODE_PERFT = 2,
    MODE_DIVIDE = 3,
    MODE_PERFTSUITE = 4,
    MODE_BENCH = 5,
};

extern std::int32_t engine_mode;

void print_help();
