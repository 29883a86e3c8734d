// Entry of quorvin-perft: perft of one position on every thread, or the split, run and
// merge of work units that take a count past one machine.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine.h"
#include "hash.h"
#include "memory.h"
#include "movegen.h"
#include "perft_units.h"
#include "playable.h"
#include "threads.h"
#include "perft.h"

// Turns the command line into one job: main starts the engine, run_command picks the mode from the
// first word, and read_options checks the rest against what that mode accepts. Misuse ends the
// process with status 2 in usage_error, while a table that cannot be had, or memory running out,
// gives status 1. The plain count and run keep their options in counting_options, which
// set_up_counting reads to size the table and set the helper threads, so it must be filled first.
static const char* const USAGE_COUNT = "quorvin-perft [--fen FEN] --depth D [--threads N] [--hash MB]";
static const char* const USAGE_SPLIT = "quorvin-perft split [--fen FEN] --depth D --ply K --units U DIR";
static const char* const USAGE_RUN = "quorvin-perft run [--threads N] [--hash MB] UNIT...";
static const char* const USAGE_MERGE = "quorvin-perft merge DIR";
static const char* const USAGE_STATUS = "quorvin-perft status DIR";

constexpr int DEFAULT_HASH_MB = 256;
constexpr int MAX_UNITS = 9999;  // four-digit unit names

namespace {
// The -1 values mean "not given", which works because the accepted ranges start at 0 or 1. Threads
// and hash start from usable defaults instead, and the pointers borrow argv's strings.
struct options_t {
    const char* fen = nullptr;
    int depth = -1, ply = -1, units = -1, threads = 1, hash_mb = DEFAULT_HASH_MB;
    const char* operand = nullptr;  // the first
    std::vector<char*> operands;
};
}  // namespace

// One line on standard error, status 2: how the command was misused and its usage.
[[noreturn]] static void usage_error(const std::string& what, const char* usage)
{
    std::fprintf(stderr, "quorvin-perft: %s (usage: %s)\n", what.c_str(), usage);
    std::exit(2);
}

// Leaves `value` untouched on failure, so a refused number never replaces a default.
static bool read_number(const char* text, long low, long high, int* value)
{
    // strtol would skip leading blanks and accept a plus sign; asking for a digit, or a minus and
    // a digit, refuses those and the empty string.
    if (!(*text >= '0' && *text <= '9') && !(*text == '-' && text[1] >= '0' && text[1] <= '9')) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // A character left over, as in "12x", fails here too.
    if (*end || errno || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// `allowed` lists the options the command takes, as "--fen --depth ..."; `operands` is
// how many folders or units it takes (0, 1, or -1 for one or more).
static options_t read_options(int argc, char** argv, int first, const char* allowed, int operands, const char* usage)
{
    options_t o;
    bool seen_fen = false, seen_threads = false, seen_hash = false;
    for (int i = first; i < argc; i++) {
        const std::string word = argv[i];
        // A bare "--" or a word with a single dash, such as "-x", counts as an operand.
        if (word.rfind("--", 0) != 0 || word == "--") {
            if (operands == 0) usage_error("unexpected argument '" + word + "'", usage);
            if (operands == 1 && o.operand) usage_error("one folder only, not '" + word + "' too", usage);
            if (!o.operand) o.operand = argv[i];
            o.operands.push_back(argv[i]);
            continue;
        }
        // The blanks around both sides make only whole words match: "--has" is not found in "
        // --threads --hash ".
        const std::string padded = " " + std::string(allowed) + " ";
        if (padded.find(" " + word + " ") == std::string::npos) usage_error("unknown option '" + word + "'", usage);
        if (i + 1 >= argc) usage_error(word + " needs a value", usage);
        // The next word is taken whatever it looks like, so a negative number reaches read_number
        // and gets the range message.
        const char* value = argv[++i];
        bool repeated = false, good = true;
        if (word == "--fen") {
            repeated = seen_fen;
            seen_fen = true;
            o.fen = value;
        } else if (word == "--depth") {
            repeated = o.depth >= 0;
            good = read_number(value, 1, MAX_PLY - 1, &o.depth);
        } else if (word == "--ply") {
            repeated = o.ply >= 0;
            good = read_number(value, 0, MAX_PLY - 2, &o.ply);
        } else if (word == "--units") {
            repeated = o.units >= 0;
            good = read_number(value, 1, MAX_UNITS, &o.units);
        } else if (word == "--threads") {
            // The default of 1 cannot tell whether the option was given, so a flag does.
            repeated = seen_threads;
            seen_threads = true;
            good = read_number(value, 1, MAX_THREADS, &o.threads);
        } else if (word == "--hash") {
            repeated = seen_hash;
            seen_hash = true;
            good = read_number(value, 0, 1 << 30, &o.hash_mb);
        }
        if (repeated) usage_error(word + " is given twice", usage);
        if (!good) {
            // These ranges are written out by hand and must change along with MAX_PLY, MAX_UNITS
            // and MAX_THREADS.
            const char* range = word == "--depth"   ? "a depth from 1 to 255"
                                : word == "--ply"   ? "a ply from 0 to 254"
                                : word == "--units" ? "a number of units from 1 to 9999"
                                : word == "--threads" ? "a number of threads from 1 to 256"
                                                      : "a size in MB from 0 (no table) up";
            usage_error(word + " takes " + range + ", not '" + value + "'", usage);
        }
    }
    // The search is case-sensitive: "UNIT..." in the run usage matches, while "--units U DIR" in
    // the split usage does not.
    if (operands != 0 && !o.operand) usage_error(std::string(usage).find("UNIT") != std::string::npos ? "no unit file given" : "no folder given", usage);
    return o;
}

static void read_root(const options_t& o, position_t* root, const char* usage)
{
    std::string reason;
    const char* fen = o.fen ? o.fen : START_FEN;
    if (!read_checked_fen(fen, root, &reason)) usage_error("bad FEN '" + std::string(fen) + "': " + reason, usage);
}

// At file scope because set_up_counting is passed as a function without arguments and has no other
// way to get them.
static options_t counting_options;

static int set_up_counting()
{
    const options_t& o = counting_options;
    if (const std::int64_t cap = table_cap_mb(); o.hash_mb > cap) {
        std::fprintf(stderr, "quorvin-perft: --hash %d MB is more than this machine can give (at most %lld MB)\n", o.hash_mb, static_cast<long long>(cap));
        return 1;
    }
    // With --hash 0 no table is asked for.
    if (o.hash_mb > 0) {
        resize_hash_table(o.hash_mb);
        // A mask still 0 after the resize is how a failed allocation shows.
        if (hash_mask == 0) {
            std::fprintf(stderr, "quorvin-perft: a table of %d MB cannot be allocated here\n", o.hash_mb);
            return 1;
        }
    }
    // The calling thread counts as well, so --threads 4 needs 3 helpers and the default 1 needs
    // none.
    set_helper_threads(o.threads - 1);
    return 0;
}

// The root moves' counts and the total, as go perft prints them.
static int count_root(const position_t* root, int depth)
{
    static move_t moves[MAX_MOVES];
    static std::uint64_t counts[MAX_MOVES];
    // The stop test stays null, so this count cannot be interrupted.
    perft_counter_t counter{};
    const int count = parallel_divide(&counter, root, depth, moves, counts);
    // Each count fits 64 bits, but their sum may not.
    count128_t total = 0;
    char text[16];
    for (int i = 0; i < count; i++) {
        // A zero is either an illegal move or a legal one with no leaves at this depth; neither is
        // printed.
        if (!counts[i]) continue;
        move_to_string(moves[i], text);
        std::printf("%s: %llu\n", text, static_cast<unsigned long long>(counts[i]));
        total += counts[i];
    }
    std::printf("\nNodes searched: %s\n", count_to_text(total).c_str());
    return 0;
}

static int run_command(int argc, char** argv)
{
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::printf("usage: %s\n       %s\n       %s\n       %s\n       %s\n", USAGE_COUNT, USAGE_SPLIT, USAGE_RUN, USAGE_MERGE,
                    USAGE_STATUS);
        return 0;
    }
    auto root = std::make_unique<position_t>();
    if (command == "split") {
        const options_t o = read_options(argc, argv, 2, "--fen --depth --ply --units", 1, USAGE_SPLIT);
        if (o.depth < 0) usage_error("--depth is missing", USAGE_SPLIT);
        if (o.ply < 0) usage_error("--ply is missing", USAGE_SPLIT);
        if (o.units < 0) usage_error("--units is missing", USAGE_SPLIT);
        // At least one ply must remain below the split: depth 7 with ply 6 passes, ply 7 does not.
        if (o.depth <= o.ply) usage_error("the depth must be greater than the ply", USAGE_SPLIT);
        read_root(o, root.get(), USAGE_SPLIT);
        return perft_split(root.get(), o.depth, o.ply, o.units, o.operand);
    }
    if (command == "run") {
        counting_options = read_options(argc, argv, 2, "--threads --hash", -1, USAGE_RUN);
        // The setup is handed over, not called, so perft_run_units decides when it happens and
        // receives its status.
        return perft_run_units(static_cast<int>(counting_options.operands.size()), counting_options.operands.data(), set_up_counting);
    }
    if (command == "merge") {
        const options_t o = read_options(argc, argv, 2, "", 1, USAGE_MERGE);
        return perft_merge(o.operand);
    }
    if (command == "status") {
        const options_t o = read_options(argc, argv, 2, "", 1, USAGE_STATUS);
        return perft_status(o.operand);
    }
    // Options start at word 1 here, as there is no command word; a mistyped command is therefore
    // reported as an unexpected argument.
    counting_options = read_options(argc, argv, 1, "--fen --depth --threads --hash", 0, USAGE_COUNT);
    const options_t& o = counting_options;
    if (o.depth < 0) usage_error("--depth is missing", USAGE_COUNT);
    read_root(o, root.get(), USAGE_COUNT);
    if (const int status = set_up_counting()) return status;
    return count_root(root.get(), o.depth);
}

int main(int argc, char** argv)
{
    engine_init();
    int status = 1;
    try {
        status = run_command(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quorvin-perft: out of memory\n");
        status = 1;
    }
    std::fflush(stdout);
    // Reached after every normal return and after running out of memory; the helpers are dismissed
    // before the engine they work with shuts down.
    set_helper_threads(0);
    engine_shutdown();
    return status;
}
