// Standard input through read(2) into one buffer: the search's poll looks here first,
// since several lines often arrive in one read, and never blocks on half a line.
#include "uci_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

// Bytes taken from descriptor 0 and not yet handed out are [input_start, input_end).
static char input[2 * LINE_SIZE];
static int input_start = 0;
static int input_end = 0;
static int input_closed = 0;

static held_kind_t held = HELD_NONE;
static char held_line[LINE_SIZE];

// Set by read_whole_lines; while `dropping_long_line`, the bytes taken belong to a
// refused line.
static void (*refuse_hook)(const char* message) = nullptr;
static bool dropping_long_line = false;

void read_whole_lines(void (*refuse)(const char* message)) { refuse_hook = refuse; }

// The first line end among `count` bytes, or null: a newline, and in the standard
// reading a carriage return too (hosts that end lines with a lone CR).
static const char* find_line_end(const char* from, int count)
{
    const char* newline = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(count)));
    if (!refuse_hook) return newline;
    const char* carriage_return = static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(newline ? newline - from : count)));
    return carriage_return ? carriage_return : newline;
}

// Set after a line that ended in a CR: a newline right after it belongs to that line.
static bool after_carriage_return = false;

static void skip_newline_after_carriage_return()
{
    if (!after_carriage_return || input_end == input_start) return;
    if (input[input_start] == '\n') input_start++;
    after_carriage_return = false;
}

static void drop_overlong_lines()
{
    for (;;) {
        const int count = input_end - input_start;
        if (!dropping_long_line) {
            if (count < LINE_SIZE - 1 || find_line_end(input + input_start, LINE_SIZE - 1)) return;
            dropping_long_line = true;
            char text[96];
            std::snprintf(text, sizeof(text), "Line refused: it is longer than %d bytes", LINE_SIZE - 2);
            refuse_hook(text);
        }
        const char* end = find_line_end(input + input_start, count);
        if (!end) {
            input_start = input_end;
            return;
        }
        input_start = static_cast<int>(end - input) + 1;
        after_carriage_return = *end == '\r';
        dropping_long_line = false;
        skip_newline_after_carriage_return();
    }
}

// Length of the first piece waiting in the input buffer, 0 when none is complete yet.
static int waiting_piece_length()
{
    if (refuse_hook) {
        skip_newline_after_carriage_return();
        drop_overlong_lines();
        if (dropping_long_line) return 0;
    }
    const int count = input_end - input_start;
    const int limit = count < LINE_SIZE - 1 ? count : LINE_SIZE - 1;
    const char* end = find_line_end(input + input_start, limit);
    if (end) return static_cast<int>(end - (input + input_start)) + 1;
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

bool input_ready_now()
{
    if (waiting_piece_length() > 0 || input_closed) return true;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    timeval no_wait = {0, 0};
    const int ready = select(1, &readable, nullptr, nullptr, &no_wait);
    if (ready == -1 || ready == 0) return false;
    // Take what has arrived now, so that the search never blocks on half a line.
    fill_input();
    return waiting_piece_length() > 0 || input_closed;
}

int read_input_piece(char* line)
{
    int length;
    while ((length = waiting_piece_length()) == 0 && !input_closed) fill_input();
    std::memcpy(line, input + input_start, static_cast<size_t>(length));
    line[length] = '\0';
    input_start += length;
    after_carriage_return = refuse_hook && length > 0 && line[length - 1] == '\r';
    return length;
}

void reset_input()
{
    input_start = input_end = input_closed = 0;
    refuse_hook = nullptr;
    dropping_long_line = after_carriage_return = false;
    held = HELD_NONE;
}

void hold_line(const char* line)
{
    std::snprintf(held_line, sizeof(held_line), "%s", line);
    held = HELD_LINE;
}

void hold_end() { held = HELD_END; }

held_kind_t held_kind() { return held; }

held_kind_t take_held(char* line)
{
    const held_kind_t kind = held;
    held = HELD_NONE;
    if (kind == HELD_LINE) std::memcpy(line, held_line, LINE_SIZE);
    return kind;
}
