// Perft over an EPD of Chess960 positions ("FEN ;D1 n ;D2 n ..."), to a chosen depth:
// the deeper run the unit tests cannot afford. Prints mismatches, the total and the
// speed. Usage: chess960_perft <file.epd> [depth, default 5] [table MB, default 64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "board.h"
#include "engine.h"
#include "hash.h"
#include "perft.h"
#include "playable.h"

// Splits a line of the file at semicolons into a FEN and its depth entries, loads the FEN into one
// reused position, and compares perft's leaf count with the entry for the chosen depth. The engine
// is initialised and the hash table sized before the first count. Refused positions and mismatches
// add to the same tally, which turns the exit status to 1; bad arguments exit with 2.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fputs("usage: chess960_perft <file.epd> [depth] [table MB]\n", stderr);
        return 2;
    }
    const int depth = argc >= 3 ? std::atoi(argv[2]) : 5;
    const int megabytes = argc >= 4 ? std::atoi(argv[3]) : 64;
    std::ifstream in(argv[1]);
    // atoi gives 0 for text that is no number, so such a depth is turned away here too.
    if (!in || depth < 1 || depth > 6) {
        std::fputs("chess960_perft: cannot read the file, or the depth is not 1 to 6\n", stderr);
        return 2;
    }
    engine_init();
    resize_hash_table(megabytes);
    position_t* position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!position) return 1;

    int positions = 0, wrong = 0;
    std::uint64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string fen, field;
        std::getline(fields, fen, ';');
        // Stays 0 when the line has no entry for the chosen depth, so a position with leaves there
        // is then reported as a mismatch.
        unsigned long long expected = 0;
        while (std::getline(fields, field, ';')) {
            int d = 0;
            unsigned long long count = 0;
            // At depth 5 the field "D5 4865609" sets the expected count, while "D4 197281" parses
            // but is passed over.
            if (std::sscanf(field.c_str(), "D%d %llu", &d, &count) == 2 && d == depth) expected = count;
        }
        std::string reason;
        positions++;
        if (!read_checked_fen(fen.c_str(), position, &reason)) {
            std::printf("refused: %s (%s)\n", fen.c_str(), reason.c_str());
            wrong++;
            // A refused position counts as wrong but adds no leaves to the total.
            continue;
        }
        perft_counter_t counter{};
        const std::uint64_t count = perft(&counter, position, depth, 0);
        total += count;
        if (count != expected) {
            std::printf("mismatch: %s depth %d: %llu, expected %llu\n", fen.c_str(), depth, static_cast<unsigned long long>(count), expected);
            wrong++;
        }
    }
    // The time spans the whole loop, reading and FEN checks included, so the printed speed is
    // slightly below perft's own.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%d positions, depth %d, %d wrong, %llu leaves, %.2f s, %.1f Mleaves/s\n", positions, depth, wrong,
                static_cast<unsigned long long>(total), elapsed.count(), static_cast<double>(total) / elapsed.count() / 1e6);
    std::free(position);
    engine_shutdown();
    return wrong ? 1 : 0;
}
