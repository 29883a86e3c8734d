// The progress line of quorvin-perft run: drawn only on a terminal, from a thread that
// wakes four times a second, so the counting threads pay nothing for it.
#include "perft_progress.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

constexpr auto DRAW_EVERY = std::chrono::milliseconds(250);

std::string duration_text(double seconds)
{
    const long long whole = std::llround(std::max(0.0, seconds));
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof(text), "%lldh%02lldm%02llds", whole / 3600, whole / 60 % 60, whole % 60);
    else if (whole >= 60)
        std::snprintf(text, sizeof(text), "%lldm%02llds", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof(text), "%llds", whole);
    return text;
}

static void write_to_terminal(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// A line longer than the terminal wraps, and a carriage return no longer rewrites it.
static std::size_t terminal_width()
{
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1u : 79u;
}

// Called with the lock held.
static void draw(progress_line_t* line, const std::string& text)
{
    const std::string shown = text.substr(0, terminal_width());
    std::string out = "\r" + shown;
    // Blanks over what a longer line before left.
    if (shown.size() < line->drawn) out += std::string(line->drawn - shown.size(), ' ') + "\r" + shown;
    line->drawn = shown.size();
    line->last_draw = std::chrono::steady_clock::now();
    write_to_terminal(out);
}

static bool due(const progress_line_t* line) { return std::chrono::steady_clock::now() - line->last_draw >= DRAW_EVERY; }

static std::string line_text(progress_line_t* line)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - line->unit_start).count();
    const std::uint64_t leaves = line->leaves_done + line->divide.leaves.load(std::memory_order_relaxed);
    const std::uint64_t tasks = line->divide.tasks.load(std::memory_order_relaxed);
    const std::uint64_t tasks_done = line->divide.tasks_done.load(std::memory_order_relaxed);
    // The position in hand counts by the share of its tasks done.
    const double done = static_cast<double>(line->weight_done) +
                        (tasks ? static_cast<double>(line->weight_now) * static_cast<double>(tasks_done) / static_cast<double>(tasks) : 0.0);
    char text[256];
    std::snprintf(text, sizeof(text), "%s: %zu of %zu positions, %.0f M leaves/s", line->unit.c_str(), line->positions_done, line->positions,
                  seconds > 0 ? static_cast<double>(leaves) / seconds * 1e-6 : 0.0);
    std::string out = text;
    // The time left once some work is done to measure it by.
    if (done > 0 && seconds > 0) out += ", " + duration_text(seconds * (static_cast<double>(line->weight_left) - done) / done) + " left";
    return out;
}

static void drawing_thread(progress_line_t* line)
{
    std::unique_lock<std::mutex> hold(line->lock);
    while (!line->stopping) {
        const auto next = line->shown ? line->last_draw + DRAW_EVERY : std::chrono::steady_clock::now() + DRAW_EVERY;
        line->wake.wait_until(hold, next);
        if (!line->stopping && line->shown && due(line)) draw(line, line_text(line));
    }
}

bool progress_start(progress_line_t* line)
{
    if (!::isatty(STDERR_FILENO)) return false;
    try {
        line->drawer = std::thread(drawing_thread, line);
    } catch (const std::system_error&) {
        return false;  // a run without its line
    }
    return true;
}

void progress_unit_begin(progress_line_t* line, const std::string& unit, std::size_t positions, std::size_t done, std::uint64_t weight_left)
{
    if (!line) return;
    std::lock_guard<std::mutex> hold(line->lock);
    line->unit = unit;
    line->positions = positions;
    line->positions_done = done;
    line->weight_left = weight_left;
    line->weight_done = line->weight_now = 0;
    line->leaves_done = 0;
    line->divide.tasks.store(0);
    line->unit_start = std::chrono::steady_clock::now();
    line->shown = true;
    // At once, however short the unit turns out to be, but never more often than the
    // drawing thread would.
    if (due(line)) draw(line, line_text(line));
}

void progress_position_begin(progress_line_t* line, std::uint64_t weight)
{
    if (!line) return;
    std::lock_guard<std::mutex> hold(line->lock);
    line->weight_now = weight;
}

void progress_position_end(progress_line_t* line, std::uint64_t leaves)
{
    if (!line) return;
    std::lock_guard<std::mutex> hold(line->lock);
    line->positions_done++;
    line->weight_done += line->weight_now;
    line->weight_now = 0;
    line->leaves_done += leaves;
    line->divide.tasks.store(0);
    line->divide.leaves.store(0);
}

static void clear(progress_line_t* line)
{
    if (line->drawn) {
        // Built in place: g++ 12 warns falsely on concatenating into the temporary.
        std::string blank(line->drawn + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        write_to_terminal(blank);
    }
    line->drawn = 0;
    line->shown = false;
}

void progress_unit_end(progress_line_t* line)
{
    if (!line) return;
    std::lock_guard<std::mutex> hold(line->lock);
    clear(line);
}

void progress_stop(progress_line_t* line)
{
    if (!line) return;
    {
        std::lock_guard<std::mutex> hold(line->lock);
        line->stopping = true;
        clear(line);
    }
    line->wake.notify_all();
    if (line->drawer.joinable()) line->drawer.join();
}
