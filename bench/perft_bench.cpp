// Perft speed: wall time, leaf count and leaves per second for two positions at a few
// depths, with the default 512 MB table and without a table.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "cache.h"
#include "engine.h"
#include "hash.h"
#include "perft.h"

namespace {

// Times perft over a fixed list of positions and depths, running the whole list once with a 512 MB
// hash table and once with size 0, and prints a row per run. The engine must be initialised before
// the table is resized, and one heap-allocated position is reloaded from its FEN for each run.
// Clearing the table and parsing the FEN happen before the clock starts, so the time covers the
// perft call.
struct measurement {
    const char* name;
    const char* fen;
    int depth;
};

const measurement measurements[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5},
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6},
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5},
};

} // namespace

int main()
{
    engine_init();
    position_t* position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!position) {
        std::fprintf(stderr, "Out of memory: cannot allocate a position.\n");
        return 1;
    }

    std::printf("%-9s %5s %7s %12s %10s %12s\n", "position", "depth", "table", "leaves", "seconds", "Mleaves/s");
    // Five measurements at two table sizes give ten rows; the size is set once per pass, outside
    // the inner loop.
    for (int megabytes : {512, 0}) {
        resize_hash_table(megabytes);
        for (const measurement& m : measurements) {
            // Every measurement starts from an empty table, so none profits from another.
            clear_hash_tables();
            parse_fen(position, m.fen);
            const auto start = std::chrono::steady_clock::now();
            perft_counter_t counter{};
            const std::uint64_t leaves = perft(&counter, position, m.depth, 0);
            // Taken before any formatting or printing, so output costs stay out of the time.
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            char table[16];
            // With 0 megabytes the format is "none", which has no conversion, and the extra
            // argument is ignored.
            std::snprintf(table, sizeof(table), megabytes ? "%dMB" : "none", megabytes);
            std::printf("%-9s %5d %7s %12llu %10.3f %12.1f\n", m.name, m.depth, table, static_cast<unsigned long long>(leaves),
                        elapsed.count(), static_cast<double>(leaves) / elapsed.count() / 1e6);
            // Deep runs can take long; flushing shows a row as soon as it is measured, even
            // through a pipe.
            std::fflush(stdout);
        }
    }

    std::free(position);
    engine_shutdown();
    return 0;
}
