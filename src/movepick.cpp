// Move ordering and the staged picker: each batch is generated only when the ones
// before it failed to cut the node off.
#include "movepick.h"

#include <cstdio>
#include <cstdlib>

#include "hash.h"

static constexpr int HASH_MOVE_LAST = -1048576;
static constexpr int PROMOTION_FIRST = 1048576;
// Captures order by victim, then by attacker: one victim step outweighs every attacker.
static constexpr int VICTIM_WEIGHT = 512;

// History is kept per from-square, to-square and piece: the move word's low 15 bits.
static constexpr move_t HISTORY_MASK = 0x7fff;
static_assert(sizeof(search_state_t::history) / sizeof(std::uint64_t) == HISTORY_MASK + 1);
static inline std::uint64_t history_of(const search_worker_t* worker, move_t m) { return worker->search_state.history[m & HISTORY_MASK]; }

// Stable descending insertion sort: the same order as repeated bubble passes that never
// swap equal keys, in fewer steps.
template <typename key_t> static inline void sort_by_key(move_t* list, key_t* keys, int count)
{
    for (int i = 1; i < count; i++) {
        const move_t move = list[i];
        const key_t key = keys[i];
        int j = i;
        for (; j > 0 && keys[j - 1] < key; j--) {
            list[j] = list[j - 1];
            keys[j] = keys[j - 1];
        }
        list[j] = move;
        keys[j] = key;
    }
}

void sort_captures(move_t* list, int count, move_t hash_move)
{
    std::int32_t capture_scores[MAX_MOVES];
    for (int i = 0; i < count; i++) {
        const move_t m = list[i];
        if (m == hash_move)
            capture_scores[i] = HASH_MOVE_LAST; // already tried as the first batch
        else if (!is_capture(m))
            capture_scores[i] = PROMOTION_FIRST;
        else
            capture_scores[i] = move_captured(m) * VICTIM_WEIGHT - move_piece(m); // dearest victim, cheapest attacker
    }
    sort_by_key(list, capture_scores, count);
}

void sort_quiets(const search_worker_t* worker, move_t* list, int count)
{
    if (count < 2) return;
    std::uint64_t keys[MAX_MOVES];
    for (int i = 0; i < count; i++) keys[i] = history_of(worker, list[i]);
    sort_by_key(list, keys, count);
}

// Appends the killer if it can still be played here as the quiet move it was.
static inline void offer_killer(const position_t* position, move_t killer, move_t* list, std::int32_t* count)
{
    if (killer != 0 && is_killer_playable(position, killer)) list[(*count)++] = killer;
}

void init_picker(move_picker_t* picker, const search_worker_t* worker, const position_t* position, int ply, int depth)
{
    picker->worker = worker;
    picker->stage = STAGE_HASH_MOVE;
    picker->batch = -1;
    picker->depth = depth;
    picker->key = position->key;
    picker->hash_move = 0;
    // Only this node writes the killers of its ply, and only as it returns; those two plies
    // up belong to an ancestor that is still running. Both hold still while the node runs.
    const move_t* here = worker->search_state.killers[ply];
    const move_t* above = ply >= 2 ? worker->search_state.killers[ply - 2] : nullptr;
    for (int k = 0; k < 2; k++) {
        picker->killers[k][0] = here[k];
        picker->killers[k][1] = above ? above[k] : 0;
    }
    picker->count = 0;
}

int next_moves(move_picker_t* picker, position_t* position)
{
    picker->batch = picker->stage;
    move_t* list = picker->moves;
    std::int32_t* count = &picker->count;
    switch (picker->stage) {
    case STAGE_HASH_MOVE:
        // The table's move is the likeliest cutoff. Other threads write the table too, so
        // it is tried only if it can be played here.
        picker->stage = STAGE_CAPTURES;
        picker->hash_move = hash_best_move(picker->key);
        if (picker->hash_move != 0 && !is_move_playable(position, picker->hash_move)) picker->hash_move = 0;
        *count = 0;
        if (picker->hash_move != 0) list[(*count)++] = picker->hash_move;
        return 1;
    case STAGE_CAPTURES:
        // Winning material cuts most nodes; ordering is not worth it at the last ply. The
        // sort puts last the move the table holds now, which the hash move's own search
        // may have replaced.
        picker->stage = STAGE_FIRST_KILLERS;
        generate_captures(position, list, count);
        if (picker->depth > 1 && *count > 1) sort_captures(list, *count, hash_best_move(picker->key));
        return 1;
    case STAGE_FIRST_KILLERS:
        // Quiet moves that refuted a sibling, tried before generating all quiet moves.
        picker->stage = STAGE_SECOND_KILLERS;
        *count = 0;
        offer_killer(position, picker->killers[0][0], list, count);
        offer_killer(position, picker->killers[0][1], list, count);
        return 1;
    case STAGE_SECOND_KILLERS:
        // The older killers, in the same order.
        picker->stage = STAGE_QUIETS;
        *count = 0;
        offer_killer(position, picker->killers[1][0], list, count);
        offer_killer(position, picker->killers[1][1], list, count);
        return 1;
    case STAGE_QUIETS:
        // Everything else, the moves that cut off most often first.
        picker->stage = STAGE_DONE;
        generate_quiets(position, list, count);
        if (picker->depth > 1) sort_quiets(picker->worker, list, *count);
        return 1;
    case STAGE_DONE:
        // No batches left.
        return 0;
    default:
        std::printf("invalid phase!\n");
        std::fflush(stdout);
        std::exit(1);
    }
}

void quiesce_captures(const position_t* position, move_t* list, int* count)
{
    *count = 0;
    generate_captures(position, list, count);
    if (*count > 1) sort_captures(list, *count, hash_best_move(position->key));
}

void remember_killer(search_worker_t* worker, int ply, move_t m)
{
    move_t* killers = worker->search_state.killers[ply];
    if (killers[0] != m) {
        killers[1] = killers[0];
        killers[0] = m;
    }
}

void reward_cutoff(search_worker_t* worker, int ply, int depth, move_t m)
{
    if (is_capture(m)) return;
    worker->search_state.history[m & HISTORY_MASK] += static_cast<std::uint64_t>(depth);
    if (is_promotion(m)) return;
    remember_killer(worker, ply, m);
}
