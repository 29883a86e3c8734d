// The records a search shares between its rooms (picker, clock, search, reporters): the
// score constants, a line of moves, one thread's worker, the request a front end makes
// and the record one search shares between its threads. Nothing here does work; the
// rooms above fill and read these.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sys/time.h>

#include "board.h"
#include "memory.h"
#include "movegen.h"
#include "tablebase.h"
#include "threads.h"
#include "wdl.h"

constexpr int INF_SCORE = 99999999;
// The stalemated side scores a little below a draw.
constexpr int STALEMATE_SCORE = -10;
constexpr int REPETITION_SCORE = 0;
constexpr int ASPIRATION_WINDOW = 50;
// A widening window opens fully past this half-width.
constexpr int ASPIRATION_WIDEST = 1000;
constexpr int DEFAULT_DEPTH_LIMIT = 200;
constexpr int NO_CLOCK_TICKS = 9999999;
constexpr int POLL_INTERVAL = 1000000;
// The millisecond clock reads the time and the input this often: about a millisecond.
constexpr int MS_CLOCK_POLL_INTERVAL = 4096;
constexpr int MAX_MULTIPV = 256;

struct search_method_t;
struct full_tables_t;

struct pv_line_t {
    move_t moves[MAX_PLY];
    std::int32_t length;
};

// One thread's search as it goes: what the reporters, the stop test and the result read
// (the root's score and line, the iteration, the counts, the check flag of each ply), and
// the principal variation search's ordering tables (history, killers).
struct search_state_t {
    std::int32_t root_score;
    std::int32_t iteration_depth;
    std::int32_t in_check[MAX_PLY];
    std::uint64_t nodes;
    std::uint64_t qnodes;
    std::uint64_t pruned;
    std::int32_t seldepth;
    std::int32_t pv_index; // the MultiPV line being searched, 0 = the best
    move_t root_pv[MAX_PLY];
    std::int32_t root_pv_length;
    std::uint64_t history[32768];
    move_t killers[MAX_PLY][2];
};

// Root moves a search may play: the host's searchmoves, less the lines MultiPV has already
// found in this iteration. Inactive, every root move is searched as always.
struct root_filter_t {
    bool active;
    move_t allowed[MAX_MOVES];
    std::int32_t allowed_count; // 0 = every move
    move_t excluded[MAX_MULTIPV];
    std::int32_t excluded_count;
};

// One root line of a MultiPV search, best first.
struct root_line_t {
    pv_line_t line;
    std::int32_t score;
};

struct search_limits_t;

// One searching thread's record, its worker: the search, the picker, the stop test and the
// reporters are handed it. Helpers search copies of the root with workers of their own
// and share only the tables and the search's record (`limits`). A search's further
// per-thread tables belong here too; the search clears them as it starts.
struct alignas(64) search_worker_t {
    search_limits_t* limits; // the search this worker runs in, shared by all its threads
    search_state_t search_state;
    root_filter_t root_filter;
    std::int32_t index;      // 0 on the thread that runs the search, 1.. on its helpers
    position_t root;         // a helper's copy of the position it searches
    probe_counts_t table;    // transposition table probes of the running search
    probe_counts_t cache;    // evaluation cache probes of the running search
    std::uint64_t tbhits;    // endgame table probes that answered in the running search
    full_tables_t* full;     // the Full search's tables of this thread; null until it first runs here
    // A helper's nodes as it last published them, for the main thread's reports and
    // limits; on a line of its own, since the main thread reads it while the helper runs.
    alignas(64) std::atomic<std::uint64_t> published_nodes;
    std::atomic<std::uint64_t> published_tbhits;
};

// How a search searches. The deepening loop, MultiPV, the helpers, the stop test and the
// root's reports are one for every search; what differs is the root search itself, the
// aspiration window and what the clock learns after each iteration.
struct search_method_t {
    // A worker's own tables made ready for a new search of `root`; may be null.
    void (*prepare)(search_worker_t* worker, const position_t* root);
    // The root searched with the window; a new best line goes to `pv`.
    int (*root)(search_worker_t* worker, position_t* position, int depth, int alpha, int beta, pv_line_t* pv);
    std::int32_t window; // the aspiration window's half-width from the third iteration
    bool widen;          // a failed window widens on the side it failed; else it opens fully
    // On the main thread after each finished iteration; may be null.
    void (*iteration_done)(search_worker_t* worker, int depth, int score);
    const wdl_model_t* wdl; // what UCI_ShowWDL reads its scores with
    // MultiPV's lines are put best first after each iteration, the first becoming the
    // line played: a search that prunes each line alone may score a later one higher.
    bool sort_lines;
    // The millisecond clock's plan of one move (as plan_time); null: plan_time itself.
    void (*plan_time)(int clock_ms, int increment_ms, int movestogo, int overhead_ms, std::int64_t* soft_ms, std::int64_t* hard_ms);
};

// Which clock a search runs on: one-second ticks from an interval timer (the classic
// front end), or milliseconds read at the input poll (the standard one).
enum clock_kind_t : std::int32_t { CLOCK_TICKS = 0, CLOCK_MS = 1 };

// Who hears of a running search: each front end supplies one (classic lines, standard
// UCI lines, or none for the benchmark, the tests and the helper threads). Any entry may
// be null. Only the main thread reports, and hands its worker to each entry.
struct search_reporter_t {
    // The end of each deepening step from the third, finished or cut short.
    void (*iteration)(const search_worker_t* worker);
    // Root line `index` (0 = the best) of iteration `depth`, once the iteration has
    // searched all its lines, from the second iteration on.
    void (*line)(const search_worker_t* worker, int depth, int index, int score, const pv_line_t* line);
    // A score outside the aspiration window, before the full window is searched again.
    void (*bound)(const search_worker_t* worker, int score, const pv_line_t* line, int bound);
    // Once a second while the search runs.
    void (*every_second)(const search_worker_t* worker);
    // Every root move as the search starts on it, numbered from 1.
    void (*current_move)(const search_worker_t* worker, move_t move, int number);
    // A new best root line; `previous_best` is the root move the line had before (0: none).
    void (*best_move)(const search_worker_t* worker, int score, const pv_line_t* line, move_t previous_best);
};

// What a front end asks of a search. Clocks and times in milliseconds. Every field has
// its default, so that a request names only what differs: the tick clock with no time
// given, one line, no limit but the depth, nothing reported and no endgame tables.
struct search_request_t {
    clock_kind_t clock = CLOCK_TICKS; // CLOCK_TICKS: the classic clock; CLOCK_MS: the standard one
    std::int32_t wtime = 0, btime = 0, winc = 0, binc = 0, movestogo = 0, movetime = 0;
    bool clock_given = false;         // the mover's clock was sent (it may be 0 or less)
    std::int32_t depth = 0;           // 0 = no limit
    std::uint64_t nodes = 0;          // 0 = no limit
    std::int32_t mate = 0;            // 0 = no limit
    bool infinite = false, ponder = false;
    std::int32_t multipv = 1;         // 1 = one line
    bool chess960 = false;            // UCI_Chess960: castling as the king taking its rook
    std::int32_t move_overhead = 0;
    const move_t* searchmoves = nullptr; // the only root moves to search; none = all
    std::int32_t searchmove_count = 0;
    const search_reporter_t* reporter = nullptr; // null: none
    void (*poll)() = nullptr;         // the input hook of search_limits_t
    // The endgame tables (used only once loaded): the game's fifty-move counter, tree
    // probes from this remaining depth on and with at most this many pieces (0: none),
    // and whether the fifty-move rule decides cursed wins and blessed losses.
    std::int32_t halfmove_clock = 0;
    std::int32_t tb_probe_depth = 0, tb_probe_limit = 0;
    bool tb_rule50 = false;
    bool show_wdl = false;            // UCI_ShowWDL: scored lines add win/draw/loss per mille
    std::int32_t shown_lines = 0;     // root lines reported of those searched, 0 = every line
    // Called with the lines when every line of an iteration is done; null = no call.
    void (*lines_done)(const root_line_t* lines, int count, int depth) = nullptr;
    const search_method_t* method = nullptr; // null: the classic search
};

// The reporter of the benchmark, the tests and the helper threads: it says nothing.
inline constexpr search_reporter_t silent_reporter{};

// The record one search shares between its threads, built from the request as the search
// starts: its limits, its stop flag and clock (which the clock tick and the front end's
// commands write while it runs), what its lines show, its root lines, its tables'
// settings and its helpers' workers.
struct search_limits_t {
    std::uint64_t node_limit;
    std::atomic<std::int32_t> searching;
    std::atomic<std::int32_t> ticks_left;
    // Who hears of the running search; never null, even before the first search.
    const search_reporter_t* reporter = &silent_reporter;
    // Called every `poll_interval` stop tests when set: the caller's way to read its input
    // while the search runs (it may clear `searching` or `pondering`).
    void (*poll)();
    std::int32_t poll_interval;
    // Counted down by the main thread at every node: on a line of its own, or every
    // helper's read of `searching` would miss its cache at every node.
    alignas(64) std::int32_t poll_countdown;
    // The start, by the wall clock the classic line shows and by the steady clock the
    // millisecond limits count from; the tick clock's first tick, when the budget does
    // not fall on a whole second.
    alignas(64) timeval start_time;
    std::chrono::steady_clock::time_point start;
    std::int32_t first_tick_ms;
    std::atomic<std::int32_t> info_due;
    // The millisecond clock: no new iteration past `soft_ms`, a stop at `hard_ms`, both
    // counted from the start (0 = no limit), neither while `pondering`.
    clock_kind_t clock;
    std::int64_t soft_ms;
    std::int64_t hard_ms;
    std::atomic<std::int32_t> pondering;
    // Set once the main thread has a root line to play: the clock's keeper stops the
    // search at the hard limit only from then on, so that the move played was searched.
    std::atomic<bool> has_line;
    std::int32_t mate_moves; // stop once a mate in this many moves is proven; 0 = never
    std::int32_t multipv;
    bool chess960;           // castling written as the king taking its rook
    bool show_wdl;           // scored lines add " wdl W D L"
    // Lines reported of the `multipv` searched (0 = all), and a call when every line of
    // an iteration is done (both for the strength levels; off by default).
    std::int32_t shown_lines;
    void (*lines_done)(const root_line_t* lines, int count, int depth);
    std::int64_t next_info_ms;
    std::int64_t next_currmove_ms;
    // The tables as this search probes them; set before its helpers start.
    tb_search_t tb;
    // The root lines of the last iteration the main thread reviewed, best first.
    root_line_t lines[MAX_MULTIPV];
    std::int32_t line_count;
    // The helpers searching beside the main thread. Each sets its entry as it starts (null
    // until then), so that the main thread reads only counts published for this search.
    std::int32_t helper_count;
    std::atomic<search_worker_t*> helpers[MAX_THREADS];
    const search_method_t* method; // never null
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// What the thread that ran a search counted.
struct search_counts_t {
    std::uint64_t nodes, qnodes, pruned;
    probe_counts_t table, cache; // transposition table and evaluation cache probes
    std::uint64_t tbhits;        // endgame table probes that answered in the tree
};

// What a search hands back to its caller: the root line it plays with its score and
// depth, the moves to answer with, MultiPV's lines and the counts.
struct search_result_t {
    pv_line_t line;          // the root line, best move first; none when no move raised alpha
    std::int32_t score;      // the line's score for the side to move
    std::int32_t depth;      // the iteration it comes from
    // What to play: the line's first move when it is legal here, else the first legal
    // move the search was allowed (searchmoves, the tables' best); 0 when there is none.
    move_t best_move;
    // The reply to ponder on: the line's second move, else the table's move after the
    // best; 0 when neither is legal, or when the best move is not the line's.
    move_t ponder_move;
    // The lines of the last iteration the search reviewed, best first: they stay in the
    // search's record until its next search.
    const root_line_t* lines;
    std::int32_t line_count;
    search_counts_t counts;
    // The worker that ran the search, for what a caller reports after it (the worker
    // keeps its figures until its next search).
    const search_worker_t* worker;
};

// The process's search: the front ends and the benchmark run theirs on it.
extern search_limits_t search_limits;

// Nodes of this search on every thread (alpha-beta and quiescence), `main` being the
// worker of the thread that runs it.
std::uint64_t search_nodes_total(const search_worker_t* main);
// The helpers' published counts alone.
std::uint64_t helper_nodes_total(const search_limits_t* limits);
// Endgame table probes that answered in this search's tree on every thread.
std::uint64_t search_tbhits_total(const search_worker_t* main);
// A helper publishes its counts for the main thread's reports and limits: the nodes at
// every node, the table hits as they come.
inline void publish_nodes(search_worker_t* worker)
{
    worker->published_nodes.store(worker->search_state.nodes + worker->search_state.qnodes, std::memory_order_relaxed);
}
inline void publish_tbhits(search_worker_t* worker) { worker->published_tbhits.store(worker->tbhits, std::memory_order_relaxed); }
