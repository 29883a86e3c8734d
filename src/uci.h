// The UCI conversation both front ends share: the loop, the dispatch by command table,
// the game position and its "position" command, the search's input hook and the
// bestmove. What differs (commands, options, go, setoption, logging, what "position"
// prints) comes from the front-end record its program's main passes in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "board.h"
#include "search_types.h"

extern position_t* game_position;
extern int uci_running;
extern std::FILE* log_file;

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

enum option_type_t { OPTION_SPIN, OPTION_CHECK, OPTION_BUTTON, OPTION_STRING, OPTION_COMBO };

// An option, declared once: its row keeps its value as last set (spin, check, and for a
// combo the index of its choice among `choices`, `max` + 1 of them), and its apply
// function, when it has one, does what setting it does.
struct uci_option_t {
    const char* name;
    option_type_t type;
    int default_value, min, max;
    void (*apply)(int value);                 // spin, check (0 or 1), button
    void (*apply_text)(const char* value);    // string
    int value;
    const char* const* choices = nullptr;     // combo
};

// Sets the row's value and applies it.
void set_option(uci_option_t* option, int value);

// One front end: what it answers to and how.
struct uci_front_end_t {
    const char* id_name;                      // the "id name" reply
    const uci_command_t* commands;
    int command_count;
    uci_option_t* options;
    int option_count;
    void (*go)(char* text);                   // the text after "go "
    void (*setoption)(char* rest);            // the text after "setoption"
    const char* log_name;                     // the log from the start, or none (null)
    bool tells_host;                          // messages also go to the host as "info string"
    bool prints_position;                     // "position" prints the board it set up
    bool defaults_on_uci;                     // "uci" applies every option's default
    void (*start)();                          // once, as the loop starts; may be null
    bool (*ponder_reply)();                   // bestmove names a ponder move; may be null
    // Castling read and written as the king taking its own rook (UCI_Chess960); may be null.
    bool (*chess960)();
    // How "position fen" reads its FEN: false refuses it, with the reason for the host.
    bool (*read_fen)(const char* text, position_t* position, std::string* reason);
};

// Castling text as the front end's UCI_Chess960 says.
bool uci_chess960();

// The front end uci_command and the loop use: the loop sets it; callers that hand in
// commands themselves (the fuzz target) set it first.
void uci_set_front_end(const uci_front_end_t* front_end);
void uci_loop(const uci_front_end_t* front_end);
void uci_read_line();
// True when a line is already buffered or standard input is readable now.
int uci_input_waiting();
void uci_command(char* line);
void uci_position(char* text);
void uci_go(char* text);
// "bestmove" of a search that has returned: its best move, and its ponder move when the
// front end names one.
void uci_bestmove(const search_result_t* result);
void uci_stop();
void uci_quit();
void log_line(const char* message);
char* trim(char* text);

// For the front ends: the loop's search and the shared readers.
// A go brackets its search (or count) with these: in between, lines read run on the
// search's stack (the commands that would disturb it wait for it to return), and being
// told to end (stop, quit, end of input, a held command) is remembered.
void uci_search_begins();
void uci_search_ends();
bool uci_searching();
bool uci_stop_was_requested();
// Once a go's search has returned: an infinite or ponder search that ended by itself
// answers only when the host says so (stop, ponderhit, or a command that ends the
// search); meanwhile lines run as they would during the search.
void uci_await_answer(bool infinite);
// The game's fifty-move counter: from the FEN, then counted over the moves played. The
// position record itself keeps none.
int uci_game_halfmove_clock();
// The search's input hook: null unless the loop reads standard input.
void (*uci_search_poll())();
// A message for the host: logged, and with tells_host sent as "info string".
void info_string(const char* text);
// The arguments of a command read by its beginning: the text after the one character
// that follows the word, or the empty text.
char* arguments(char* rest);
int starts_with(const char* line, const char* prefix);
bool same_words(const char* a, const char* b);
// Copies the next word at *cursor into word (LINE_SIZE bytes, cut to fit) and moves
// the cursor past it; 0 when only white space is left.
int next_word(const char** cursor, char* word);
// atoi's reading, but values beyond the int32 range are clamped instead of undefined.
int read_int(const char* text);
// A whole decimal number, possibly signed, clamped to the int range; false when the text
// is anything else.
bool parse_number(const char* text, int* value);
// The legal move the text names exactly, promotion letter included; 0 for none.
move_t legal_move_from_text(position_t* position, const char* text);
void print_options();

// Commands both front ends list.
void run_quit(char*);
void run_stop(char*);
void run_isready(char*);
void run_ucinewgame(char*);
void run_go(char* rest);
void run_position(char* rest);
void run_uci(char*);
void run_setoption(char* rest);
