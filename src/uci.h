// The UCI conversation: reads commands line by line, keeps the game position, runs
// searches and reports their best move, and logs everything to "output.txt".
#pragma once

#include <cstdio>

#include "board.h"

extern position_t* game_position;
extern int uci_running;
extern std::FILE* log_file;

// The classic front end of `-mode uci`, or the standard one of quorvin-uci: one loop,
// the same search, different commands, options, replies and logging.
enum uci_flavour_t { UCI_CLASSIC, UCI_STANDARD };

void uci_loop(uci_flavour_t front_end = UCI_CLASSIC);
void uci_read_line();
// True when a line is already buffered or standard input is readable now.
int uci_input_waiting();
void uci_command(char* line);
void uci_position(char* text);
void uci_go(char* text);
void uci_bestmove();
void uci_stop();
void uci_set_hash(int megabytes);
void uci_quit();
void log_line(const char* message);
char* trim(char* text);
