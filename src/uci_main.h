// Entry of quorvin-uci: the engine behind the standard UCI front end, started without
// arguments as GUIs, bots and tournament managers start engines, or with "bench [depth]"
// as test frameworks do.
#pragma once

// The size of the benchmark's table, fixed so that its figures never depend on options.
constexpr int UCI_BENCH_TABLE_MB = 16;
// The depth of every position when none is given: the Full search takes a second or two
// there, long enough to time.
constexpr int UCI_BENCH_DEPTH = 18;

void print_uci_usage();
