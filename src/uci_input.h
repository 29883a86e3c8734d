// The UCI input layer: standard input read in pieces into one buffer, a poll that never
// blocks, and the one command held back while a search unwinds. It knows nothing of the
// commands themselves.
#pragma once

// Lines are handed out in pieces of at most LINE_SIZE - 1 characters, as fgets with a
// buffer of LINE_SIZE would. The size holds "position startpos moves" with the longest
// game the key history accepts, so no game the engine can play is ever cut.
constexpr int LINE_SIZE = 32768;

// The standard front end's reading, from now on: a lone CR ends a line too (a CR LF pair
// is one line end), and a line too long for one piece is refused whole: `refuse` is told
// once and its bytes are dropped up to its line end, so that no part of it runs as a
// command.
void read_whole_lines(void (*refuse)(const char* message));

// Copies the next piece into `line` (LINE_SIZE bytes) and returns its length, waiting
// for it; 0 once the input has ended and nothing is left.
int read_input_piece(char* line);
// True when a piece is already buffered, the input has ended, or standard input is
// readable now (what arrived is then taken into the buffer).
bool input_ready_now();

// Forgets what was read and held and returns to the classic reading: each loop starts
// on fresh input (the fuzz target runs one conversation after another in one process).
void reset_input();

// What a search held back until it has returned: a command line, or the end of input.
enum held_kind_t { HELD_NONE = 0, HELD_LINE = 1, HELD_END = 2 };
void hold_line(const char* line);
void hold_end();
held_kind_t held_kind();
// Takes what is held (a line into `line`, LINE_SIZE bytes) and holds nothing after.
held_kind_t take_held(char* line);
