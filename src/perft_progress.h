// The line `quorvin-perft run` keeps on a terminal while it counts (positions done of the
// unit's, leaves per second, time left), redrawn in place a few times a second on
// standard error by a thread of its own; and how long durations are written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools.h"

// "1h02m03s", "4m05s", "12s".
std::string duration_text(double seconds);

// One run's line. The counting thread tells it what it does; the drawing thread reads
// that under `lock`, and the current divide's progress as it goes.
struct progress_line_t {
    std::mutex lock;
    std::condition_variable wake;
    std::thread drawer;
    bool stopping = false;
    bool shown = false;         // between a unit's begin and end
    std::size_t drawn = 0;      // characters on the terminal's line now
    std::chrono::steady_clock::time_point last_draw;
    std::string unit;           // as shown: the file's name and, in a run of several, its place
    std::size_t positions = 0, positions_done = 0;
    std::uint64_t weight_left = 0, weight_done = 0, weight_now = 0;  // the split's measure of work
    std::uint64_t leaves_done = 0;
    std::chrono::steady_clock::time_point unit_start;
    divide_progress_t divide;   // of the position being counted
};

// Starts the drawing thread when standard error is a terminal; false, and nothing is ever
// drawn, when it is not.
bool progress_start(progress_line_t* line);
// Every call below takes a null line, for a run without one, and then does nothing.
// A unit's counting begins: its positions, those done before, and the work of the rest by
// the split's measure. It is drawn at once unless the last drawing was too recent.
void progress_unit_begin(progress_line_t* line, const std::string& unit, std::size_t positions, std::size_t done, std::uint64_t weight_left);
void progress_position_begin(progress_line_t* line, std::uint64_t weight);
void progress_position_end(progress_line_t* line, std::uint64_t leaves);
// Clears the line; a message may follow on standard error.
void progress_unit_end(progress_line_t* line);
// Clears the line and joins the drawing thread.
void progress_stop(progress_line_t* line);
