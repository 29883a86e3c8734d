// Shared by the fuzz targets: one-time table set-up, the consistency checks of a
// position record, and the rule by which a game move from outside is accepted.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

#include "board.h"

// Tables as the engine builds them at start-up; standard output goes to /dev/null,
// since the diagram and the replies are not what the targets look at.
void fuzz_init();

// Sends standard output to a scratch file (already unlinked) that the target reads back
// after each command, and returns it.
std::FILE* stdout_to_scratch_file();

// Traps when the record is inconsistent: piece sets overlap, occupancy is not their
// union, the mailbox disagrees, a king is not where king_square says, the key
// differs from compute_key, or a counter is out of range.
void check_position(const position_t* position);

// Traps unless `after` equals `before` in every field that a make/unmake pair restores.
void check_restored(const position_t* before, const position_t* after);

// Whether the side to move's king (when it has one) is attacked after a move was made.
bool mover_left_in_check(const position_t* position);

// The move of the position's legal moves whose word `move` is, or 0.
move_t find_legal_move(position_t* position, move_t move);

// How many legal moves the side to move has.
int legal_move_count(position_t* position);

// Plays up to `limit` legal moves one after another, checking each make and unmake
// pair, and comes back to where it started. `choice` picks the moves.
void walk_legal_moves(position_t* position, const std::uint8_t* choice, std::size_t choice_size, int limit);

// Copies fuzz bytes into a text of exactly that size, NUL-terminated, so that a read
// past its end is caught.
char* copy_text(const std::uint8_t* data, std::size_t size);

[[noreturn]] void fuzz_failed(const char* expression, const char* file, int line);

// Names the broken check on standard error, then traps so the fuzzer keeps the input.
#define fuzz_check(condition) ((condition) ? void(0) : fuzz_failed(#condition, __FILE__, __LINE__))
