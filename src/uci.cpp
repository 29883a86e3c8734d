// The UCI conversation: one command per line from standard input, replies on standard
// output. A "go" runs the whole search inside the loop; the search's stop test hands
// waiting lines back to uci_read_line, so some commands run nested inside the search
// (see run_command). The front-end record says which commands, options and replies.
#include "uci.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "hash.h"
#include "movegen.h"
#include "search.h"
#include "threads.h"
#include "uci_input.h"

position_t* game_position = nullptr;
int uci_running = 0;
std::FILE* log_file = nullptr;

static int game_halfmove_clock = 0;
// Set while a go runs its search; set when that search was told to end.
static int uci_in_search = 0;
static int uci_stop_requested = 0;

static const uci_front_end_t* front = nullptr;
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

int next_word(const char** cursor, char* word)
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

int read_int(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int starts_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

char* arguments(char* rest) { return *rest ? rest + 1 : rest; }

bool same_words(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool parse_number(const char* text, int* value)
{
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *value = number > INT_MAX || (errno == ERANGE && number > 0) ? INT_MAX : number < INT_MIN || errno == ERANGE ? INT_MIN : static_cast<int>(number);
    return true;
}

void uci_search_begins()
{
    uci_in_search = 1;
    uci_stop_requested = 0;
}

void uci_search_ends() { uci_in_search = 0; }
bool uci_searching() { return uci_in_search != 0; }
bool uci_stop_was_requested() { return uci_stop_requested != 0; }
int uci_game_halfmove_clock() { return game_halfmove_clock; }

void uci_await_answer(bool infinite)
{
    while (uci_search_poll() && !uci_stop_requested && (infinite || search_limits.pondering)) uci_read_line();
}

void info_string(const char* text)
{
    log_line(text);
    if (!front || !front->tells_host) return;
    std::printf("info string %s\n", text);
    std::fflush(stdout);
}

void set_option(uci_option_t* option, int value)
{
    option->value = value;
    if (option->apply) option->apply(value);
}

void print_options()
{
    for (int i = 0; i < front->option_count; i++) {
        const uci_option_t& o = front->options[i];
        switch (o.type) {
        case OPTION_SPIN: std::printf("option name %s type spin default %d min %d max %d\n", o.name, o.default_value, o.min, o.max); break;
        case OPTION_CHECK: std::printf("option name %s type check default %s\n", o.name, o.default_value ? "true" : "false"); break;
        case OPTION_BUTTON: std::printf("option name %s type button\n", o.name); break;
        case OPTION_STRING: std::printf("option name %s type string default <empty>\n", o.name); break;
        case OPTION_COMBO:
            std::printf("option name %s type combo default %s", o.name, o.choices[o.default_value]);
            for (int k = 0; k <= o.max; k++) std::printf(" var %s", o.choices[k]);
            std::printf("\n");
            break;
        }
    }
}

// ---------------------------------------------------------------------------------
// Input

int uci_input_waiting()
{
    // Once a command waits for the search to return, or the search is unwinding after a
    // stop, the rest of the input stays where it is, in order, for the loop.
    if (held_kind() != HELD_NONE) return 0;
    if (uci_in_search && !search_limits.searching) return 0;
    return input_ready_now();
}

// The search's input hook: a waiting line runs now, on the search's stack.
static void poll_input()
{
    if (uci_input_waiting()) uci_read_line();
}

void (*uci_search_poll())() { return poll_standard_input ? poll_input : nullptr; }

void uci_read_line()
{
    log_line("Getting input..");
    char line[LINE_SIZE];
    if (read_input_piece(line) == 0) {
        log_line("fgets returned 0..");
        if (uci_in_search) {
            uci_stop();
            hold_end();
        } else {
            uci_quit();
        }
        return;
    }
    uci_command(trim(line));
}

// ---------------------------------------------------------------------------------
// Commands both front ends list

void run_quit(char*) { uci_quit(); }
void run_stop(char*) { uci_stop(); }

void run_isready(char*)
{
    std::puts("readyok");
    std::fflush(stdout);
}

void run_ucinewgame(char*)
{
    uci_stop();
    clear_hash_tables();
}

void run_go(char* rest) { uci_go(arguments(rest)); }

void run_position(char* rest)
{
    uci_stop();
    uci_position(arguments(rest));
}

void run_uci(char*)
{
    std::puts(front->id_name);
    std::puts("id author Orlund");
    print_options();
    if (front->defaults_on_uci)
        for (int i = 0; i < front->option_count; i++) set_option(&front->options[i], front->options[i].default_value);
    std::puts("uciok");
    std::fflush(stdout);
}

void run_setoption(char* rest) { front->setoption(rest); }

// ---------------------------------------------------------------------------------
// Dispatch and the loop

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
    for (int i = 0; i < front->command_count; i++)
        if (command_matches(front->commands[i], line)) return &front->commands[i];
    return nullptr;
}

static void run_command(char* line)
{
    const uci_command_t* command = find_command(line);
    if (!command) return;
    if (uci_in_search && command->waits_for_search) {
        uci_stop();
        hold_line(line);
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
    while (uci_running && held_kind() != HELD_NONE) {
        if (take_held(line) == HELD_END) {
            uci_quit();
            return;
        }
        run_command(line);
    }
}

void uci_set_front_end(const uci_front_end_t* front_end) { front = front_end; }

bool uci_chess960() { return front && front->chess960 && front->chess960(); }

void uci_loop(const uci_front_end_t* front_end)
{
    front = front_end;
    log_file = front->log_name ? std::fopen(front->log_name, "w") : nullptr;
    game_position = static_cast<position_t*>(std::calloc(1, sizeof(position_t)));
    if (!game_position) {
        std::fprintf(stderr, "Out of memory: cannot allocate a position.\n");
        if (log_file) std::fclose(log_file);
        log_file = nullptr;
        return;
    }
    // A "go" before any "position" searches the initial position.
    parse_fen(game_position, START_FEN);
    game_halfmove_clock = 0;
    // Every loop starts afresh: the fuzz target runs one conversation after another.
    reset_input();
    uci_in_search = uci_stop_requested = 0;
    if (front->start) front->start();
    uci_running = 1;
    poll_standard_input = 1;
    while (uci_running) {
        uci_read_line();
        run_held_back();
    }
}

// ---------------------------------------------------------------------------------
// Position, go and bestmove

// The classic log has the reason and the move as two entries; a front end that tells
// the host says it in one line.
static void refuse_move(const char* reason, const char* word)
{
    if (!front->tells_host) {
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
move_t legal_move_from_text(position_t* position, const char* text)
{
    const size_t length = std::strlen(text);
    if (length != 4 && length != 5) return 0;
    const move_t move = parse_move(text, position, uci_chess960());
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

    int halfmove_clock = 0;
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
            if (field == 4) halfmove_clock = std::clamp(read_int(word), 0, 1000);
            if (length >= LINE_SIZE - 1) break;
        }
        fen[length < LINE_SIZE ? length : LINE_SIZE - 1] = '\0';
        std::string reason;
        if (!front->read_fen(fen, position, &reason)) {
            info_string(("Position refused: " + reason).c_str());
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
            const bool zeroing = move_captured(move) != NO_PIECE || move_piece(move) == PAWN;
            halfmove_clock = zeroing ? 0 : std::min(halfmove_clock + 1, 1000);
        }
    }
    std::memcpy(game_position, position, sizeof(position_t));
    game_halfmove_clock = halfmove_clock;
    if (front->prints_position) {
        print_board(game_position);
        std::fflush(stdout);
    }
}

void uci_go(char* text)
{
    if (!game_position) return;
    front->go(text);
}

void uci_bestmove(const search_result_t* result)
{
    char text[8] = "0000";
    // An interrupted search may leave no move, and the host must never get an illegal
    // one: then the first move it may play is played. "0000" only when there is none.
    const move_t best = result->best_move;
    if (result->line.moves[0] && best != result->line.moves[0]) log_line("Best move of the search is not legal here.");
    if (best) move_to_string(best, text, uci_chess960());
    log_line("giving out best move:");
    log_line(text);
    // With Ponder on, the reply the line expects, when it is legal.
    const move_t reply = front->ponder_reply && front->ponder_reply() ? result->ponder_move : 0;
    if (reply) {
        char reply_text[8];
        move_to_string(reply, reply_text, uci_chess960());
        std::printf("bestmove %s ponder %s\n", text, reply_text);
    } else {
        std::printf("bestmove %s\n", text);
    }
    std::fflush(stdout);
}

void uci_stop()
{
    if (uci_in_search) uci_stop_requested = 1;
    if (search_limits.searching) {
        log_line("Halting search.");
        search_limits.searching = 0;
    }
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
