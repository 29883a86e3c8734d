// The staged move picker and the move ordering: the table's move, captures by victim
// and attacker, the killers, then quiet moves by history. Killers and history live in
// the worker's search state; the search tells this room of its cutoffs.
#pragma once

#include <cstdint>

#include "search_types.h"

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
    const search_worker_t* worker; // whose history orders the quiet moves
    std::int32_t stage;
    std::int32_t batch;         // stage that produced `moves`, -1 before the first batch
    std::int32_t depth;         // orders the batches only above the last ply
    std::uint64_t key;
    move_t hash_move;
    move_t killers[2][2];       // [first, second][this ply, two plies up]; 0 = none
    move_t moves[MAX_MOVES];
    std::int32_t count;
};

inline bool is_capture(move_t m) { return move_captured(m) <= KING; }
inline bool is_promotion(move_t m) { return move_promotion(m) <= KING; }

void init_picker(move_picker_t* picker, const search_worker_t* worker, const position_t* position, int ply, int depth);
// Fills picker->moves with the next batch: 1 while there is one, 0 when none is left.
int next_moves(move_picker_t* picker, position_t* position);
// Whether the last batch held the quiet moves, the ones futility may prune.
inline bool picker_in_quiets(const move_picker_t* picker) { return picker->batch == STAGE_QUIETS; }
// Quiescence's moves: the captures and promotions, ordered as the picker orders them.
void quiesce_captures(const position_t* position, move_t* list, int* count);
void sort_captures(move_t* list, int count, move_t hash_move);
// By the worker's history, the most rewarded first.
void sort_quiets(const search_worker_t* worker, move_t* list, int count);

// A move that cut off at `ply` with `depth` left: quiet ones gain history, and quiet
// ones that promote nothing become killers.
void reward_cutoff(search_worker_t* worker, int ply, int depth, move_t m);
// A quiet best move that did not cut off is remembered as a killer all the same.
void remember_killer(search_worker_t* worker, int ply, move_t m);
