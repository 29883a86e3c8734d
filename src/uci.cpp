// The UCI conversation: one command per line from standard input, replies on standard
// output, a log of everything received in "output.txt". A "go" runs the whole search
// inside the loop; the search's stop test hands waiting lines back to uci_read_line,
// so some commands run nested inside the search (see run_command).
#include "uci.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

#include "hash.h"
#include "movegen.h"
#include "search.h"

position_t* game_position = nullptr;
int uci_running = 0;
std::FILE* log_file = nullptr;

// Lines are handed out in pieces of at most LINE_SIZE - 1 characters, as fgets with a
// buffer of LINE_SIZE would. The size holds "position startpos moves" with the longest
// game the key history accepts, so no game the engine can play is ever cut.
constexpr int LINE_SIZE = 32768;
constexpr int HASH_MAX_MB = 2048;
constexpr int HASH_DEFAULT_MB = 256;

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
// Options: each declared once, with what setting it does. The "uci" reply lists them and
// then applies every default.

enum option_type_t { OPTION_SPIN };

struct uci_option_t {
    const char* name;
    option_type_t type;
    int default_value, min, max;
    void (*apply)(int value);
};

static const uci_option_t options[] = {
    {"Hash", OPTION_SPIN, HASH_DEFAULT_MB, 1, HASH_MAX_MB, uci_set_hash},
};

static void print_options()
{
    for (const uci_option_t& option : options)
        std::printf("option name %s type spin default %d min %d max %d\n", option.name, option.default_value, option.min, option.max);
}

// "setoption name <Name> value <n>", the name matched exactly.
static void run_setoption(char* rest)
{
    char expected[64];
    for (const uci_option_t& option : options) {
        const int length = std::snprintf(expected, sizeof(expected), " name %s value ", option.name);
        if (starts_with(rest, expected)) {
            option.apply(read_int(rest + length));
            return;
        }
    }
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
    std::puts("id name Quorvin");
    std::puts("id author Orlund");
    print_options();
    for (const uci_option_t& option : options) option.apply(option.default_value);
    std::puts("uciok");
    std::fflush(stdout);
}

enum match_t { WHOLE_LINE, LINE_START };

struct uci_command_t {
    const char* word;
    match_t match;
    // Would rewrite or release the searched position, or start a second search: during a
    // search it stops it and runs once the search has returned.
    bool waits_for_search;
    void (*run)(char* rest); // the text right after the word
};

static const uci_command_t commands[] = {
    {"quit", WHOLE_LINE, true, run_quit},
    {"stop", WHOLE_LINE, false, run_stop},
    {"isready", WHOLE_LINE, false, run_isready},
    {"setoption", LINE_START, false, run_setoption},
    {"ucinewgame", WHOLE_LINE, false, run_ucinewgame},
    {"go", LINE_START, true, run_go},
    {"position", LINE_START, true, run_position},
    {"uci", WHOLE_LINE, false, run_uci},
};

static const uci_command_t* find_command(const char* line)
{
    for (const uci_command_t& command : commands) {
        const bool matches = command.match == WHOLE_LINE ? std::strcmp(line, command.word) == 0 : starts_with(line, command.word);
        if (matches) return &command;
    }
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

void uci_loop()
{
    log_file = std::fopen("output.txt", "w");
    game_position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!game_position) {
        std::fprintf(stderr, "Out of memory: cannot allocate a position.\n");
        if (log_file) std::fclose(log_file);
        log_file = nullptr;
        return;
    }
    // A "go" before any "position" searches the initial position.
    parse_fen(game_position, START_FEN);
    uci_running = 1;
    poll_standard_input = 1;
    while (uci_running) {
        uci_read_line();
        run_held_back();
    }
}

// Move text is accepted only when it names a legal move exactly: the generated word
// must equal the word read from the text, promotion letter included.
static move_t legal_move_from_text(position_t* position, const char* text)
{
    const size_t length = std::strlen(text);
    if (length != 4 && length != 5) return 0;
    const move_t move = parse_move(text, position);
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
        parse_fen(position, fen);
    } else {
        log_line("Position refused: it must start with startpos or fen.");
        return;
    }

    if (next_word(&cursor, word) && std::strcmp(word, "moves") == 0) {
        while (next_word(&cursor, word)) {
            if (position->history_count >= MAX_GAME_PLIES) {
                log_line("Move refused, the game is longer than the engine can hold:");
                log_line(word);
                break;
            }
            const move_t move = legal_move_from_text(position, word);
            if (!move) {
                std::snprintf(message, sizeof(message), "Move refused, not legal after %d moves:", position->history_count);
                log_line(message);
                log_line(word);
                break;
            }
            make_move(position, move, 0);
        }
    }
    std::memcpy(game_position, position, sizeof(position_t));
    print_board(game_position);
    std::fflush(stdout);
}

void uci_go(char* text)
{
    if (!game_position) return;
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
        if (best) move_to_string(best, text);
    }
    log_line("giving out best move:");
    log_line(text);
    std::printf("bestmove %s\n", text);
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
    std::free(game_position);
    game_position = nullptr;
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
    uci_running = 0;
}
