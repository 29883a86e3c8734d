// The classic front end: the commands matched as the classic engine matched them, the
// Hash option, and the go that builds the classic search request.
#include "uci_classic.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "hash.h"
#include "search.h"
#include "uci_input.h"

constexpr int HASH_MAX_MB = 2048;
constexpr int HASH_DEFAULT_MB = 256;

void uci_set_hash(int megabytes)
{
    // Outside the advertised range: larger sizes get the maximum, sizes below 1 no table.
    if (megabytes > HASH_MAX_MB) megabytes = HASH_MAX_MB;
    if (megabytes < 0) megabytes = 0;
    log_line("Setting hash table size..");
    resize_hash_table(megabytes);
}

static uci_option_t classic_options[] = {
    {"Hash", OPTION_SPIN, HASH_DEFAULT_MB, 1, HASH_MAX_MB, uci_set_hash, nullptr, HASH_DEFAULT_MB},
};

// "setoption name <Name> value <n>", the name matched exactly.
static void setoption_classic(char* rest)
{
    char expected[64];
    for (uci_option_t& option : classic_options) {
        const int length = std::snprintf(expected, sizeof(expected), " name %s value ", option.name);
        if (starts_with(rest, expected)) {
            set_option(&option, read_int(rest + length));
            return;
        }
    }
}

// The keywords that take a number are read with it; "infinite" is a flag. Unknown words
// are passed over ("ponder" among them: the classic search does not ponder).
static void go_classic(char* text)
{
    static char word[LINE_SIZE];
    int wtime = 0, btime = 0, depth = 0, nodes = 0, movetime = 0, infinite = 0;
    const char* cursor = text;
    while (next_word(&cursor, word)) {
        int* value = nullptr;
        if (std::strcmp(word, "wtime") == 0) value = &wtime;
        else if (std::strcmp(word, "btime") == 0) value = &btime;
        else if (std::strcmp(word, "depth") == 0) value = &depth;
        else if (std::strcmp(word, "nodes") == 0) value = &nodes;
        else if (std::strcmp(word, "movetime") == 0) value = &movetime;
        else if (std::strcmp(word, "infinite") == 0) infinite = 1;
        if (value) *value = next_word(&cursor, word) ? read_int(word) : 0;
    }
    // One-second ticks, one line and the classic info lines; `movetime` > 0 gives the
    // search that many milliseconds whatever the clocks say.
    const search_request_t request = {
        .clock = CLOCK_TICKS,
        .wtime = wtime,
        .btime = btime,
        .movetime = movetime,
        .depth = depth,
        .nodes = static_cast<std::uint64_t>(static_cast<std::int64_t>(nodes)),
        .infinite = infinite != 0,
        .multipv = 1,
        .reporter = &classic_reporter,
        .poll = uci_search_poll(),
    };
    uci_search_begins();
    const search_result_t result = run_search(&search_limits, game_position, &request);
    uci_await_answer(request.infinite);
    uci_search_ends();
    uci_bestmove(&result);
}

static const uci_command_t classic_commands[] = {
    {"quit", WHOLE_LINE, true, run_quit},
    {"stop", WHOLE_LINE, false, run_stop},
    {"isready", WHOLE_LINE, false, run_isready},
    {"setoption", LINE_START, false, run_setoption},
    {"ucinewgame", WHOLE_LINE, false, run_ucinewgame},
    {"go", LINE_START, true, run_go},
    {"position", LINE_START, true, run_position},
    {"uci", WHOLE_LINE, false, run_uci},
};

// Plays whatever the text sets up: the lenient reading refuses nothing.
static bool read_fen_leniently(const char* text, position_t* position, std::string*)
{
    parse_fen(position, text);
    return true;
}

const uci_front_end_t classic_front_end = {
    .id_name = "id name Quorvin",
    .commands = classic_commands,
    .command_count = static_cast<int>(std::size(classic_commands)),
    .options = classic_options,
    .option_count = static_cast<int>(std::size(classic_options)),
    .go = go_classic,
    .setoption = setoption_classic,
    .log_name = "output.txt",
    .tells_host = false,
    .prints_position = true,
    // The classic front end sizes its table on "uci"; the standard one keeps what was set.
    .defaults_on_uci = true,
    .start = nullptr,
    .ponder_reply = nullptr,
    .chess960 = nullptr,
    .read_fen = read_fen_leniently,
};
