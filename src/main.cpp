// Program entry: option walk, table set-up in a fixed order, one mode, teardown.
#include "main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "cache.h"
#include "engine.h"
#include "hash.h"
#include "tools.h"
#include "uci_classic.h"

// Turns the command line into one mode and a few settings, then runs that mode between engine_init
// and engine_shutdown. The chosen mode is held in the global engine_mode, while the FEN, depth and
// table size stay local to main and reach only the modes that use them. A bad option or mode word
// ends in the help text, and the process still returns 0.
std::int32_t engine_mode = MODE_HELP;

void print_help()
{
    std::puts("\n"
              "quorvin - the horrific chess engine!\n"
              "\n"
              "quorvin takes the following arguments:\n"
              " -fen <fen>       - Sets up quorvin with an initial position.\n"
              "                    If omitted, the normal initial position in chess is used.\n"
              " -depth <n>       - Sets the depth of perft, divide or perftsuite modes.\n"
              " -tsize <n>       - Sets the hash table size (in MB).\n"
              "\n"
              " -mode divide     - Runs through every move in a position prints their\n"
              "                    leaf-node counts.\n"
              " -mode perft      - Same as '-mode divide' but will only give one leaf-node\n"
              "                    count for the starting position, not for each move.\n"
              " -mode perftsuite - Runs through a set of 126 positions and compare the perft\n"
              "                    values by their correct values. Runs with arbitrary depth.\n"
              " -mode uci        - Starts the engine in uci mode.\n"
              "\n"
              " -mode bench      - Starts a benchmark for our main search algorithm.\n"
              "\n"
              " Anything else prints out this message.");
}

// Matches the whole word, case included, by a linear search. The enum's values start at 0, so -1
// cannot be mistaken for a mode.
static int mode_from_word(const char* word)
{
    static const struct {
        const char* word;
        engine_mode_t mode;
    } modes[] = {{"divide", MODE_DIVIDE}, {"perft", MODE_PERFT}, {"perftsuite", MODE_PERFTSUITE}, {"uci", MODE_UCI}, {"bench", MODE_BENCH}};
    for (const auto& entry : modes)
        if (std::strcmp(word, entry.word) == 0) return entry.mode;
    return -1;
}

int main(int argc, char** argv)
{
    const char* fen = START_FEN;
    int depth = 0;
    int table_size = 512;

    engine_mode = MODE_HELP;
    // Options come in pairs, so "-mode perft -depth 5" is read at i = 1 and i = 3. A repeated
    // option overrides the earlier one.
    for (int i = 1; i < argc; i += 2) {
        const char* option = argv[i];
        // An option without a value cannot be applied; it is reported like an unknown one.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value && std::strcmp(option, "-fen") == 0) {
            fen = value;
        } else if (value && std::strcmp(option, "-depth") == 0) {
            // atoi gives 0 for text that does not start with a number, so "-depth x" equals
            // leaving the option out.
            depth = std::atoi(value);
        } else if (value && std::strcmp(option, "-tsize") == 0) {
            table_size = std::atoi(value);
        } else if (value && std::strcmp(option, "-mode") == 0) {
            const int mode = mode_from_word(value);
            if (mode < 0) {
                std::fprintf(stderr, "Invalid mode: %s\n", value);
                engine_mode = MODE_HELP;
                break;
            }
            engine_mode = mode;
        } else {
            std::fprintf(stderr, "Invalid option: %s\n", option);
            // An earlier pair may already have set a mode: "-mode perft -foo 1" must print the
            // help, not run perft. Stopping here keeps a later -mode from undoing the reset.
            engine_mode = MODE_HELP;
            break;
        }
    }

    engine_init();

    // Stays null outside perft and divide; the free at the end accepts that.
    position_t* position = nullptr;
    if (engine_mode == MODE_PERFT || engine_mode == MODE_DIVIDE) {
        position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
        if (!position) {
            std::fprintf(stderr, "Out of memory: cannot allocate a position.\n");
            return 1;
        }
        parse_fen(position, fen);
    }
    // The UCI mode is not listed, so -tsize has no effect on it here.
    if (engine_mode == MODE_PERFT || engine_mode == MODE_DIVIDE || engine_mode == MODE_PERFTSUITE || engine_mode == MODE_BENCH) {
        std::printf("Initializing hash table with size: %dMB\n", table_size);
        resize_hash_table(table_size);
    }

    switch (engine_mode) {
    case MODE_UCI: uci_loop(&classic_front_end); break;
    case MODE_PERFT:
        print_board(position);
        // The last argument is all that separates perft (0) from divide (1).
        run_perft(position, depth, 0);
        break;
    case MODE_DIVIDE:
        print_board(position);
        run_perft(position, depth, 1);
        break;
    case MODE_PERFTSUITE: run_perftsuite(depth); break;
    case MODE_BENCH: run_bench(depth); break;
    default: print_help(); break;
    }

    std::free(position);
    engine_shutdown();
    return 0;
}
