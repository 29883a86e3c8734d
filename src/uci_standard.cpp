// The standard front end: UCI as GUIs, bots and tournament managers speak it. Its options
// keep their values in their rows; go reads every limit UCI names through one keyword
// table; "go perft", "ponderhit" and "d" are its own.
#include "uci_standard.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include "hash.h"
#include "memory.h"
#include "movegen.h"
#include "playable.h"
#include "report.h"
#include "search.h"
#include "search_full.h"
#include "tablebase.h"
#include "skill.h"
#include "threads.h"
#include "perft.h"
#include "uci_input.h"

constexpr int HASH_STANDARD_MAX_MB = 65536;
constexpr int HASH_DEFAULT_MB = 256;
// What the host's side of the clock is assumed to lose per move (its lag, our reading).
constexpr int DEFAULT_MOVE_OVERHEAD_MS = 10;

// Option changes made during a search, applied once it has returned (-1 / 0: nothing waits).
struct pending_t {
    int hash_mb;
    int clear;
    int threads;
    bool tables; // SyzygyPath: helper threads probe the tables while a search runs
};
static pending_t pending = {-1, 0, 0, false};

// The game as the running search started from it: the search makes its moves on
// game_position itself.
static position_t searched_position;

static std::int64_t table_mb() { return hash_mask ? (static_cast<std::int64_t>(hash_mask) + 1) * static_cast<std::int64_t>(sizeof(hash_entry_t)) >> 20 : 0; }

// A size the machine cannot give falls back to the largest that it can, and says so.
static void set_hash_standard(int megabytes)
{
    if (uci_searching()) {
        pending.hash_mb = megabytes;
        return;
    }
    std::int64_t size = std::min<std::int64_t>({megabytes, HASH_STANDARD_MAX_MB, table_cap_mb()});
    if (size < 1) size = 1;
    // Pages come as the search reaches them: faulting in gigabytes here would hold
    // readyok back for seconds.
    resize_hash_table(size, false);
    while (hash_mask == 0 && size > 1) resize_hash_table(size /= 2, false);
    char text[160];
    if (hash_mask == 0) {
        std::snprintf(text, sizeof(text), "Hash %d MB cannot be allocated here; searching without a table", megabytes);
        info_string(text);
    } else if (size < megabytes) {
        std::snprintf(text, sizeof(text), "Hash %d MB is more than this machine can give; using %lld MB", megabytes,
                      static_cast<long long>(table_mb()));
        info_string(text);
    }
}

// The calling thread searches too: Threads n means n - 1 helpers.
static void set_threads(int threads)
{
    if (uci_searching())
        pending.threads = threads;
    else
        set_helper_threads(threads - 1);
}

static void clear_hash(int)
{
    if (uci_searching())
        pending.clear = 1;
    else
        clear_hash_tables();
}

static void set_debug_log_file(const char* name)
{
    if (log_file) std::fclose(log_file);
    log_file = *name && std::strcmp(name, "<empty>") != 0 ? std::fopen(name, "a") : nullptr;
    if (*name && std::strcmp(name, "<empty>") != 0 && !log_file) {
        char text[160];
        std::snprintf(text, sizeof(text), "Debug Log File: cannot open %.100s", name);
        info_string(text);
    }
}

// The folders of the last SyzygyPath, whole, loaded only between searches.
static std::string syzygy_path;
static bool syzygy_full_check = false;

static void load_tables()
{
    std::string text;
    tb_load(syzygy_path.c_str(), syzygy_full_check, &text);
    info_string(text.c_str());
}

static void set_syzygy_path(const char* path)
{
    syzygy_path = path;
    if (uci_searching())
        pending.tables = true;
    else
        load_tables();
}

// Checking the tables anew with the other rule, once they are loaded.
static void set_syzygy_full_check(int value)
{
    if (syzygy_full_check == (value != 0)) return;
    syzygy_full_check = value != 0;
    if (!syzygy_path.empty()) set_syzygy_path(syzygy_path.c_str());
}

// What a search left waiting: option changes that had to wait for it.
static void apply_pending_settings()
{
    if (pending.hash_mb >= 0) {
        const int megabytes = pending.hash_mb;
        pending.hash_mb = -1;
        set_hash_standard(megabytes);
    }
    if (pending.clear) {
        pending.clear = 0;
        clear_hash_tables();
    }
    if (pending.threads > 0) {
        set_helper_threads(pending.threads - 1);
        pending.threads = 0;
    }
    if (pending.tables) {
        pending.tables = false;
        load_tables();
    }
}

// Options: each declared once, with what setting it does; go reads the values of those
// that only shape the next search.
enum standard_option_t {
    OPT_HASH,
    OPT_THREADS,
    OPT_PONDER,
    OPT_MULTIPV,
    OPT_MOVE_OVERHEAD,
    OPT_CLEAR_HASH,
    OPT_DEBUG_LOG_FILE,
    OPT_CHESS960,
    OPT_SYZYGY_PATH,
    OPT_SYZYGY_PROBE_DEPTH,
    OPT_SYZYGY_50_MOVE_RULE,
    OPT_SYZYGY_PROBE_LIMIT,
    OPT_SYZYGY_FULL_CHECK,
    OPT_SHOW_WDL,
    OPT_LIMIT_STRENGTH,
    OPT_ELO,
    OPT_SKILL_LEVEL,
    OPT_SEARCH,
};
// The searches: Full, the engine's strongest, and Classic, the one quorvin runs.
enum search_choice_t { SEARCH_FULL = 0, SEARCH_CLASSIC = 1 };
static const char* const search_choices[] = {"Full", "Classic"};
static uci_option_t standard_options[] = {
    {"Hash", OPTION_SPIN, HASH_DEFAULT_MB, 1, HASH_STANDARD_MAX_MB, set_hash_standard, nullptr, HASH_DEFAULT_MB},
    {"Threads", OPTION_SPIN, 1, 1, MAX_THREADS, set_threads, nullptr, 1},
    {"Ponder", OPTION_CHECK, 0, 0, 1, nullptr, nullptr, 0},
    {"MultiPV", OPTION_SPIN, 1, 1, MAX_MULTIPV, nullptr, nullptr, 1},
    {"Move Overhead", OPTION_SPIN, DEFAULT_MOVE_OVERHEAD_MS, 0, 5000, nullptr, nullptr, DEFAULT_MOVE_OVERHEAD_MS},
    {"Clear Hash", OPTION_BUTTON, 0, 0, 0, clear_hash, nullptr, 0},
    {"Debug Log File", OPTION_STRING, 0, 0, 0, nullptr, set_debug_log_file, 0},
    {"UCI_Chess960", OPTION_CHECK, 0, 0, 1, nullptr, nullptr, 0},
    {"SyzygyPath", OPTION_STRING, 0, 0, 0, nullptr, set_syzygy_path, 0},
    {"SyzygyProbeDepth", OPTION_SPIN, TB_PROBE_DEPTH_DEFAULT, 1, 100, nullptr, nullptr, TB_PROBE_DEPTH_DEFAULT},
    {"Syzygy50MoveRule", OPTION_CHECK, 1, 0, 1, nullptr, nullptr, 1},
    {"SyzygyProbeLimit", OPTION_SPIN, TB_PROBE_LIMIT_DEFAULT, 0, 7, nullptr, nullptr, TB_PROBE_LIMIT_DEFAULT},
    {"SyzygyFullCheck", OPTION_CHECK, 0, 0, 1, set_syzygy_full_check, nullptr, 0},
    {"UCI_ShowWDL", OPTION_CHECK, 0, 0, 1, nullptr, nullptr, 0},
    {"UCI_LimitStrength", OPTION_CHECK, 0, 0, 1, nullptr, nullptr, 0},
    {"UCI_Elo", OPTION_SPIN, SKILL_ELO_MAX, SKILL_ELO_MIN, SKILL_ELO_MAX, nullptr, nullptr, SKILL_ELO_MAX},
    {"Skill Level", OPTION_SPIN, SKILL_LEVEL_MAX, 0, SKILL_LEVEL_MAX, nullptr, nullptr, SKILL_LEVEL_MAX},
    {"Search", OPTION_COMBO, SEARCH_FULL, 0, SEARCH_CLASSIC, nullptr, nullptr, SEARCH_FULL, search_choices},
};
static_assert(std::size(standard_options) == OPT_SEARCH + 1);

static int option_value(standard_option_t option) { return standard_options[option].value; }

// Standard: "setoption name <words> [value <text>]", names and values without regard to
// case; spins clamped to their range; anything unknown or unreadable is refused.
static void setoption_standard(char* rest)
{
    static char name[LINE_SIZE], value[LINE_SIZE], word[LINE_SIZE];
    name[0] = value[0] = '\0';
    const char* cursor = rest;
    if (!next_word(&cursor, word) || !same_words(word, "name")) {
        info_string("setoption refused: it must read setoption name <name> [value <value>]");
        return;
    }
    // The name runs to the word "value"; the value is the rest of the line as written.
    size_t length = 0;
    bool has_value = false;
    while (next_word(&cursor, word)) {
        if (same_words(word, "value")) {
            has_value = true;
            while (*cursor == ' ' || *cursor == '\t') cursor++;
            std::snprintf(value, sizeof(value), "%s", cursor);
            break;
        }
        length += static_cast<size_t>(std::snprintf(name + length, sizeof(name) - length, "%s%s", length ? " " : "", word));
        if (length >= sizeof(name) - 1) break;
    }
    char text[256];
    for (uci_option_t& o : standard_options) {
        if (!same_words(name, o.name)) continue;
        int number = 0;
        switch (o.type) {
        case OPTION_BUTTON: set_option(&o, 0); return;
        case OPTION_STRING: o.apply_text(value); return;
        case OPTION_CHECK:
            if (has_value && (same_words(value, "true") || same_words(value, "false"))) {
                set_option(&o, same_words(value, "true") ? 1 : 0);
                return;
            }
            std::snprintf(text, sizeof(text), "setoption refused: %s takes true or false, not '%.100s'", o.name, value);
            info_string(text);
            return;
        case OPTION_SPIN:
            if (has_value && parse_number(value, &number)) {
                set_option(&o, std::clamp(number, o.min, o.max));
                return;
            }
            std::snprintf(text, sizeof(text), "setoption refused: %s takes a number from %d to %d, not '%.100s'", o.name, o.min, o.max, value);
            info_string(text);
            return;
        case OPTION_COMBO: {
            for (int k = 0; has_value && k <= o.max; k++) {
                if (same_words(value, o.choices[k])) {
                    set_option(&o, k);
                    return;
                }
            }
            int length = std::snprintf(text, sizeof(text), "setoption refused: %s takes", o.name);
            for (int k = 0; k <= o.max; k++)
                length += std::snprintf(text + length, sizeof(text) - static_cast<size_t>(length), "%s %s", k == 0 ? "" : k == o.max ? " or" : ",", o.choices[k]);
            std::snprintf(text + length, sizeof(text) - static_cast<size_t>(length), ", not '%.100s'", value);
            info_string(text);
            return;
        }
        }
    }
    std::snprintf(text, sizeof(text), "setoption refused: no option named '%.100s'", name);
    info_string(text);
}

// ---------------------------------------------------------------------------------
// go

// Every keyword of go, the ones that end a searchmoves list too.
enum go_kind_t { GO_CLOCK, GO_NUMBER, GO_FLAG, GO_NODES, GO_SEARCHMOVES };
struct go_keyword_t {
    const char* word;
    go_kind_t kind;
    std::int32_t search_request_t::*number; // GO_CLOCK, GO_NUMBER
    bool search_request_t::*flag;           // GO_FLAG
    int colour;                             // GO_CLOCK: whose clock
};
static const go_keyword_t go_keywords[] = {
    {"wtime", GO_CLOCK, &search_request_t::wtime, nullptr, WHITE},
    {"btime", GO_CLOCK, &search_request_t::btime, nullptr, BLACK},
    {"winc", GO_NUMBER, &search_request_t::winc, nullptr, 0},
    {"binc", GO_NUMBER, &search_request_t::binc, nullptr, 0},
    {"movestogo", GO_NUMBER, &search_request_t::movestogo, nullptr, 0},
    {"movetime", GO_NUMBER, &search_request_t::movetime, nullptr, 0},
    {"depth", GO_NUMBER, &search_request_t::depth, nullptr, 0},
    {"nodes", GO_NODES, nullptr, nullptr, 0},
    {"mate", GO_NUMBER, &search_request_t::mate, nullptr, 0},
    {"infinite", GO_FLAG, nullptr, &search_request_t::infinite, 0},
    {"ponder", GO_FLAG, nullptr, &search_request_t::ponder, 0},
    {"searchmoves", GO_SEARCHMOVES, nullptr, nullptr, 0},
};

static const go_keyword_t* go_keyword(const char* word)
{
    for (const go_keyword_t& keyword : go_keywords)
        if (std::strcmp(word, keyword.word) == 0) return &keyword;
    return nullptr;
}

// Every limit UCI names, in any order; searchmoves takes the legal moves that follow it
// up to the next keyword. Returns whether the search is infinite.
static bool go_search(char* text, search_result_t* result)
{
    static char word[LINE_SIZE];
    static move_t searchmoves[MAX_MOVES];
    // What the options say; the words of go add the rest.
    search_request_t request = {
        .clock = CLOCK_MS,
        .multipv = option_value(OPT_MULTIPV),
        .chess960 = uci_chess960(),
        .move_overhead = option_value(OPT_MOVE_OVERHEAD),
        .searchmoves = searchmoves,
        .reporter = &standard_reporter,
        .poll = uci_search_poll(),
        .halfmove_clock = uci_game_halfmove_clock(),
        .tb_probe_depth = option_value(OPT_SYZYGY_PROBE_DEPTH),
        .tb_probe_limit = option_value(OPT_SYZYGY_PROBE_LIMIT),
        .tb_rule50 = option_value(OPT_SYZYGY_50_MOVE_RULE) != 0,
        .show_wdl = option_value(OPT_SHOW_WDL) != 0,
    };
    bool other_clock_given = false, movetime_given = false;
    const char* cursor = text;
    bool have_word = next_word(&cursor, word);
    while (have_word) {
        const go_keyword_t* keyword = go_keyword(word);
        if (!keyword) {
            have_word = next_word(&cursor, word);
            continue;
        }
        switch (keyword->kind) {
        case GO_CLOCK:
            if (keyword->colour == game_position->side)
                request.clock_given = true;
            else
                other_clock_given = true;
            [[fallthrough]];
        case GO_NUMBER:
            movetime_given |= keyword->number == &search_request_t::movetime;
            if (!(have_word = next_word(&cursor, word))) break;
            request.*keyword->number = read_int(word);
            have_word = next_word(&cursor, word);
            break;
        case GO_FLAG:
            request.*keyword->flag = true;
            have_word = next_word(&cursor, word);
            break;
        case GO_NODES:
            if ((have_word = next_word(&cursor, word))) {
                const long long nodes = std::strtoll(word, nullptr, 10);
                request.nodes = nodes > 0 ? static_cast<std::uint64_t>(nodes) : 0;
                have_word = next_word(&cursor, word);
            }
            break;
        case GO_SEARCHMOVES:
            // Words that are no legal move are passed over; a keyword ends the list.
            while ((have_word = next_word(&cursor, word))) {
                if (go_keyword(word)) break;
                const move_t move = legal_move_from_text(game_position, word);
                if (move && request.searchmove_count < MAX_MOVES) searchmoves[request.searchmove_count++] = move;
            }
            break;
        }
    }
    // A host that sends clocks plays timed: a missing clock for the mover is a spent one,
    // the shortest think there is, not an endless search.
    if (other_clock_given) request.clock_given = true;
    // So does a movetime of 0 or less: the shortest think, as for a spent clock.
    if (movetime_given && request.movetime <= 0) request.movetime = 1;
    // A strength level widens and shortens the search, then picks the move it plays.
    const int elo = skill_ruling_elo(option_value(OPT_LIMIT_STRENGTH) != 0, option_value(OPT_ELO), option_value(OPT_SKILL_LEVEL));
    skill_plan_t plan;
    const bool weakened = skill_prepare(game_position, elo, &request, &plan);
    // A level has set the Full search, on which it is measured; Classic plays at full strength only.
    if (!weakened) request.method = option_value(OPT_SEARCH) == SEARCH_FULL ? &full_search_method : &classic_search_method;
    // Hosts read a score before "bestmove 0000" as the game's result.
    if (!legal_move_matching(game_position, 0))
        print_no_move_info(is_square_attacked(game_position, game_position->king_square[game_position->side], game_position->side ^ 1),
                           request.show_wdl);
    *result = run_search(&search_limits, game_position, &request);
    if (weakened) skill_choose(game_position, &plan, request.reporter, result);
    return request.infinite;
}

// A long go perft says how far it has come: from PERFT_QUIET_MS on, about once a second.
constexpr std::int64_t PERFT_QUIET_MS = 10000;
constexpr std::int64_t PERFT_PROGRESS_EVERY_MS = 1000;

// One go perft as its calling thread watches it.
struct perft_watch_t {
    std::thread::id counting_thread;
    bool read_input;
    int depth;
    std::chrono::steady_clock::time_point start;
    std::int64_t next_report_ms;
    divide_progress_t progress;
};
static perft_watch_t perft_watch;

static void report_perft_progress(perft_watch_t* watch)
{
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watch->start).count();
    if (ms < watch->next_report_ms) return;
    watch->next_report_ms = std::max(PERFT_QUIET_MS, ms + PERFT_PROGRESS_EVERY_MS);
    if (ms < PERFT_QUIET_MS) return;
    char text[160];
    std::snprintf(text, sizeof(text), "perft %d: %d of %d moves done, %llu leaves so far, %lld s", watch->depth,
                  watch->progress.moves_done.load(std::memory_order_relaxed), watch->progress.moves.load(std::memory_order_relaxed),
                  static_cast<unsigned long long>(watch->progress.leaves.load(std::memory_order_relaxed)), static_cast<long long>(ms / 1000));
    info_string(text);
}

// The calling thread reads its input and reports between checks of the stop flag; every
// counting thread stops once it is cleared.
static bool perft_stop_asked()
{
    static int countdown = 0;
    if (std::this_thread::get_id() == perft_watch.counting_thread && --countdown <= 0) {
        countdown = 64;
        if (perft_watch.read_input && uci_input_waiting()) uci_read_line();
        report_perft_progress(&perft_watch);
    }
    return !search_limits.searching.load(std::memory_order_relaxed);
}

// "go perft N": each root move with its count, as other engines print them, counted on
// every search thread; a stop or the end of input interrupts it.
static void go_perft(const char* text)
{
    static move_t moves[MAX_MOVES];
    static std::uint64_t counts[MAX_MOVES];
    int depth = 0;
    if (!parse_number(text, &depth) || depth < 1 || depth >= MAX_PLY) {
        info_string("go perft refused: it takes a depth from 1 to 255");
        return;
    }
    perft_watch.counting_thread = std::this_thread::get_id();
    perft_watch.read_input = uci_search_poll() != nullptr;
    perft_watch.depth = depth;
    perft_watch.start = std::chrono::steady_clock::now();
    perft_watch.next_report_ms = PERFT_QUIET_MS;
    perft_counter_t counter{};
    counter.interrupted = perft_stop_asked;
    search_limits.searching = 1;
    const int count = parallel_divide(&counter, game_position, depth, moves, counts, &perft_watch.progress);
    const bool stopped = !search_limits.searching;
    search_limits.searching = 0;
    if (stopped) {
        // Half-counted subtrees went into the table; they must not be read as counts.
        clear_hash_tables();
        info_string("perft stopped");
        return;
    }
    std::uint64_t total = 0;
    char move_text[8];
    for (int i = 0; i < count; i++) {
        if (!counts[i]) continue;
        move_to_string(moves[i], move_text, uci_chess960());
        std::printf("%s: %llu\n", move_text, static_cast<unsigned long long>(counts[i]));
        total += counts[i];
    }
    std::printf("\nNodes searched: %llu\n", static_cast<unsigned long long>(total));
    std::fflush(stdout);
}

static void go_standard(char* text)
{
    // Tables checked since the last command come into use for this search.
    tb_refresh(info_string);
    std::memcpy(&searched_position, game_position, sizeof(position_t));
    uci_search_begins();
    if (std::strncmp(text, "perft", 5) == 0 && (text[5] == ' ' || text[5] == '\0')) {
        go_perft(trim(text + 5));
        uci_search_ends();
    } else {
        search_result_t result;
        const bool infinite = go_search(text, &result);
        uci_await_answer(infinite);
        uci_search_ends();
        uci_bestmove(&result);
    }
    apply_pending_settings();
}

// ---------------------------------------------------------------------------------
// Commands of its own

// From now on the go's clock applies, counted from its start: a search past its budget
// answers at once.
static void run_ponderhit(char*)
{
    const bool past_budget = clock_ponderhit(&search_limits);
    if (uci_searching() && search_limits.searching && past_budget) uci_stop();
}

// Tables checked by now come into use and the check's news is told, between searches;
// the answer never waits for the check.
static void run_isready_standard(char* rest)
{
    if (!uci_searching()) tb_refresh(info_string);
    run_isready(rest);
}

static void run_display(char*)
{
    if (!game_position) return;
    const position_t* shown = uci_searching() ? &searched_position : game_position;
    print_board(shown);
    char fen[128];
    position_to_fen(shown, fen, uci_chess960());
    std::printf("Fen: %s\n", fen);
    std::fflush(stdout);
}

static const uci_command_t standard_commands[] = {
    {"uci", FIRST_WORD, false, run_uci},
    {"isready", FIRST_WORD, false, run_isready_standard},
    {"setoption", FIRST_WORD, false, run_setoption},
    {"ucinewgame", FIRST_WORD, true, run_ucinewgame},
    {"position", FIRST_WORD, true, run_position},
    {"go", FIRST_WORD, true, run_go},
    {"stop", FIRST_WORD, false, run_stop},
    {"ponderhit", FIRST_WORD, false, run_ponderhit},
    {"quit", FIRST_WORD, true, run_quit},
    {"d", FIRST_WORD, false, run_display},
};

// Every loop starts from the defaults, whatever an earlier one in this process set.
static void start_standard()
{
    pending = {-1, 0, 0, false};
    for (uci_option_t& option : standard_options) option.value = option.default_value;
    syzygy_path.clear();
    syzygy_full_check = false;
    tb_unload();
    start_clock_keeper();
    make_search_worker();
    set_hash_standard(HASH_DEFAULT_MB);
    read_whole_lines(info_string);
}

// With Ponder on, bestmove names the reply the line expects.
static bool ponder_reply() { return option_value(OPT_PONDER) != 0; }
static bool chess960() { return option_value(OPT_CHESS960) != 0; }

const uci_front_end_t standard_front_end = {
    .id_name = "id name Quorvin " QUORVIN_VERSION,
    .commands = standard_commands,
    .command_count = static_cast<int>(std::size(standard_commands)),
    .options = standard_options,
    .option_count = static_cast<int>(std::size(standard_options)),
    .go = go_standard,
    .setoption = setoption_standard,
    // Logs only on request: bots start many instances in one folder.
    .log_name = nullptr,
    .tells_host = true,
    // Prints nothing that is not UCI ("d" shows the board).
    .prints_position = false,
    .defaults_on_uci = false,
    .start = start_standard,
    .ponder_reply = ponder_reply,
    .chess960 = chess960,
    .read_fen = read_checked_fen,
};
