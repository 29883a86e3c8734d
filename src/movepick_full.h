// The Full search's move ordering: the tables each search thread keeps (butterfly, capture,
// counter-move and continuation histories, killers), their updates with gravity, and the
// staged picker that reads them.
#pragma once

#include <cstdint>
#include <iterator>

#include "eval_full.h"
#include "search_types.h"

// Histories saturate towards this bound: each update moves a value by its bonus less a
// share of itself, so that old lessons fade as new ones come.
constexpr int HISTORY_LIMIT = 16384;
// A piece of a colour on a square: the index of continuation histories and counter moves.
constexpr int PIECE_TO_COUNT = 2 * 6 * 64;
// Plies of the search stack below the root, so that a node may look some plies up.
constexpr int STACK_BELOW_ROOT = 4;
// The continuation histories a quiet move is scored and taught by: those of the moves
// one, two and four plies up (the last, our own move before our previous one).
constexpr int CONTINUATION_PLIES[] = {1, 2, 4};
constexpr int CONTINUATION_COUNT = static_cast<int>(std::size(CONTINUATION_PLIES));
// Static evaluation corrections: what searches found the evaluation to miss, by side to
// move and pawn structure, in 1/CORRECTION_GRAIN centipawns.
constexpr int CORRECTION_ENTRIES = 1 << 14;
constexpr int CORRECTION_GRAIN = 256;
constexpr int CORRECTION_LIMIT = 64 * CORRECTION_GRAIN;

// The move word of a pass, in the search's line only: no move has every bit set.
constexpr move_t FULL_NULL_MOVE = ~move_t{0};

// What the search keeps about one ply of its line.
struct full_ply_t {
    move_t move;            // the move played from this ply (0: none yet; FULL_NULL_MOVE: a pass)
    std::int32_t piece_to;  // its piece and target as a continuation index; -1 for none
    std::int32_t static_eval;
    move_t excluded;        // the move a singular search leaves out here; 0 = none
    move_t killers[2];
    std::int32_t rule50;    // the fifty-move counter of the position at this ply
    std::int32_t double_extensions;
    std::int32_t cutoffs;   // fail highs among this ply's nodes since the node two plies up began
};

// The time plan of the main thread's Full search: how long the best move has stood and
// the scores of the last iterations.
struct full_clock_t {
    std::int64_t planned_soft_ms;
    move_t last_best;
    std::int32_t stability;
    std::int32_t scores[4]; // the last iterations' scores, newest first
    std::int32_t iterations;
};

struct full_tables_t {
    std::int16_t butterfly[2][64][64];                     // [side][from][to]
    std::int16_t capture[PIECE_TO_COUNT][6];               // [piece to][captured type]
    std::int16_t continuation[PIECE_TO_COUNT][PIECE_TO_COUNT]; // [earlier piece to][this piece to]
    move_t counter[PIECE_TO_COUNT];                        // the reply to the other side's last move
    std::int32_t pawn_correction[2][CORRECTION_ENTRIES];   // [side to move][pawn structure's slot]
    full_ply_t stack[MAX_PLY + STACK_BELOW_ROOT + 2];
    full_clock_t clock;
    std::uint32_t generation; // the table's generation the histories were learnt in
    pawn_cache_t pawns;       // the fitted evaluation's pawn terms of recent structures
    score_cache_t scores;     // and its scores of recent positions
};

// The tables of thread `index`, kept for it across searches and thread pools; made on
// first use (null when memory cannot be had).
full_tables_t* full_tables_for(int index);
void clear_full_tables(full_tables_t* tables);
// The ply record, `ply` counted from the root (which may be negative down to
// -STACK_BELOW_ROOT).
inline full_ply_t* full_ply(full_tables_t* tables, int ply) { return &tables->stack[ply + STACK_BELOW_ROOT]; }

inline int piece_to_index(int side, move_t m) { return (side * 6 + move_piece(m)) * 64 + move_to(m); }
inline bool is_quiet(move_t m) { return move_captured(m) > 5 && move_promotion(m) > 5; }

int capture_history(const full_tables_t* tables, int side, move_t m);
// After a fail high by `best` at `ply` with `depth` left: the quiet moves tried before it
// lose what it gains (when quiet), and so do the captures tried; a quiet best move becomes
// a killer and the counter move of the move before.
void update_histories(full_tables_t* tables, int ply, int side, int depth, move_t best, const move_t* quiets, int quiet_count,
                      const move_t* captures, int capture_count);
// After a fail low at `ply` with `depth` left and `side` to move: the other side's quiet
// move that led here, a good answer to its own node, gains in its node's tables.
void reward_prior_move(full_tables_t* tables, int ply, int side, int depth);

// Picker stages, in the order the moves come.
enum full_stage_t : std::int32_t {
    FULL_TABLE_MOVE,
    FULL_MAKE_CAPTURES,
    FULL_GOOD_CAPTURES,
    FULL_KILLER_1,
    FULL_KILLER_2,
    FULL_COUNTER,
    FULL_MAKE_QUIETS,
    FULL_QUIETS,
    FULL_BAD_CAPTURES,
    FULL_DONE,
};

struct full_picker_t {
    full_tables_t* tables;
    std::int32_t stage;
    std::int32_t ply;
    std::int32_t side;
    bool noisy_only;       // quiescence: captures and queen promotions that hold by exchange
    move_t table_move, killers[2], counter;
    // The histories a quiet move is scored by, found once for the node: the continuation
    // rows of the moves CONTINUATION_PLIES up (a row of zeros where there is none) and
    // the side's butterfly.
    const std::int16_t* continuation[CONTINUATION_COUNT];
    const std::int16_t (*butterfly)[64];
    std::int32_t count;    // moves listed: captures, then quiets
    std::int32_t next;     // the next to look at
    std::int32_t captures; // where the captures end
    std::int32_t bad;      // bad captures set aside at the front
    std::int32_t bad_next;
    move_t moves[MAX_MOVES];
    std::int32_t scores[MAX_MOVES + 7]; // the best move's search reads eight at a time
};

// `noisy_only` for quiescence out of check; `table_move` 0 for none (it is checked here).
void init_full_picker(full_picker_t* picker, full_tables_t* tables, const position_t* position, int ply, move_t table_move,
                      bool noisy_only);
// The histories' verdict on a quiet move of the picker's node: butterfly and the
// continuation tables; `continuation` gets the part of the moves one and two plies up.
inline int quiet_history(const full_picker_t* picker, move_t m, int* continuation)
{
    const int index = piece_to_index(picker->side, m);
    int c = 0;
    for (int k = 0; k < 2; k++) c += picker->continuation[k][index];
    *continuation = c;
    for (int k = 2; k < CONTINUATION_COUNT; k++) c += picker->continuation[k][index];
    return c + picker->butterfly[move_from(m)][move_to(m)];
}

// The static exchange of the bad capture just given, `m`: counted once, when the picker set
// it aside.
int bad_capture_see(const full_picker_t* picker, const position_t* position, move_t m);
// The next move to try, 0 when none is left; `skip_quiets` leaves out the quiet moves not
// yet given. Moves are pseudo-legal.
move_t next_full_move(full_picker_t* picker, const position_t* position, bool skip_quiets);
