// The search: records and constants, the clock and stop test, the staged move picker,
// quiescence with static exchange, the principal variation search, the deepening loop
// and the info lines it reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/time.h>

#include "board.h"
#include "hash.h"
#include "movegen.h"

constexpr int INF_SCORE = 99999999;
// The stalemated side scores a little below a draw.
constexpr int STALEMATE_SCORE = -10;
constexpr int REPETITION_SCORE = 0;
constexpr int ASPIRATION_WINDOW = 50;
constexpr int DEFAULT_DEPTH_LIMIT = 200;
constexpr int NO_CLOCK_TICKS = 9999999;
constexpr int POLL_INTERVAL = 1000000;
// The millisecond clock reads the time and the input this often: about a millisecond.
constexpr int MS_CLOCK_POLL_INTERVAL = 4096;
constexpr int MAX_MULTIPV = 256;

// How a running search reports: not at all, the classic info line, or the standard UCI
// fields (depth, seldepth, multipv, score, nodes, nps, hashfull, time, pv).
enum report_style_t : std::int32_t { REPORT_NONE = 0, REPORT_CLASSIC = 1, REPORT_STANDARD = 2 };

// Move picker stages, in the order the batches come; a stage names the batch produced next.
enum picker_stage_t : std::int32_t {
    STAGE_HASH_MOVE = 0,
    STAGE_CAPTURES = 1,
    STAGE_FIRST_KILLERS = 2,
    STAGE_SECOND_KILLERS = 3,
    STAGE_QUIETS = 4,
    STAGE_DONE = 5,
};

// One node's move picker: where it stands, the moves it vouches for, and its last batch.
struct move_picker_t {
    std::int32_t stage;
    std::int32_t batch;         // stage that produced `moves`, -1 before the first batch
    std::int32_t depth;         // orders the batches only above the last ply
    std::uint64_t key;
    move_t hash_move;
    move_t killers[2][2];       // [first, second][this ply, two plies up]; 0 = none
    move_t moves[MAX_MOVES];
    std::int32_t count;
};

struct pv_line_t {
    move_t moves[MAX_PLY];
    std::int32_t length;
};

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

// The clock tick writes `ticks_left`, `searching` and `info_due` from a signal handler.
struct search_limits_t {
    std::uint64_t node_limit;
    std::atomic<std::int32_t> searching;
    std::atomic<std::int32_t> ticks_left;
    std::int32_t report_info;
    // Called every `poll_interval` stop tests when set: the caller's way to read its input
    // while the search runs (it may clear `searching` or `pondering`).
    void (*poll)();
    std::int32_t poll_interval;
    std::int32_t poll_countdown;
    timeval start_time;
    std::atomic<std::int32_t> info_due;
    // The millisecond clock: no new iteration past `soft_ms`, a stop at `hard_ms`, both
    // counted from the start (0 = no limit), neither while `pondering`.
    bool ms_clock;
    std::int64_t soft_ms;
    std::int64_t hard_ms;
    std::atomic<std::int32_t> pondering;
    std::int32_t mate_moves; // stop once a mate in this many moves is proven; 0 = never
    std::int32_t multipv;
    bool chess960;           // castling written as the king taking its rook
    std::int64_t next_info_ms;
    std::int64_t next_currmove_ms;
};

// One root line of a MultiPV search, best first.
struct root_line_t {
    pv_line_t line;
    std::int32_t score;
};

// What the standard front end asks of a search. Clocks and times in milliseconds.
struct search_request_t {
    std::int32_t wtime, btime, winc, binc, movestogo, movetime;
    bool clock_given;         // the mover's clock was sent (it may be 0 or less)
    std::int32_t depth;       // 0 = no limit
    std::uint64_t nodes;      // 0 = no limit
    std::int32_t mate;        // 0 = no limit
    bool infinite, ponder;
    std::int32_t multipv;     // 1 = one line
    bool chess960;            // UCI_Chess960: castling as the king taking its rook
    std::int32_t move_overhead;
    const move_t* searchmoves; // the only root moves to search; none = all
    std::int32_t searchmove_count;
    void (*poll)();
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// Each search thread has its own.
extern thread_local search_state_t search_state;
extern search_limits_t search_limits;
extern root_line_t root_lines[MAX_MULTIPV];
extern std::int32_t root_line_count;
// Scratch keys of one capture sort.
extern thread_local std::int32_t capture_scores[MAX_MOVES];
extern const std::int32_t see_values[6];
extern const std::int32_t futility_margins[4];

void print_info();
// The standard info line of root line `index` (0 = the best), with a bound word when the
// score is only a bound (BOUND_LOWER, BOUND_UPPER; BOUND_EXACT for none).
void print_standard_info(int index, int score, const pv_line_t* line, int bound);
// The info line as it reads `seconds` after the search started.
void print_info_at(double seconds);
void print_score_pv();

void on_alarm(int signal_number);
int should_stop();

void init_picker(move_picker_t* picker, const position_t* position, int ply, int depth);
// Fills picker->moves with the next batch: 1 while there is one, 0 when none is left.
int next_moves(move_picker_t* picker, position_t* position);
// Whether the last batch held the quiet moves, the ones futility may prune.
inline bool picker_in_quiets(const move_picker_t* picker) { return picker->batch == STAGE_QUIETS; }
void sort_captures(move_t* list, int count, move_t hash_move);
void sort_quiets(move_t* list, int count);

int see(const position_t* position, move_t move);
// Whether a move that is neither castling nor en passant leaves the mover's king
// attacked (false) and whether it checks the other king, told from the tables without
// making it: what making it and testing both kings says, while neither king is attacked.
bool move_is_legal_by_tables(const position_t* position, move_t move, bool* gives_check);
int quiesce(position_t* position, int ply, int alpha, int beta);
int alpha_beta(position_t* position, int depth, int ply, int alpha, int beta, int allow_null, pv_line_t* pv, int want_pv);

// One-second ticks for the mover's clock in milliseconds, by the tick table.
int clock_ticks(int clock_ms);
// Thinking time in milliseconds when the tick table does not apply: `movetime` when
// given, else a twenty-fifth of a clock under 25 seconds; 0 means tick by the table.
int clock_budget_ms(int clock_ms, int movetime);

// `movetime` > 0 gives the search that many milliseconds whatever the clocks say; `poll`
// is the input hook of search_limits_t.
void start_search(position_t* position, int wtime, int btime, int ponder, int depth, std::uint64_t nodes, int infinite,
                  int report_info, int movetime = 0, void (*poll)() = nullptr);
// The standard front end's search: the request's limits, the millisecond clock, ponder,
// MultiPV and searchmoves. One line and no limits but the depth search exactly as above.
void run_search(position_t* position, const search_request_t* request);
// The millisecond budget of one move: `soft` ends the deepening, `hard` the search.
void plan_time(int clock_ms, int increment_ms, int movestogo, int overhead_ms, std::int64_t* soft_ms, std::int64_t* hard_ms);
// Milliseconds since the search started.
std::int64_t search_elapsed_ms();
// Nodes of this search on every thread (alpha-beta and quiescence).
std::uint64_t search_nodes_total();
// The ponder move after the best one: the line's second move, else the table's move
// after the best; 0 when neither is legal.
move_t ponder_move(position_t* position);
void search_root(position_t* position, int max_depth);
void iterative_deepening(position_t* position, int max_depth);
