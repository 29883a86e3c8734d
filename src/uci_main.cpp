// Entry of quorvin-uci: the same start-up and teardown as quorvin, then the standard UCI
// loop or the benchmark.
#include "uci_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cache.h"
#include "engine.h"
#include "hash.h"
#include "search_full.h"
#include "tools.h"
#include "uci_standard.h"

void print_uci_usage() { std::fputs("usage: quorvin-uci [bench [depth]]\n", stderr); }

// A depth is a whole number of 0 or more (0: each position's own depth).
static bool read_depth(const char* text, int* depth)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 255) return false;
    *depth = static_cast<int>(value);
    return true;
}

int main(int argc, char** argv)
{
    const bool bench = argc >= 2 && std::strcmp(argv[1], "bench") == 0;
    int depth = UCI_BENCH_DEPTH;
    if (argc > 3 || (argc >= 2 && !bench) || (argc == 3 && !read_depth(argv[2], &depth))) {
        print_uci_usage();
        return 2;
    }

    engine_init();
    if (bench) {
        resize_hash_table(UCI_BENCH_TABLE_MB);
        bench_totals_t totals{};
        double elapsed_us = 0;
        run_bench(depth, &totals, &elapsed_us, &full_search_method);
        // The last line is what test frameworks read: total nodes and nodes per second.
        const std::uint64_t nodes = totals.ab_nodes + totals.qs_nodes;
        const double seconds = elapsed_us * 0.000001;
        std::printf("%llu nodes %llu nps\n", static_cast<unsigned long long>(nodes),
                    static_cast<unsigned long long>(seconds > 0 ? static_cast<double>(nodes) / seconds : 0));
        std::fflush(stdout);
    } else {
        uci_loop(&standard_front_end);
    }
    engine_shutdown();
    return 0;
}
