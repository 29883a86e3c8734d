// The UCI conversation: one command per line from standard input, replies on standard
// output, a log of everything received in "output.txt". A "go" runs the whole search
// inside the loop; the search's stop test hands waiting lines back to uci_read_line,
// so some commands run nested inside the search (see run_command).
#include "uci.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

#include "hash.h"
#include "movegen.h"
#include "search.h"
#include "threads.h"
#include "tools.h"

position_t* game_position = nullptr;
int uci_running = 0;
std::FILE* log_file = nullptr;

// Lines are handed out in pieces of at most LINE_SIZE - 1 characters, as fgets with a
// buffer of LINE_SIZE would. The size holds "position startpos moves" with the longest
// game the key history accepts, so no game the engine can play is ever cut.
constexpr int LINE_SIZE = 32768;
constexpr int HASH_MAX_MB = 2048;
constexpr int HASH_STANDARD_MAX_MB = 65536;
constexpr int HASH_DEFAULT_MB = 256;
// What the host's side of the clock is assumed to lose per move (its lag, our reading).
constexpr int DEFAULT_MOVE_OVERHEAD_MS = 10;

// Bytes taken from descriptor 0 and not yet handed out are [input_start, input_end).
// The search's poll looks here first: several lines often arrive in one read.
static char input[2 * LINE_SIZE];
static int input_start = 0;
static int input_end = 0;
static int input_closed = 0;

// A command read during a search that must wait until the search has returned.
constexpr int HELD_NONE = 0;
constexpr int HELD_LINE = 1;
constexpr int HELD_END = 2;
static int held_kind = HELD_NONE;
static char held_line[LINE_SIZE];

// Set while uci_go is inside start_search: commands then run on the search's stack.
static int in_search = 0;
// Set when this search was told to end (stop, quit, end of input, or a held command).
static int stop_requested = 0;
// Set by uci_loop: searches then read standard input as they run. Commands handed in by
// other callers (the fuzz target) leave it alone.
static int poll_standard_input = 0;

// Parsed and checked here first, so a refused command leaves the game as it was.
static position_t scratch_position;
// The game as the running search started from it: the search makes its moves on
// game_position itself.
static position_t searched_position;

void log_line(const char* message)
{
    if (!log_file) return;
    std::fprintf(log_file, "%d: %s\n", static_cast<int>(getpid()), message);
    std::fflush(log_file);
}

char* trim(char* text)
{
    while (*text && std::isspace(static_cast<unsigned char>(*text))) text++;
    char* end = text + std::strlen(text);
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1]))) end--;
    *end = '\0';
    return text;
}

// Copies the next word at *cursor into word (cut to LINE_SIZE - 1 characters) and moves
// the cursor past it; 0 when only white space is left.
static int next_word(const char** cursor, char* word)
{
    const char* c = *cursor;
    while (*c && std::isspace(static_cast<unsigned char>(*c))) c++;
    if (!*c) {
        *cursor = c;
        return 0;
    }
    int length = 0;
    while (*c && !std::isspace(static_cast<unsigned char>(*c))) {
        if (length < LINE_SIZE - 1) word[length++] = *c;
        c++;
    }
    word[length] = '\0';
    *cursor = c;
    return 1;
}

// atoi's reading, but values beyond the int32 range are clamped instead of undefined.
static int read_int(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Length of the first piece waiting in the input buffer, 0 when none is complete yet.
static int waiting_piece_length()
{
    const int count = input_end - input_start;
    const int limit = count < LINE_SIZE - 1 ? count : LINE_SIZE - 1;
    const void* newline = std::memchr(input + input_start, '\n', static_cast<size_t>(limit));
    if (newline) return static_cast<int>(static_cast<const char*>(newline) - (input + input_start)) + 1;
    if (count >= LINE_SIZE - 1) return LINE_SIZE - 1;
    if (input_closed) return count;
    return 0;
}

// One read(2) into the buffer's free end; called only while no piece is complete, so at
// least LINE_SIZE bytes are free after the move to the front.
static void fill_input()
{
    const int count = input_end - input_start;
    if (input_start > 0) {
        std::memmove(input, input + input_start, static_cast<size_t>(count));
        input_start = 0;
        input_end = count;
    }
    for (;;) {
        const ssize_t got = read(0, input + input_end, sizeof(input) - static_cast<size_t>(input_end));
        if (got > 0) {
            input_end += static_cast<int>(got);
            return;
        }
        // The search's clock signal may land during a read.
        if (got < 0 && errno == EINTR) continue;
        input_closed = 1;
        return;
    }
}

int uci_input_waiting()
{
    // Once a command waits for the search to return, or the search is unwinding after a
    // stop, the rest of the input stays where it is, in order, for the loop.
    if (held_kind != HELD_NONE) return 0;
    if (in_search && !search_limits.searching) return 0;
    if (waiting_piece_length() > 0 || input_closed) return 1;

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    timeval no_wait = {0, 0};
    const int ready = select(1, &readable, nullptr, nullptr, &no_wait);
    if (ready == -1 || ready == 0) return 0;
    // Take what has arrived now, so that the search never blocks on half a line.
    fill_input();
    return waiting_piece_length() > 0 || input_closed;
}

// The search's input hook: a waiting line runs now, on the search's stack.
static void poll_input()
{
    if (uci_input_waiting()) uci_read_line();
}

void uci_read_line()
{
    log_line("Getting input..");
    int length;
    while ((length = waiting_piece_length()) == 0 && !input_closed) fill_input();
    if (length == 0) {
        log_line("fgets returned 0..");
        if (in_search) {
            uci_stop();
            held_kind = HELD_END;
        } else {
            uci_quit();
        }
        return;
    }
    char line[LINE_SIZE];
    std::memcpy(line, input + input_start, static_cast<size_t>(length));
    line[length] = '\0';
    input_start += length;
    uci_command(trim(line));
}

static int starts_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// The arguments of a command read by its beginning: the text after the one character
// that follows the word, or the empty text.
static char* arguments(char* rest) { return *rest ? rest + 1 : rest; }

// ---------------------------------------------------------------------------------
// Settings of the standard front end, as its options left them.

struct settings_t {
    int ponder;
    int multipv;
    int move_overhead;
    // Set during a search, applied once it has returned (-1 / 0: nothing waits).
    int pending_hash_mb;
    int pending_clear;
    int pending_threads;
    // UCI_Chess960: castling as the king taking its own rook, in and out.
    int chess960;
};
static settings_t settings = {0, 1, DEFAULT_MOVE_OVERHEAD_MS, -1, 0, 0, 0};

static uci_flavour_t flavour = UCI_CLASSIC;

static void info_string(const char* text)
{
    log_line(text);
    if (flavour != UCI_STANDARD) return;
    std::printf("info string %s\n", text);
    std::fflush(stdout);
}

// The largest table the machine can surely give: three quarters of its memory.
static std::int64_t memory_cap_mb()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return HASH_STANDARD_MAX_MB;
    return static_cast<std::int64_t>(pages) / 1024 * page_size / 1024 * 3 / 4;
}

static std::int64_t table_mb() { return hash_mask ? (static_cast<std::int64_t>(hash_mask) + 1) * static_cast<std::int64_t>(sizeof(hash_entry_t)) >> 20 : 0; }

// A size the machine cannot give falls back to the largest that it can, and says so.
static void set_hash_standard(int megabytes)
{
    if (in_search) {
        settings.pending_hash_mb = megabytes;
        return;
    }
    std::int64_t size = std::min<std::int64_t>(megabytes, memory_cap_mb());
    if (size < 1) size = 1;
    resize_hash_table(size);
    while (hash_mask == 0 && size > 1) resize_hash_table(size /= 2);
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
    if (in_search)
        settings.pending_threads = threads;
    else
        set_helper_threads(threads - 1);
}
static void set_ponder(int on) { settings.ponder = on; }
static void set_multipv(int lines) { settings.multipv = lines; }
static void set_move_overhead(int ms) { settings.move_overhead = ms; }
static void set_chess960(int on) { settings.chess960 = on; }

static void clear_hash(int)
{
    if (in_search)
        settings.pending_clear = 1;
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

// What a search left waiting: option changes that had to wait for it.
static void apply_pending_settings()
{
    if (settings.pending_hash_mb >= 0) {
        const int megabytes = settings.pending_hash_mb;
        settings.pending_hash_mb = -1;
        set_hash_standard(megabytes);
    }
    if (settings.pending_clear) {
        settings.pending_clear = 0;
        clear_hash_tables();
    }
    if (settings.pending_threads > 0) {
        set_helper_threads(settings.pending_threads - 1);
        settings.pending_threads = 0;
    }
}

// ---------------------------------------------------------------------------------
// Options: each declared once, with what setting it does. The classic "uci" reply lists
// them and then applies every default.

enum option_type_t { OPTION_SPIN, OPTION_CHECK, OPTION_BUTTON, OPTION_STRING };

struct uci_option_t {
    const char* name;
    option_type_t type;
    int default_value, min, max;
    void (*apply)(int value);                 // spin, check (0 or 1), button
    void (*apply_text)(const char* value);    // string
};

static const uci_option_t classic_options[] = {
    {"Hash", OPTION_SPIN, HASH_DEFAULT_MB, 1, HASH_MAX_MB, uci_set_hash, nullptr},
};

static const uci_option_t standard_options[] = {
    {"Hash", OPTION_SPIN, HASH_DEFAULT_MB, 1, HASH_STANDARD_MAX_MB, set_hash_standard, nullptr},
    {"Threads", OPTION_SPIN, 1, 1, MAX_THREADS, set_threads, nullptr},
    {"Ponder", OPTION_CHECK, 0, 0, 1, set_ponder, nullptr},
    {"MultiPV", OPTION_SPIN, 1, 1, MAX_MULTIPV, set_multipv, nullptr},
    {"Move Overhead", OPTION_SPIN, DEFAULT_MOVE_OVERHEAD_MS, 0, 5000, set_move_overhead, nullptr},
    {"Clear Hash", OPTION_BUTTON, 0, 0, 0, clear_hash, nullptr},
    {"Debug Log File", OPTION_STRING, 0, 0, 0, nullptr, set_debug_log_file},
    {"UCI_Chess960", OPTION_CHECK, 0, 0, 1, set_chess960, nullptr},
};

struct option_table_t {
    const uci_option_t* rows;
    int count;
};

static option_table_t option_table()
{
    if (flavour == UCI_STANDARD) return {standard_options, static_cast<int>(std::size(standard_options))};
    return {classic_options, static_cast<int>(std::size(classic_options))};
}

static void print_options()
{
    const option_table_t table = option_table();
    for (int i = 0; i < table.count; i++) {
        const uci_option_t& o = table.rows[i];
        switch (o.type) {
        case OPTION_SPIN: std::printf("option name %s type spin default %d min %d max %d\n", o.name, o.default_value, o.min, o.max); break;
        case OPTION_CHECK: std::printf("option name %s type check default %s\n", o.name, o.default_value ? "true" : "false"); break;
        case OPTION_BUTTON: std::printf("option name %s type button\n", o.name); break;
        case OPTION_STRING: std::printf("option name %s type string default <empty>\n", o.name); break;
        }
    }
}

// Classic: "setoption name <Name> value <n>", the name matched exactly.
static void setoption_classic(char* rest)
{
    char expected[64];
    for (const uci_option_t& option : classic_options) {
        const int length = std::snprintf(expected, sizeof(expected), " name %s value ", option.name);
        if (starts_with(rest, expected)) {
            option.apply(read_int(rest + length));
            return;
        }
    }
}

static bool same_words(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// A whole decimal number, possibly signed, clamped to the int range; false when the text
// is anything else.
static bool parse_number(const char* text, int* value)
{
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *value = number > INT_MAX || (errno == ERANGE && number > 0) ? INT_MAX : number < INT_MIN || errno == ERANGE ? INT_MIN : static_cast<int>(number);
    return true;
}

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
    for (const uci_option_t& o : standard_options) {
        if (!same_words(name, o.name)) continue;
        int number = 0;
        switch (o.type) {
        case OPTION_BUTTON: o.apply(0); return;
        case OPTION_STRING: o.apply_text(value); return;
        case OPTION_CHECK:
            if (has_value && (same_words(value, "true") || same_words(value, "false"))) {
                o.apply(same_words(value, "true") ? 1 : 0);
                return;
            }
            std::snprintf(text, sizeof(text), "setoption refused: %s takes true or false, not '%.100s'", o.name, value);
            info_string(text);
            return;
        case OPTION_SPIN:
            if (has_value && parse_number(value, &number)) {
                o.apply(std::clamp(number, o.min, o.max));
                return;
            }
            std::snprintf(text, sizeof(text), "setoption refused: %s takes a number from %d to %d, not '%.100s'", o.name, o.min, o.max, value);
            info_string(text);
            return;
        }
    }
    std::snprintf(text, sizeof(text), "setoption refused: no option named '%.100s'", name);
    info_string(text);
}

static void run_setoption(char* rest)
{
    if (flavour == UCI_STANDARD)
        setoption_standard(rest);
    else
        setoption_classic(rest);
}

// ---------------------------------------------------------------------------------
// Commands

static void run_quit(char*) { uci_quit(); }
static void run_stop(char*) { uci_stop(); }

static void run_isready(char*)
{
    std::puts("readyok");
    std::fflush(stdout);
}

static void run_ucinewgame(char*)
{
    uci_stop();
    clear_hash_tables();
}

static void run_go(char* rest) { uci_go(arguments(rest)); }

static void run_position(char* rest)
{
    uci_stop();
    uci_position(arguments(rest));
}

static void run_uci(char*)
{
    if (flavour == UCI_STANDARD)
        std::puts("id name Quorvin " QUORVIN_VERSION);
    else
        std::puts("id name Quorvin");
    std::puts("id author Orlund");
    print_options();
    // The classic front end sizes its table here; the standard one keeps what was set.
    if (flavour == UCI_CLASSIC)
        for (const uci_option_t& option : classic_options) option.apply(option.default_value);
    std::puts("uciok");
    std::fflush(stdout);
}

// From now on the go's clock applies, counted from its start: a search past its budget
// answers at once.
static void run_ponderhit(char*)
{
    search_limits.pondering = 0;
    if (in_search && search_limits.searching && search_limits.soft_ms > 0 && search_elapsed_ms() >= search_limits.soft_ms) uci_stop();
}

static void run_display(char*)
{
    if (!game_position) return;
    const position_t* shown = in_search ? &searched_position : game_position;
    print_board(shown);
    char fen[128];
    position_to_fen(shown, fen, settings.chess960 != 0);
    std::printf("Fen: %s\n", fen);
    std::fflush(stdout);
}

// WHOLE_LINE: the line is the word; LINE_START: the line begins with it; FIRST_WORD: the
// line's first word is the word.
enum match_t { WHOLE_LINE, LINE_START, FIRST_WORD };

struct uci_command_t {
    const char* word;
    match_t match;
    // Would rewrite or release the searched position, or start a second search: during a
    // search it stops it and runs once the search has returned.
    bool waits_for_search;
    void (*run)(char* rest); // the text right after the word
};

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

static const uci_command_t standard_commands[] = {
    {"uci", FIRST_WORD, false, run_uci},
    {"isready", FIRST_WORD, false, run_isready},
    {"setoption", FIRST_WORD, false, run_setoption},
    {"ucinewgame", FIRST_WORD, true, run_ucinewgame},
    {"position", FIRST_WORD, true, run_position},
    {"go", FIRST_WORD, true, run_go},
    {"stop", FIRST_WORD, false, run_stop},
    {"ponderhit", FIRST_WORD, false, run_ponderhit},
    {"quit", FIRST_WORD, true, run_quit},
    {"d", FIRST_WORD, false, run_display},
};

static bool command_matches(const uci_command_t& command, const char* line)
{
    const size_t length = std::strlen(command.word);
    switch (command.match) {
    case WHOLE_LINE: return std::strcmp(line, command.word) == 0;
    case LINE_START: return std::strncmp(line, command.word, length) == 0;
    case FIRST_WORD: return std::strncmp(line, command.word, length) == 0 && (line[length] == '\0' || std::isspace(static_cast<unsigned char>(line[length])));
    }
    return false;
}

static const uci_command_t* find_command(const char* line)
{
    const uci_command_t* rows = flavour == UCI_STANDARD ? standard_commands : classic_commands;
    const size_t count = flavour == UCI_STANDARD ? std::size(standard_commands) : std::size(classic_commands);
    for (size_t i = 0; i < count; i++)
        if (command_matches(rows[i], line)) return &rows[i];
    return nullptr;
}

static void run_command(char* line)
{
    const uci_command_t* command = find_command(line);
    if (!command) return;
    if (in_search && command->waits_for_search) {
        uci_stop();
        std::snprintf(held_line, sizeof(held_line), "%s", line);
        held_kind = HELD_LINE;
        return;
    }
    command->run(line + std::strlen(command->word));
}

void uci_command(char* line)
{
    log_line(line);
    run_command(line);
}

// Carries out what was held back during the search that has just returned; a held "go"
// searches again and may hold back the next command in turn.
static void run_held_back()
{
    static char line[LINE_SIZE];
    while (uci_running && held_kind != HELD_NONE) {
        const int kind = held_kind;
        held_kind = HELD_NONE;
        if (kind == HELD_END) {
            uci_quit();
            return;
        }
        std::memcpy(line, held_line, sizeof(line));
        run_command(line);
    }
}

void uci_loop(uci_flavour_t front_end)
{
    flavour = front_end;
    // The standard front end logs only on request: bots start many instances in one folder.
    log_file = flavour == UCI_CLASSIC ? std::fopen("output.txt", "w") : nullptr;
    game_position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!game_position) {
        std::fprintf(stderr, "Out of memory: cannot allocate a position.\n");
        if (log_file) std::fclose(log_file);
        log_file = nullptr;
        return;
    }
    // A "go" before any "position" searches the initial position.
    parse_fen(game_position, START_FEN);
    if (flavour == UCI_STANDARD) set_hash_standard(HASH_DEFAULT_MB);
    uci_running = 1;
    poll_standard_input = 1;
    while (uci_running) {
        uci_read_line();
        run_held_back();
    }
}

// The classic log has the reason and the move as two entries; the standard front end
// tells the host in one line.
static void refuse_move(const char* reason, const char* word)
{
    if (flavour == UCI_CLASSIC) {
        log_line(reason);
        log_line(word);
        return;
    }
    char text[256];
    std::snprintf(text, sizeof(text), "%s %.100s", reason, word);
    info_string(text);
}

// Move text is accepted only when it names a legal move exactly: the generated word
// must equal the word read from the text, promotion letter included.
static move_t legal_move_from_text(position_t* position, const char* text)
{
    const size_t length = std::strlen(text);
    if (length != 4 && length != 5) return 0;
    const move_t move = parse_move(text, position, settings.chess960 != 0);
    return move ? legal_move_matching(position, move) : 0;
}

void uci_position(char* text)
{
    if (!game_position) return;
    static char word[LINE_SIZE];
    static char fen[LINE_SIZE];
    char message[128];
    position_t* position = &scratch_position;
    const char* cursor = text;

    if (!next_word(&cursor, word)) word[0] = '\0';
    if (std::strcmp(word, "startpos") == 0) {
        parse_fen(position, START_FEN);
    } else if (std::strcmp(word, "fen") == 0) {
        // The fields are joined again with single blanks, which the FEN reader counts on.
        int length = 0;
        for (int field = 0; field < 6; field++) {
            const char* before = cursor;
            if (!next_word(&cursor, word) || std::strcmp(word, "moves") == 0) {
                cursor = before;
                break;
            }
            length += std::snprintf(fen + length, sizeof(fen) - static_cast<size_t>(length), "%s%s", field ? " " : "", word);
            if (length >= LINE_SIZE - 1) break;
        }
        fen[length < LINE_SIZE ? length : LINE_SIZE - 1] = '\0';
        // The standard front end reads castling as GUIs write it for any array (X-FEN,
        // Shredder-FEN) and refuses a right the board cannot back, saying why.
        char reason[128];
        if (flavour == UCI_CLASSIC) {
            parse_fen(position, fen);
        } else if (!parse_fen_checked(position, fen, reason, sizeof(reason))) {
            char refusal[192];
            std::snprintf(refusal, sizeof(refusal), "Position refused: %s", reason);
            info_string(refusal);
            return;
        }
    } else {
        info_string("Position refused: it must start with startpos or fen.");
        return;
    }

    if (next_word(&cursor, word) && std::strcmp(word, "moves") == 0) {
        while (next_word(&cursor, word)) {
            if (position->history_count >= MAX_GAME_PLIES) {
                refuse_move("Move refused, the game is longer than the engine can hold:", word);
                break;
            }
            const move_t move = legal_move_from_text(position, word);
            if (!move) {
                std::snprintf(message, sizeof(message), "Move refused, not legal after %d moves:", position->history_count);
                refuse_move(message, word);
                break;
            }
            make_move(position, move, 0);
        }
    }
    std::memcpy(game_position, position, sizeof(position_t));
    // The standard front end prints nothing that is not UCI ("d" shows the board).
    if (flavour == UCI_CLASSIC) {
        print_board(game_position);
        std::fflush(stdout);
    }
}

static bool is_go_keyword(const char* word)
{
    static const char* const keywords[] = {"wtime", "btime", "winc", "binc", "movestogo", "movetime", "depth",
                                           "nodes", "mate", "infinite", "ponder", "searchmoves"};
    for (const char* keyword : keywords)
        if (std::strcmp(word, keyword) == 0) return true;
    return false;
}

// The standard go: every limit UCI names, in any order; searchmoves takes the legal
// moves that follow it up to the next keyword. Returns whether the search is infinite.
static bool go_standard(char* text)
{
    static char word[LINE_SIZE];
    static move_t searchmoves[MAX_MOVES];
    search_request_t request{};
    request.multipv = settings.multipv;
    request.move_overhead = settings.move_overhead;
    request.chess960 = settings.chess960 != 0;
    request.searchmoves = searchmoves;
    request.poll = poll_standard_input ? poll_input : nullptr;
    const bool black = game_position->side == BLACK;
    const char* cursor = text;
    bool have_word = next_word(&cursor, word);
    while (have_word) {
        std::int32_t* value = nullptr;
        if (std::strcmp(word, "wtime") == 0 || std::strcmp(word, "btime") == 0) {
            value = word[0] == 'w' ? &request.wtime : &request.btime;
            if ((word[0] == 'b') == black) request.clock_given = true;
        } else if (std::strcmp(word, "winc") == 0) value = &request.winc;
        else if (std::strcmp(word, "binc") == 0) value = &request.binc;
        else if (std::strcmp(word, "movestogo") == 0) value = &request.movestogo;
        else if (std::strcmp(word, "movetime") == 0) value = &request.movetime;
        else if (std::strcmp(word, "depth") == 0) value = &request.depth;
        else if (std::strcmp(word, "mate") == 0) value = &request.mate;
        else if (std::strcmp(word, "infinite") == 0) request.infinite = true;
        else if (std::strcmp(word, "ponder") == 0) request.ponder = true;
        else if (std::strcmp(word, "nodes") == 0) {
            if ((have_word = next_word(&cursor, word))) {
                const long long nodes = std::strtoll(word, nullptr, 10);
                request.nodes = nodes > 0 ? static_cast<std::uint64_t>(nodes) : 0;
                have_word = next_word(&cursor, word);
            }
            continue;
        } else if (std::strcmp(word, "searchmoves") == 0) {
            // Words that are no legal move are passed over; a keyword ends the list.
            while ((have_word = next_word(&cursor, word))) {
                const move_t move = legal_move_from_text(game_position, word);
                if (is_go_keyword(word)) break;
                if (move && request.searchmove_count < MAX_MOVES) searchmoves[request.searchmove_count++] = move;
            }
            continue;
        }
        if (value) {
            if (!(have_word = next_word(&cursor, word))) break;
            *value = read_int(word);
        }
        have_word = next_word(&cursor, word);
    }
    run_search(game_position, &request);
    return request.infinite;
}

// The calling thread's input is read between checks of the stop flag; every counting
// thread stops once it is cleared.
static std::thread::id counting_thread;
static bool perft_stop_asked()
{
    static int countdown = 0;
    if (std::this_thread::get_id() == counting_thread && --countdown <= 0) {
        countdown = 64;
        poll_input();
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
    counting_thread = std::this_thread::get_id();
    perft_interrupted = poll_standard_input ? perft_stop_asked : nullptr;
    search_limits.searching = 1;
    const int count = parallel_divide(game_position, depth, moves, counts);
    const bool stopped = !search_limits.searching;
    search_limits.searching = 0;
    perft_interrupted = nullptr;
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
        move_to_string(moves[i], move_text, settings.chess960 != 0);
        std::printf("%s: %llu\n", move_text, static_cast<unsigned long long>(counts[i]));
        total += counts[i];
    }
    std::printf("\nNodes searched: %llu\n", static_cast<unsigned long long>(total));
    std::fflush(stdout);
}

void uci_go(char* text)
{
    if (!game_position) return;
    if (flavour == UCI_STANDARD) {
        std::memcpy(&searched_position, game_position, sizeof(position_t));
        in_search = 1;
        stop_requested = 0;
        if (std::strncmp(text, "perft", 5) == 0 && (text[5] == ' ' || text[5] == '\0')) {
            go_perft(trim(text + 5));
            in_search = 0;
        } else {
            const bool infinite = go_standard(text);
            // A ponder or infinite search that ended by itself answers only when the
            // host says so: stop, ponderhit, or a command that ends the search.
            while (poll_standard_input && !stop_requested && (search_limits.pondering || infinite)) uci_read_line();
            in_search = 0;
            uci_bestmove();
        }
        apply_pending_settings();
        return;
    }
    static char word[LINE_SIZE];
    int wtime = 0, btime = 0, depth = 0, nodes = 0, movetime = 0, ponder = 0, infinite = 0;
    const char* cursor = text;
    while (next_word(&cursor, word)) {
        int* value = nullptr;
        if (std::strcmp(word, "wtime") == 0) value = &wtime;
        else if (std::strcmp(word, "btime") == 0) value = &btime;
        else if (std::strcmp(word, "depth") == 0) value = &depth;
        else if (std::strcmp(word, "nodes") == 0) value = &nodes;
        else if (std::strcmp(word, "movetime") == 0) value = &movetime;
        else if (std::strcmp(word, "ponder") == 0) ponder = 1;
        else if (std::strcmp(word, "infinite") == 0) infinite = 1;
        if (value) *value = next_word(&cursor, word) ? read_int(word) : 0;
    }
    in_search = 1;
    stop_requested = 0;
    start_search(game_position, wtime, btime, ponder, depth, static_cast<std::uint64_t>(static_cast<std::int64_t>(nodes)),
                 infinite, 1, movetime, poll_standard_input ? poll_input : nullptr);
    // An infinite search that ended by itself (a mate, the depth limit) answers only when
    // told to stop; commands meanwhile run as they would during the search.
    while (poll_standard_input && infinite && !stop_requested) uci_read_line();
    in_search = 0;
    uci_bestmove();
}

void uci_bestmove()
{
    char text[8] = "0000";
    move_t best = search_state.root_pv[0];
    // An interrupted search may leave no move, and the host must never get an illegal
    // one: then the first legal move is played. "0000" only when there is none.
    if (game_position) {
        if (!best || legal_move_matching(game_position, best) != best) {
            if (best) log_line("Best move of the search is not legal here.");
            best = legal_move_matching(game_position, 0);
        }
        if (best) move_to_string(best, text, settings.chess960 != 0);
    }
    log_line("giving out best move:");
    log_line(text);
    // With Ponder on, the reply the line expects, when it is legal.
    const move_t reply = flavour == UCI_STANDARD && settings.ponder && game_position && best == search_state.root_pv[0] && best
                             ? ponder_move(game_position)
                             : 0;
    if (reply) {
        char reply_text[8];
        move_to_string(reply, reply_text, settings.chess960 != 0);
        std::printf("bestmove %s ponder %s\n", text, reply_text);
    } else {
        std::printf("bestmove %s\n", text);
    }
    std::fflush(stdout);
}

void uci_stop()
{
    if (in_search) stop_requested = 1;
    if (search_limits.searching) {
        log_line("Halting search.");
        search_limits.searching = 0;
    }
}

void uci_set_hash(int megabytes)
{
    // Outside the advertised range: larger sizes get the maximum, sizes below 1 no table.
    if (megabytes > HASH_MAX_MB) megabytes = HASH_MAX_MB;
    if (megabytes < 0) megabytes = 0;
    log_line("Setting hash table size..");
    resize_hash_table(megabytes);
}

void uci_quit()
{
    set_helper_threads(0);
    std::free(game_position);
    game_position = nullptr;
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
    uci_running = 0;
}
