// The Full search's histories and its picker: the table's move, captures that hold by
// exchange (victim, then capture history), the killers and the counter move, quiet moves
// by history, and last the captures that lose material.
#include "movepick_full.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "memory.h"
#include "movegen.h"
#include "search.h"

// On huge pages, as the table is: the histories and caches are read all over at every
// node, and small pages made many of those reads a TLB miss.
static table_memory_t full_tables_pool[MAX_THREADS];

full_tables_t* full_tables_for(int index)
{
    if (index < 0 || index >= MAX_THREADS) return nullptr;
    if (!full_tables_pool[index].table) full_tables_pool[index] = allocate_table_memory(sizeof(full_tables_t));
    return static_cast<full_tables_t*>(full_tables_pool[index].table);
}

void clear_full_tables(full_tables_t* tables) { std::memset(tables, 0, sizeof(full_tables_t)); }

// The bonus of a cutoff found `depth` plies above the leaves.
static int history_bonus(int depth) { return std::min(16 * depth * depth + 32 * depth, 1600); }

static inline void apply_gravity(std::int16_t* value, int bonus)
{
    *value = static_cast<std::int16_t>(*value + bonus - *value * std::abs(bonus) / HISTORY_LIMIT);
}

// The continuation rows of the moves CONTINUATION_PLIES up; null where there is none.
static inline void continuation_rows(full_tables_t* tables, int ply, std::int16_t* rows[CONTINUATION_COUNT])
{
    for (int k = 0; k < CONTINUATION_COUNT; k++) {
        const int piece_to = full_ply(tables, ply - CONTINUATION_PLIES[k])->piece_to;
        rows[k] = piece_to >= 0 ? tables->continuation[piece_to] : nullptr;
    }
}

// Promotions without a capture count as taking a pawn's worth.
static inline int captured_type(move_t m) { return move_captured(m) <= KING ? std::min(move_captured(m), QUEEN) : PAWN; }

int capture_history(const full_tables_t* tables, int side, move_t m) { return tables->capture[piece_to_index(side, m)][captured_type(m)]; }

static void update_quiet(full_tables_t* tables, int ply, int side, move_t m, int bonus)
{
    std::int16_t* rows[CONTINUATION_COUNT];
    continuation_rows(tables, ply, rows);
    const int index = piece_to_index(side, m);
    apply_gravity(&tables->butterfly[side][move_from(m)][move_to(m)], bonus);
    for (std::int16_t* row : rows)
        if (row) apply_gravity(&row[index], bonus);
}

void update_histories(full_tables_t* tables, int ply, int side, int depth, move_t best, const move_t* quiets, int quiet_count,
                      const move_t* captures, int capture_count)
{
    const int bonus = history_bonus(depth);
    if (is_quiet(best)) {
        full_ply_t* here = full_ply(tables, ply);
        // Castling is no killer: the killers' quick check refuses it.
        if (!is_castling(best) && here->killers[0] != best) {
            here->killers[1] = here->killers[0];
            here->killers[0] = best;
        }
        const int previous = full_ply(tables, ply - 1)->piece_to;
        if (previous >= 0 && !is_castling(best)) tables->counter[previous] = best;
        // A cutoff by the first quiet move at a shallow node says little about the others.
        if (depth > 3 || quiet_count > 1) {
            update_quiet(tables, ply, side, best, bonus);
            for (int i = 0; i < quiet_count; i++)
                if (quiets[i] != best) update_quiet(tables, ply, side, quiets[i], -bonus);
        }
    } else {
        apply_gravity(&tables->capture[piece_to_index(side, best)][captured_type(best)], bonus);
    }
    for (int i = 0; i < capture_count; i++)
        if (captures[i] != best) apply_gravity(&tables->capture[piece_to_index(side, captures[i])][captured_type(captures[i])], -bonus);
}

void reward_prior_move(full_tables_t* tables, int ply, int side, int depth)
{
    const full_ply_t* parent = full_ply(tables, ply - 1);
    if (parent->piece_to < 0 || !is_quiet(parent->move)) return;
    update_quiet(tables, ply - 1, side ^ 1, parent->move, history_bonus(depth));
}

// The row of a ply without a move: it adds nothing, and spares the scoring a test.
static const std::int16_t no_continuation[PIECE_TO_COUNT] = {};

void init_full_picker(full_picker_t* picker, full_tables_t* tables, const position_t* position, int ply, move_t table_move,
                      bool noisy_only)
{
    picker->tables = tables;
    picker->stage = FULL_TABLE_MOVE;
    picker->ply = ply;
    picker->side = position->side;
    picker->noisy_only = noisy_only;
    // Other threads write the table too: its move is tried only if it can be played here.
    if (table_move != 0 && (!is_move_playable(position, table_move) || (noisy_only && is_quiet(table_move)))) table_move = 0;
    picker->table_move = table_move;
    const full_ply_t* here = full_ply(tables, ply);
    picker->killers[0] = here->killers[0];
    picker->killers[1] = here->killers[1];
    const int previous = full_ply(tables, ply - 1)->piece_to;
    picker->counter = previous >= 0 ? tables->counter[previous] : 0;
    std::int16_t* rows[CONTINUATION_COUNT];
    continuation_rows(tables, ply, rows);
    for (int k = 0; k < CONTINUATION_COUNT; k++) picker->continuation[k] = rows[k] ? rows[k] : no_continuation;
    picker->butterfly = tables->butterfly[picker->side];
    picker->count = picker->next = picker->captures = picker->bad = picker->bad_next = 0;
}

// The best-scored move of [from, to) moved to `from`, the first of equals (never an
// empty range). The highest score is found first, then the first move that has it; with
// AVX2 both take eight scores at a time, the first leaving out lanes past `to`, the
// second free to read past it: a score there comes after the first one sought.
static inline move_t select_best(full_picker_t* picker, int from, int to)
{
    const std::int32_t* scores = picker->scores;
#if defined(__AVX2__)
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), lowest = _mm256_set1_epi32(INT_MIN);
    __m256i highest = lowest;
    for (int i = from; i < to; i += 8) {
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scores + i));
        const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(to - i), lanes);
        highest = _mm256_max_epi32(highest, _mm256_blendv_epi8(lowest, eight, inside));
    }
    __m128i four = _mm_max_epi32(_mm256_castsi256_si128(highest), _mm256_extracti128_si256(highest, 1));
    four = _mm_max_epi32(four, _mm_shuffle_epi32(four, 0x4e));
    four = _mm_max_epi32(four, _mm_shuffle_epi32(four, 0xb1));
    const std::int32_t top = _mm_cvtsi128_si32(four);
    const __m256i wanted = _mm256_set1_epi32(top);
    int best = from;
    for (;; best += 8) {
        const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scores + best));
        if (const unsigned equal = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(eight, wanted))))) {
            best += std::countr_zero(equal);
            break;
        }
    }
#else
    std::int32_t top = INT_MIN;
    for (int i = from; i < to; i++) top = std::max(top, scores[i]);
    int best = from;
    while (scores[best] != top) best++;
#endif
    std::swap(picker->moves[from], picker->moves[best]);
    std::swap(picker->scores[from], picker->scores[best]);
    return picker->moves[from];
}

// What a bad capture set aside without an exchange count is given: promotions to less
// than a queen.
constexpr std::int32_t UNCOUNTED_EXCHANGE = INT_MIN;

// A capture that keeps its material: a cheaper piece taking a dearer one always does.
// `exchange` gets the exchange's count where one was made.
static inline bool holds_by_exchange(const position_t* position, move_t m, std::int32_t* exchange)
{
    *exchange = UNCOUNTED_EXCHANGE;
    if (move_promotion(m) <= KING && move_promotion(m) != QUEEN) return false;
    const int captured = move_captured(m);
    const int victim = captured <= KING ? see_values[captured] : 0;
    if (see_values[move_piece(m)] <= victim) return true;
    *exchange = see(position, m);
    return *exchange >= 0;
}

int bad_capture_see(const full_picker_t* picker, const position_t* position, move_t m)
{
    // Only a move the bad-capture stage just gave has its count kept.
    if (picker->stage != FULL_BAD_CAPTURES || picker->bad_next == 0 || picker->moves[picker->bad_next - 1] != m) return see(position, m);
    const std::int32_t counted = picker->scores[picker->bad_next - 1];
    return counted != UNCOUNTED_EXCHANGE ? counted : see(position, m);
}

static inline bool is_refutation(const full_picker_t* picker, move_t m)
{
    return m == picker->killers[0] || m == picker->killers[1] || m == picker->counter;
}

move_t next_full_move(full_picker_t* picker, const position_t* position, bool skip_quiets)
{
    switch (picker->stage) {
    case FULL_TABLE_MOVE:
        picker->stage = FULL_MAKE_CAPTURES;
        if (picker->table_move) return picker->table_move;
        [[fallthrough]];
    case FULL_MAKE_CAPTURES: {
        generate_captures(position, picker->moves, &picker->count);
        picker->captures = picker->count;
        for (int i = 0; i < picker->count; i++) {
            const move_t m = picker->moves[i];
            const int promotion = move_promotion(m);
            int score = 8 * see_values[captured_type(m)] + capture_history(picker->tables, picker->side, m) / 4;
            if (promotion == QUEEN) score += 8 * see_values[QUEEN];
            picker->scores[i] = score;
        }
        picker->stage = FULL_GOOD_CAPTURES;
        [[fallthrough]];
    }
    case FULL_GOOD_CAPTURES:
        while (picker->next < picker->captures) {
            const move_t m = select_best(picker, picker->next, picker->captures);
            picker->next++;
            if (m == picker->table_move) continue;
            std::int32_t exchange;
            if (!holds_by_exchange(position, m, &exchange)) {
                // Set aside at the front, behind the ones already given, with its count
                // for the search's pruning (the scores there are spent).
                std::swap(picker->moves[picker->bad], picker->moves[picker->next - 1]);
                picker->scores[picker->bad] = exchange;
                picker->bad++;
                continue;
            }
            return m;
        }
        if (picker->noisy_only) {
            picker->stage = FULL_DONE;
            return 0;
        }
        picker->stage = FULL_KILLER_1;
        [[fallthrough]];
    case FULL_KILLER_1:
        picker->stage = FULL_KILLER_2;
        if (!skip_quiets && picker->killers[0] && picker->killers[0] != picker->table_move && is_killer_playable(position, picker->killers[0]))
            return picker->killers[0];
        [[fallthrough]];
    case FULL_KILLER_2:
        picker->stage = FULL_COUNTER;
        if (!skip_quiets && picker->killers[1] && picker->killers[1] != picker->table_move && is_killer_playable(position, picker->killers[1]))
            return picker->killers[1];
        [[fallthrough]];
    case FULL_COUNTER: {
        picker->stage = FULL_MAKE_QUIETS;
        const move_t c = picker->counter;
        if (!skip_quiets && c && c != picker->table_move && c != picker->killers[0] && c != picker->killers[1] &&
            is_killer_playable(position, c))
            return c;
        [[fallthrough]];
    }
    case FULL_MAKE_QUIETS:
        if (!skip_quiets) {
            int count = 0;
            generate_quiets(position, picker->moves + picker->captures, &count);
            picker->count = picker->captures + count;
            for (int i = picker->captures; i < picker->count; i++) {
                int continuation;
                picker->scores[i] = quiet_history(picker, picker->moves[i], &continuation);
            }
            picker->next = picker->captures;
        }
        picker->stage = FULL_QUIETS;
        [[fallthrough]];
    case FULL_QUIETS:
        while (!skip_quiets && picker->next < picker->count) {
            const move_t m = select_best(picker, picker->next, picker->count);
            picker->next++;
            if (m == picker->table_move || is_refutation(picker, m)) continue;
            return m;
        }
        picker->stage = FULL_BAD_CAPTURES;
        [[fallthrough]];
    case FULL_BAD_CAPTURES:
        if (picker->bad_next < picker->bad) return picker->moves[picker->bad_next++];
        picker->stage = FULL_DONE;
        [[fallthrough]];
    case FULL_DONE:
    default: return 0;
    }
}
