// Iterative deepening over a principal variation search with quiescence, the staged
// move picker, the clock and stop test, and the info lines of a running search.
#include "search.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval.h"
#include "hash.h"
#include "threads.h"

thread_local search_state_t search_state;
search_limits_t search_limits;
root_line_t root_lines[MAX_MULTIPV];
std::int32_t root_line_count = 0;

// Root moves a search may play: the host's searchmoves, less the lines MultiPV has already
// found in this iteration. Inactive, every root move is searched as always.
struct root_filter_t {
    bool active;
    move_t allowed[MAX_MOVES];
    std::int32_t allowed_count; // 0 = every move
    move_t excluded[MAX_MULTIPV];
    std::int32_t excluded_count;
};
static thread_local root_filter_t root_filter;

// 0 on the thread that runs the search, 1.. on its helpers. Helpers search copies of
// the root with records of their own and share only the tables and the stop flag.
static thread_local int thread_index = 0;
struct alignas(64) node_count_t {
    std::atomic<std::uint64_t> nodes;
};
static node_count_t helper_nodes[MAX_THREADS];

std::uint64_t search_nodes_total()
{
    std::uint64_t total = search_state.nodes + search_state.qnodes;
    for (int i = 1; i <= helper_thread_count(); i++) total += helper_nodes[i].nodes.load(std::memory_order_relaxed);
    return total;
}

static bool root_move_allowed(move_t m)
{
    for (int i = 0; i < root_filter.excluded_count; i++)
        if (root_filter.excluded[i] == m) return false;
    if (root_filter.allowed_count == 0) return true;
    for (int i = 0; i < root_filter.allowed_count; i++)
        if (root_filter.allowed[i] == m) return true;
    return false;
}

static void filter_root_batch(move_picker_t* picker)
{
    int kept = 0;
    for (int i = 0; i < picker->count; i++)
        if (root_move_allowed(picker->moves[i])) picker->moves[kept++] = picker->moves[i];
    picker->count = kept;
}

static std::chrono::steady_clock::time_point search_start;

std::int64_t search_elapsed_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - search_start).count();
}

// This thread's records as a new search finds them.
static void clear_thread_records(const position_t* position)
{
    std::memset(&search_state, 0, sizeof(search_state));
    tt_hits = tt_misses = 0;
    eval_hits = eval_misses = 0;
    const int side = position->side;
    search_state.in_check[0] = is_square_attacked(position, position->king_square[side], side ^ 1);
}

// What the helpers start from, written before they are woken and only read after.
static position_t helper_root;
static root_filter_t helper_filter;
static int helper_depth_limit;
static thread_local position_t helper_position;

static void helper_search(int index)
{
    thread_index = index;
    std::memcpy(&helper_position, &helper_root, sizeof(position_t));
    root_filter = helper_filter;
    clear_thread_records(&helper_position);
    iterative_deepening(&helper_position, helper_depth_limit);
    helper_nodes[index].nodes.store(search_state.nodes + search_state.qnodes, std::memory_order_relaxed);
}

// Clears the previous search's results, history and killers, then deepens, with the
// helper threads when there are any.
void search_root(position_t* position, int max_depth)
{
    // start_search turns "no depth" into the default limit, so 0 never gets here.
    assert(max_depth > 0);
    clear_thread_records(position);
    const int helpers = helper_thread_count();
    if (helpers > 0) {
        std::memcpy(&helper_root, position, sizeof(position_t));
        helper_filter = root_filter;
        helper_depth_limit = max_depth;
        for (int i = 1; i <= helpers; i++) helper_nodes[i].nodes.store(0, std::memory_order_relaxed);
        start_helper_job(helper_search);
    }
    iterative_deepening(position, max_depth);
    if (helpers > 0) {
        search_limits.searching.store(0);
        wait_helper_job();
    }
}

thread_local std::int32_t capture_scores[MAX_MOVES];
const std::int32_t see_values[6] = {100, 300, 300, 500, 900, 44444};
// What the quiet moves of a node at depth 1..3 could still gain, at most, in centipawns.
const std::int32_t futility_margins[4] = {0, 150, 200, 400};

static constexpr int HASH_MOVE_LAST = -1048576;
static constexpr int PROMOTION_FIRST = 1048576;
// Captures order by victim, then by attacker: one victim step outweighs every attacker.
static constexpr int VICTIM_WEIGHT = 512;

// History is kept per from-square, to-square and piece: the move word's low 15 bits.
static constexpr move_t HISTORY_MASK = 0x7fff;
static_assert(sizeof(search_state_t::history) / sizeof(std::uint64_t) == HISTORY_MASK + 1);
static inline std::uint64_t& history_of(move_t m) { return search_state.history[m & HISTORY_MASK]; }

static inline bool is_capture(move_t m) { return move_captured(m) <= KING; }
static inline bool is_promotion(move_t m) { return move_promotion(m) <= KING; }

static double microseconds_since(const timeval& start)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec - start.tv_sec) * 1000000 + static_cast<double>(now.tv_usec - start.tv_usec);
}

// ---------------------------------------------------------------------------------
// Reporting

// " score mate M" in moves (negative when this side is mated) or " score cp C".
static void print_score(int score)
{
    if (score > MATE_THRESHOLD || score < -MATE_THRESHOLD) {
        const int plies = MATE_SCORE - (score < 0 ? -score : score);
        const int moves = (plies + 1) / 2;
        std::printf(" score mate %d", score < 0 ? -moves : moves);
    } else {
        std::printf(" score cp %d", score);
    }
}

void print_score_pv()
{
    print_score(search_state.root_score);
    std::printf(" pv ");
    char text[8];
    for (int i = 0; i < search_state.root_pv_length; i++) {
        move_to_string(search_state.root_pv[i], text);
        std::printf("%s ", text);
    }
    std::fflush(stdout);
}

// The figures every standard line carries, after its depth.
static void print_standard_figures()
{
    const std::int64_t ms = search_elapsed_ms();
    const std::uint64_t nodes = search_nodes_total();
    const std::uint64_t nps = ms > 0 ? nodes * 1000 / static_cast<std::uint64_t>(ms) : 0;
    std::printf(" nodes %llu nps %llu hashfull %d time %lld", static_cast<unsigned long long>(nodes), static_cast<unsigned long long>(nps),
                hash_permille(), static_cast<long long>(ms));
}

void print_standard_info(int index, int score, const pv_line_t* line, int bound)
{
    const int depth = search_state.iteration_depth;
    std::printf("info depth %d seldepth %d multipv %d", depth, std::max(depth, search_state.seldepth), index + 1);
    print_score(score);
    if (bound == BOUND_LOWER) std::printf(" lowerbound");
    if (bound == BOUND_UPPER) std::printf(" upperbound");
    print_standard_figures();
    std::printf(" pv");
    char text[8];
    for (int i = 0; i < line->length; i++) {
        move_to_string(line->moves[i], text, search_limits.chess960);
        std::printf(" %s", text);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The once-a-second line: the best line so far, or the figures alone before there is one.
static void print_standard_progress()
{
    const pv_line_t* root = reinterpret_cast<const pv_line_t*>(search_state.root_pv);
    if (root->length > 0) {
        print_standard_info(0, search_state.root_score, root, BOUND_EXACT);
        return;
    }
    std::printf("info depth %d", search_state.iteration_depth);
    print_standard_figures();
    std::printf("\n");
    std::fflush(stdout);
}

void print_info() { print_info_at(microseconds_since(search_limits.start_time) * 0.000001); }

void print_info_at(double seconds)
{
    // No time yet gives no speed; a speed beyond the printed range is capped.
    const double speed = seconds > 0 ? static_cast<double>(search_state.nodes) / seconds : 0;
    const int nps = speed >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int>(speed);
    const int time = 1000 * static_cast<int>(seconds);
    std::printf("info nodes %llu nps %d depth %d cachehits %llu cachemisses %llu time %d",
                static_cast<unsigned long long>(search_state.nodes), nps, search_state.iteration_depth,
                static_cast<unsigned long long>(tt_hits), static_cast<unsigned long long>(tt_misses), time);
    print_score_pv();
    std::printf("\n");
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------
// Clock and stop test

// Runs as a signal handler: it only touches lock-free atomics, and leaves the info line
// to the next stop test so that it never cuts into a line the search is printing.
void on_alarm(int)
{
    if (!search_limits.searching.load(std::memory_order_relaxed)) return;
    std::atomic<std::int32_t>& ticks = search_limits.ticks_left;
    if (ticks.load(std::memory_order_relaxed) != 0) ticks.fetch_sub(1, std::memory_order_relaxed);
    search_limits.info_due.store(1, std::memory_order_relaxed);
}

// The millisecond clock, read about once a millisecond: the hard limit (not while
// pondering) and the once-a-second line.
static void check_clock()
{
    const std::int64_t now = search_elapsed_ms();
    if (search_limits.hard_ms > 0 && now >= search_limits.hard_ms && !search_limits.pondering.load(std::memory_order_relaxed))
        search_limits.searching.store(0, std::memory_order_relaxed);
    // The node limit counts every thread.
    if (search_limits.node_limit != 0 && helper_thread_count() > 0 && search_nodes_total() > search_limits.node_limit)
        search_limits.searching.store(0, std::memory_order_relaxed);
    if (search_limits.report_info == REPORT_STANDARD && now >= search_limits.next_info_ms) {
        search_limits.next_info_ms = now + 1000;
        print_standard_progress();
    }
}

// A helper publishes its count for the main thread's reports and limits, and stops when
// the main thread does.
static int helper_stop()
{
    helper_nodes[thread_index].nodes.store(search_state.nodes + search_state.qnodes, std::memory_order_relaxed);
    return !search_limits.searching.load(std::memory_order_relaxed);
}

// Runs at every node: a countdown and a few compares, inlined into the search.
static inline int stop_now()
{
    if (thread_index != 0) [[unlikely]]
        return helper_stop();
    if (search_limits.poll && search_limits.poll_countdown-- == 0) [[unlikely]] {
        search_limits.poll_countdown = search_limits.poll_interval;
        search_limits.poll();
        if (search_limits.ms_clock) check_clock();
    }
    if (search_limits.info_due.load(std::memory_order_relaxed)) [[unlikely]] {
        search_limits.info_due.store(0, std::memory_order_relaxed);
        if (search_limits.report_info == REPORT_CLASSIC) print_info();
    }
    if (!search_limits.searching.load(std::memory_order_relaxed)) return 1;
    if (search_limits.node_limit != 0 && search_state.nodes > search_limits.node_limit) return 1;
    return search_limits.ticks_left.load(std::memory_order_relaxed) <= 0;
}

int should_stop() { return stop_now(); }

// ---------------------------------------------------------------------------------
// Move picker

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

void sort_quiets(move_t* list, int count)
{
    if (count < 2) return;
    std::uint64_t keys[MAX_MOVES];
    for (int i = 0; i < count; i++) keys[i] = history_of(list[i]);
    sort_by_key(list, keys, count);
}

// Appends the killer if it can still be played here as the quiet move it was.
static inline void offer_killer(const position_t* position, move_t killer, move_t* list, std::int32_t* count)
{
    if (killer != 0 && is_killer_playable(position, killer)) list[(*count)++] = killer;
}

void init_picker(move_picker_t* picker, const position_t* position, int ply, int depth)
{
    picker->stage = STAGE_HASH_MOVE;
    picker->batch = -1;
    picker->depth = depth;
    picker->key = position->key;
    picker->hash_move = 0;
    // Only this node writes the killers of its ply, and only as it returns; those two plies
    // up belong to an ancestor that is still running. Both hold still while the node runs.
    const move_t* here = search_state.killers[ply];
    const move_t* above = ply >= 2 ? search_state.killers[ply - 2] : nullptr;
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
        if (picker->depth > 1) sort_quiets(list, *count);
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

// ---------------------------------------------------------------------------------
// Memory prefetch

// Table and cache slots are nearly always misses to main memory. Asking for them before
// they are read lets the fetches overlap each other and the work in between.

static inline void prefetch_table_slot(std::uint64_t key)
{
    if (const std::uint32_t mask = hash_mask) __builtin_prefetch(&hash_table[static_cast<std::uint32_t>(key) & mask]);
}

static inline void prefetch_eval_slot(std::uint64_t key) { __builtin_prefetch(&eval_cache[key & (EVAL_CACHE_ENTRIES - 1)]); }

// A search child probes the table; next to the leaves it evaluates too.
static inline void prefetch_search_child(const position_t* p, move_t m, bool evaluation)
{
    const std::uint64_t key = key_after_move(p, m);
    prefetch_table_slot(key);
    if (evaluation) prefetch_eval_slot(key);
}

// A quiescence child reads both.
static inline void prefetch_child(const position_t* p, move_t m)
{
    const std::uint64_t key = key_after_move(p, m);
    prefetch_table_slot(key);
    prefetch_eval_slot(key);
}

// ---------------------------------------------------------------------------------
// Quiescence and static exchange

int see(const position_t* position, move_t move)
{
    const int to = move_to(move), piece = move_piece(move), captured = move_captured(move);
    bitboard_t attackers = attackers_to(position, to) & ~square_bit(move_from(move));
    // One entry per capture; a square has far fewer attackers than this.
    int gain[64];
    gain[0] = captured <= KING ? see_values[captured] : 0;
    int value = material_value[piece];
    int n = 1;
    int colour = position->side ^ 1;
    while (true) {
        int type = PAWN;
        bitboard_t found = 0;
        for (; type <= KING; type++) {
            found = position->pieces[piece_index(colour, type)] & attackers;
            if (found) break;
        }
        if (!found) break;
        gain[n] = value - gain[n - 1];
        value = see_values[type];
        n++;
        attackers &= ~(found & (0 - found));
        if (!attackers) break;
        colour ^= 1;
    }
    for (int k = n - 1; k >= 1; k--) gain[k - 1] = -std::max(-gain[k - 1], gain[k]);
    return gain[0];
}

int quiesce(position_t* position, int ply, int alpha, int beta)
{
    if (stop_now()) return 0;
    search_state.qnodes++;
    // The capture sort reads the table after the evaluation has read its cache.
    prefetch_table_slot(position->key);
    if (is_repetition(position)) return REPETITION_SCORE;
    const int stand = evaluate(position);
    // The per-ply undo entries end here.
    if (ply >= MAX_PLY - 1) return stand;
    if (ply > search_state.seldepth) search_state.seldepth = ply;

    const int side = position->side;
    const bool promotes_next = (position->pieces[piece_index(side, PAWN)] & cached->seventh_rank[side]) != 0;
    const int margin = promotes_next ? 2 * material_value[QUEEN] : material_value[QUEEN];
    if (stand + margin < alpha) return alpha;
    if (stand > alpha) {
        if (stand >= beta) return beta;
        alpha = stand;
    }

    move_t list[MAX_MOVES];
    int count = 0;
    generate_captures(position, list, &count);
    if (count > 1) sort_captures(list, count, hash_best_move(position->key));
    if (count > 0) prefetch_child(position, list[0]);

    for (int i = 0; i < count; i++) {
        const move_t m = list[i];
        if (i + 1 < count) prefetch_child(position, list[i + 1]);
        const int captured = move_captured(m);
        const int victim = captured <= KING ? see_values[captured] : 0;
        // Only a dearer piece taking a cheaper one can lose the exchange.
        if (see_values[move_piece(m)] > victim && see(position, m) < 0) continue;
        make_move(position, m, ply);
        if (is_square_attacked(position, position->king_square[side], side ^ 1)) {
            unmake_move(position, m, ply);
            continue;
        }
        const int s = -quiesce(position, ply + 1, -beta, -alpha);
        unmake_move(position, m, ply);
        if (stop_now()) return alpha;
        if (s > alpha) {
            if (s >= beta) return beta;
            alpha = s;
        }
    }
    return alpha;
}

// ---------------------------------------------------------------------------------
// Principal variation search

// Holds only while neither king is attacked: then only the moved piece, the piece it
// takes and the lines through its from-square can change the answer.
static inline bool judge_by_tables(const position_t* p, move_t m, bool* gives_check)
{
    const cached_tables_t& c = *cached;
    const int us = p->side, them = us ^ 1;
    const int from = move_from(m), to = move_to(m), piece = move_piece(m);
    const int placed = move_promotion(m) == NO_PIECE ? piece : move_promotion(m);
    const bitboard_t from_bit = square_bit(from), to_bit = square_bit(to);
    const bitboard_t occupancy = (p->occupied_all ^ from_bit) | to_bit;
    const bitboard_t* mine = &p->pieces[piece_index(us, PAWN)];
    const bitboard_t* theirs = &p->pieces[piece_index(them, PAWN)];

    if (piece == KING) {
        // A piece never attacks its own square, so the one taken there needs no masking.
        if (is_square_attacked_over(p, to, them, occupancy)) return false;
    } else {
        // Only the line through the from-square can open onto the king; a slider taken on
        // it no longer attacks.
        const int king = p->king_square[us];
        if ((c.bishop_attacks[king] & from_bit) && (bishop_attacks_from(king, occupancy) & (theirs[BISHOP] | theirs[QUEEN]) & ~to_bit))
            return false;
        if ((c.rook_attacks[king] & from_bit) && (rook_attacks_from(king, occupancy) & (theirs[ROOK] | theirs[QUEEN]) & ~to_bit))
            return false;
    }

    // A check comes from the moved piece on its new square (a promoted one as what it
    // became), or from a line that the from-square opened.
    const int enemy_king = p->king_square[them];
    bool check;
    switch (placed) {
    case PAWN: check = (c.pawn_attackers[us][enemy_king] & to_bit) != 0; break;
    case KNIGHT: check = (c.knight_attacks[enemy_king] & to_bit) != 0; break;
    case BISHOP: check = (c.bishop_attacks[enemy_king] & to_bit) && (bishop_attacks_from(enemy_king, occupancy) & to_bit); break;
    case ROOK: check = (c.rook_attacks[enemy_king] & to_bit) && (rook_attacks_from(enemy_king, occupancy) & to_bit); break;
    case QUEEN:
        check = ((c.bishop_attacks[enemy_king] & to_bit) && (bishop_attacks_from(enemy_king, occupancy) & to_bit)) ||
                ((c.rook_attacks[enemy_king] & to_bit) && (rook_attacks_from(enemy_king, occupancy) & to_bit));
        break;
    default: check = (c.king_attacks[enemy_king] & to_bit) != 0; break;
    }
    if (!check && (c.queen_attacks[enemy_king] & from_bit)) {
        const bitboard_t diagonal = (mine[BISHOP] | mine[QUEEN]) & ~from_bit;
        const bitboard_t straight = (mine[ROOK] | mine[QUEEN]) & ~from_bit;
        check = (c.bishop_attacks[enemy_king] & from_bit) ? (bishop_attacks_from(enemy_king, occupancy) & diagonal) != 0
                                                           : (rook_attacks_from(enemy_king, occupancy) & straight) != 0;
    }
    *gives_check = check;
    return true;
}

bool move_is_legal_by_tables(const position_t* position, move_t move, bool* gives_check) { return judge_by_tables(position, move, gives_check); }

static inline void remember_killer(int ply, move_t m)
{
    move_t* killers = search_state.killers[ply];
    if (killers[0] != m) {
        killers[1] = killers[0];
        killers[0] = m;
    }
}

// A new best root move: the score of the search (of its first line: MultiPV's other lines
// report at the end of the iteration), and a line to show.
static void report_root_raise(int score, const pv_line_t* line, move_t previous_best)
{
    if (search_state.pv_index != 0) return;
    search_state.root_score = score;
    if (thread_index != 0) return;
    if (search_limits.report_info == REPORT_CLASSIC) print_info();
    if (search_limits.report_info == REPORT_STANDARD && line->moves[0] != previous_best) print_standard_info(0, score, line, BOUND_EXACT);
}

// The root move being searched, after the first second and at most a few times a second.
static void report_current_move(move_t m, int number)
{
    if (thread_index != 0) return;
    const std::int64_t now = search_elapsed_ms();
    if (now < search_limits.next_currmove_ms) return;
    search_limits.next_currmove_ms = now + 300;
    char text[8];
    move_to_string(m, text, search_limits.chess960);
    std::printf("info depth %d currmove %s currmovenumber %d\n", search_state.iteration_depth, text, number);
    std::fflush(stdout);
}

// The line the table holds from here: each stored move is made only once it is found
// legal, and the walk stops at a repeated position or after TABLE_LINE_MAX moves, which
// also ends a cycle too young for the repetition test.
static constexpr int TABLE_LINE_MAX = 32;

static bool line_from_table(position_t* position, pv_line_t* line)
{
    const int max_length = TABLE_LINE_MAX;
    int length = 0;
    while (length < max_length) {
        const move_t m = hash_best_move(position->key);
        if (m == 0 || legal_move_matching(position, m, length) != m) break;
        make_move(position, m, length);
        line->moves[length++] = m;
        if (is_repetition(position)) break;
    }
    for (int i = length - 1; i >= 0; i--) unmake_move(position, line->moves[i], i);
    line->length = length;
    return length > 0;
}

// Null move: a side that can pass and still reach beta is far enough ahead. Deep nodes
// reduce more, since the reduced search is then still deep enough to see threats.
static constexpr int NULL_MOVE_MIN_DEPTH = 3;
static constexpr int NULL_MOVE_DEEP = 7;

static inline bool null_move_fails_high(position_t* position, int depth, int ply, int beta)
{
    const int reduction = depth >= NULL_MOVE_DEEP ? 3 : 2;
    make_null_move(position, ply);
    search_state.in_check[ply + 1] = 0;
    const int s = -alpha_beta(position, depth - 1 - reduction, ply + 1, -beta, -beta + 1, 0, nullptr, 0);
    unmake_null_move(position, ply);
    return s >= beta;
}

// Near the leaves, quiet moves cannot lift a position this far below alpha; decided once
// per node from the cheap balance.
static constexpr int FUTILITY_MAX_DEPTH = 3;

static inline bool node_is_futile(const position_t* position, int depth, int alpha, bool in_check)
{
    return depth <= FUTILITY_MAX_DEPTH && !in_check && alpha >= evaluate_material(position) + futility_margins[depth];
}

// A quiet move that would be pruned, told from the tables without making it: 1 when it
// is pruned, -1 when it is illegal, 0 when it must be made to tell (it gives check, or
// it castles, or a king is attacked so the tables cannot say).
static inline int prune_unmade(const position_t* position, move_t m, int* tell_without_making)
{
    if (*tell_without_making < 0) {
        const int us = position->side;
        *tell_without_making = !is_square_attacked(position, position->king_square[us], us ^ 1) &&
                               !is_square_attacked(position, position->king_square[us ^ 1], us);
    }
    if (!*tell_without_making || is_castling(m)) return 0;
    bool checks;
    if (!judge_by_tables(position, m, &checks)) return -1;
    return checks ? 0 : 1;
}

// Fail high: the table keeps the refutation; quiet ones become history and killers.
static inline int fail_high(std::uint64_t key, int depth, int ply, int beta, move_t m, bool store)
{
    if (store) hash_store(key, score_to_table(beta, ply), depth, BOUND_LOWER, m);
    if (is_capture(m)) return beta;
    history_of(m) += static_cast<std::uint64_t>(depth);
    if (is_promotion(m)) return beta;
    remember_killer(ply, m);
    return beta;
}

int alpha_beta(position_t* position, int depth, int ply, int alpha, int beta, int allow_null, pv_line_t* pv, int want_pv)
{
    // 1. Stop test and node count. Near the leaves the material balance or the evaluation
    // reads the cache right after the table probe; the null move's child probes the table.
    if (stop_now()) return alpha;
    search_state.nodes++;
    const std::uint64_t key = position->key;
    if (depth <= FUTILITY_MAX_DEPTH) prefetch_eval_slot(key);
    if (allow_null && depth >= NULL_MOVE_MIN_DEPTH) {
        const std::uint64_t en_passant = position->en_passant ? zobrist[ZOBRIST_EN_PASSANT + forward_scan(position->en_passant)] : 0;
        prefetch_table_slot(key ^ zobrist[ZOBRIST_SIDE] ^ en_passant);
    }

    // 2. A repetition inside the game or the line is a draw.
    if (ply > 0 && is_repetition(position)) return REPETITION_SCORE;

    // 3. Table probe: a deep enough entry whose bound settles the window ends the node.
    // Not the root while it has no line yet, unless the entry holds a legal move for one.
    // A root restricted to some of its moves is not the position the entry speaks of.
    const bool restricted_root = ply == 0 && root_filter.active;
    int s;
    if (hash_probe(key, depth, alpha, beta, &s, ply) && !restricted_root) {
        if (ply > 0 || search_state.root_pv_length > 0) return s;
        if (line_from_table(position, pv)) {
            report_root_raise(s, pv, 0);
            return s;
        }
    }

    // 4. Check extension; the leaves go to quiescence; the per-ply arrays end at MAX_PLY.
    const int in_check = search_state.in_check[ply];
    if (in_check) depth++;
    if (depth <= 0) {
        if (want_pv) pv->length = 0;
        return quiesce(position, ply, alpha, beta);
    }
    if (ply >= MAX_PLY - 1) return evaluate(position);

    // 5. Null move.
    if (allow_null && depth >= NULL_MOVE_MIN_DEPTH && !in_check && null_move_fails_high(position, depth, ply, beta)) return beta;

    // 6. Futility: whether quiet moves after the first searched move need a search at all.
    const bool futility = node_is_futile(position, depth, alpha, in_check);

    // 7. The moves, batch by batch from the picker.
    move_picker_t picker;
    init_picker(&picker, position, ply, depth);
    pv_line_t child_pv;
    move_t best = 0;
    int bound = BOUND_UPPER;
    int searched = 0, raised = 0;
    int root_moves = 0;
    int tell_without_making = -1; // 1 yes, 0 no, -1 not known yet
    const bool leaves_next = depth <= 1;

    while (next_moves(&picker, position)) {
        if (restricted_root) filter_root_batch(&picker);
        const move_t* list = picker.moves;
        const int count = picker.count;
        const bool prune_quiets = futility && picker_in_quiets(&picker);
        if (count > 0) prefetch_search_child(position, list[0], leaves_next);
        for (int i = 0; i < count; i++) {
            const move_t m = list[i];
            const bool prunable = prune_quiets && searched;
            if (i + 1 < count && !prunable) prefetch_search_child(position, list[i + 1], leaves_next);

            // 7a. Most quiet moves of a futile node are pruned; telling that without making
            // each one is the bulk of the saving.
            if (prunable) {
                const int verdict = prune_unmade(position, m, &tell_without_making);
                if (verdict < 0) continue;
                if (verdict > 0) {
                    search_state.pruned++;
                    continue;
                }
            }

            // 7b. Make it; skip it if it leaves our king attacked; note whether it checks.
            make_move(position, m, ply);
            const int side = position->side;
            if (is_square_attacked(position, position->king_square[side ^ 1], side)) {
                unmake_move(position, m, ply);
                continue;
            }
            const int gives_check = is_square_attacked(position, position->king_square[side], side ^ 1);
            search_state.in_check[ply + 1] = gives_check;
            if (prunable && !gives_check) {
                search_state.pruned++;
                unmake_move(position, m, ply);
                continue;
            }

            // 7c. Principal variation search: after the first raise, a null window first.
            if (ply == 0 && search_limits.report_info == REPORT_STANDARD) report_current_move(m, ++root_moves);
            if (!want_pv || !raised) {
                child_pv.length = 0;
                s = -alpha_beta(position, depth - 1, ply + 1, -beta, -alpha, 1, &child_pv, want_pv);
            } else {
                s = -alpha_beta(position, depth - 1, ply + 1, -alpha - 1, -alpha, 1, nullptr, 0);
                if (s > alpha) {
                    child_pv.length = 0;
                    s = -alpha_beta(position, depth - 1, ply + 1, -beta, -alpha, 1, &child_pv, 1);
                }
            }
            unmake_move(position, m, ply);
            if (stop_now()) return alpha;

            // 8. Fail low, fail high, or a new best line.
            if (s <= alpha) {
                searched = 1;
                continue;
            }
            if (s >= beta) return fail_high(key, depth, ply, beta, m, !restricted_root);
            const move_t previous_best = ply == 0 ? pv->moves[0] : 0;
            if (want_pv) {
                pv->moves[0] = m;
                std::memcpy(&pv->moves[1], child_pv.moves, sizeof(move_t) * static_cast<std::size_t>(child_pv.length));
                pv->length = child_pv.length + 1;
            }
            best = m;
            if (ply == 0) report_root_raise(s, pv, previous_best);
            alpha = s;
            bound = BOUND_EXACT;
            searched = 1;
            raised = 1;
        }
    }

    // 9. No legal move: mated (sooner is worse) or stalemated.
    if (!searched) {
        s = in_check ? ply - MATE_SCORE : STALEMATE_SCORE;
        if (!restricted_root) hash_store(key, score_to_table(s, ply), depth, BOUND_UPPER, 0);
        return s;
    }

    // 10. Final store; a quiet best move becomes a killer.
    if (!restricted_root) hash_store(key, score_to_table(alpha, ply), depth, bound, best);
    if (best != 0 && !is_capture(best) && !is_promotion(best)) remember_killer(ply, best);
    return alpha;
}

// ---------------------------------------------------------------------------------
// Deepening loop and search start

// After an iteration of the standard front end's search: MultiPV's other lines, each
// searched with the lines before it left out, the lines' report, and the limits that end
// the deepening (the soft time limit, a mate as short as asked). True to end it.
static bool end_of_iteration(position_t* position, int depth)
{
    const pv_line_t* root = reinterpret_cast<const pv_line_t*>(search_state.root_pv);
    root_lines[0].line = *root;
    root_lines[0].score = search_state.root_score;
    root_line_count = root->length > 0 ? 1 : 0;
    if (search_limits.multipv > 1 && root_line_count == 1 && search_limits.searching.load(std::memory_order_relaxed)) {
        for (int k = 1; k < search_limits.multipv; k++) {
            root_filter.excluded[root_filter.excluded_count++] = root_lines[k - 1].line.moves[0];
            root_filter.active = true;
            search_state.pv_index = k;
            pv_line_t* line = &root_lines[k].line;
            line->length = 0;
            line->moves[0] = 0;
            const int s = alpha_beta(position, depth, 0, -INF_SCORE, INF_SCORE, 0, line, 1);
            // A stopped search leaves half a line; a root without moves left, none.
            if (stop_now() || line->length == 0) break;
            root_lines[k].score = s;
            root_line_count = k + 1;
        }
        search_state.pv_index = 0;
        root_filter.excluded_count = 0;
        root_filter.active = root_filter.allowed_count > 0;
    }
    for (int k = 0; k < root_line_count; k++) print_standard_info(k, root_lines[k].score, &root_lines[k].line, BOUND_EXACT);

    const int score = search_state.root_score;
    if (search_limits.mate_moves > 0 && score > MATE_THRESHOLD && (MATE_SCORE - score + 1) / 2 <= search_limits.mate_moves) return true;
    return search_limits.soft_ms > 0 && !search_limits.pondering.load(std::memory_order_relaxed) && search_elapsed_ms() >= search_limits.soft_ms;
}

// Helpers leave out some depths, each its own pattern, so that they do not all search
// the tree the main thread searches.
static bool helper_skips(int depth)
{
    static constexpr int SKIP_SIZE[20] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
    static constexpr int SKIP_PHASE[20] = {0, 1, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};
    const int i = (thread_index - 1) % 20;
    return ((depth + SKIP_PHASE[i]) / SKIP_SIZE[i]) % 2 != 0;
}

void iterative_deepening(position_t* position, int max_depth)
{
    // The root line and its length are laid out as a pv_line_t.
    static_assert(offsetof(search_state_t, root_pv_length) - offsetof(search_state_t, root_pv) == offsetof(pv_line_t, length));
    pv_line_t* root = reinterpret_cast<pv_line_t*>(search_state.root_pv);
    const bool main_thread = thread_index == 0;
    const bool standard = main_thread && search_limits.report_info == REPORT_STANDARD;
    search_state.iteration_depth = 2;
    int score = alpha_beta(position, 2, 0, -INF_SCORE, INF_SCORE, 0, root, 1);
    if (standard && !should_stop() && end_of_iteration(position, 2)) return;
    search_state.iteration_depth = 3;
    if (max_depth <= 2) return;
    for (int d = 3;; d++) {
        if (!main_thread && helper_skips(d)) {
            if (d + 1 > max_depth || should_stop()) return;
            continue;
        }
        int s = alpha_beta(position, d, 0, score - ASPIRATION_WINDOW, score + ASPIRATION_WINDOW, 0, root, 1);
        // At or outside a bound the window guessed wrong: search the full window.
        if (s < score - (ASPIRATION_WINDOW - 1) || s > score + (ASPIRATION_WINDOW - 1)) {
            if (standard && !should_stop()) print_standard_info(0, s, root, s < score ? BOUND_UPPER : BOUND_LOWER);
            s = alpha_beta(position, d, 0, -INF_SCORE, INF_SCORE, 0, root, 1);
        }
        if (main_thread && search_limits.report_info == REPORT_CLASSIC) print_info();
        if (standard && !should_stop() && end_of_iteration(position, d)) return;
        if (should_stop()) return;
        if (search_state.root_score > MATE_THRESHOLD || search_state.root_score < -MATE_THRESHOLD) return;
        search_state.iteration_depth = d + 1;
        if (d + 1 > max_depth) return;
        score = s;
    }
}

// A twenty-fifth of the clock in one-second ticks; longer thinks get one tick more at
// each doubling from 16 ticks on, up to four.
int clock_ticks(int clock_ms)
{
    const int seconds = clock_ms / 1000;
    if (seconds == 0) return NO_CLOCK_TICKS;
    const int t = seconds / 25;
    if (t <= 0) return 1;
    if (t <= 15) return t;
    if (t <= 29) return t + 1;
    if (t <= 58) return t + 2;
    if (t <= 117) return t + 3;
    return t + 4;
}

static constexpr int TABLE_CLOCK_MS = 25000;

int clock_budget_ms(int clock_ms, int movetime)
{
    if (movetime > 0) return movetime;
    if (clock_ms >= TABLE_CLOCK_MS || clock_ms == 0) return 0;
    // A clock that is already spent (negative) gets the shortest think there is.
    return clock_ms / 25 > 0 ? clock_ms / 25 : 1;
}

// One-shot first tick after `first_ms`, then one a second until disarmed.
static void arm_clock(int first_ms)
{
    itimerval timer{};
    timer.it_value.tv_sec = first_ms / 1000;
    timer.it_value.tv_usec = (first_ms % 1000) * 1000;
    timer.it_interval.tv_sec = 1;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

static void disarm_clock()
{
    itimerval timer{};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Field by field: the atomics cannot be cleared with memset.
static void reset_limits()
{
    search_limits.node_limit = 0;
    search_limits.searching.store(0);
    search_limits.ticks_left.store(0);
    search_limits.report_info = REPORT_NONE;
    search_limits.poll = nullptr;
    search_limits.poll_interval = POLL_INTERVAL;
    search_limits.poll_countdown = 0;
    search_limits.start_time = timeval{};
    search_limits.info_due.store(0);
    search_limits.ms_clock = false;
    search_limits.soft_ms = 0;
    search_limits.hard_ms = 0;
    search_limits.pondering.store(0);
    search_limits.mate_moves = 0;
    search_limits.multipv = 1;
    search_limits.next_info_ms = 0;
    search_limits.next_currmove_ms = 0;
    root_filter.active = false;
    root_filter.allowed_count = 0;
    root_filter.excluded_count = 0;
    root_line_count = 0;
}

// A negative depth would break the search's precondition: search the least there is.
static int depth_limit_of(int depth, bool infinite)
{
    const int limit = depth != 0 && !infinite ? depth : DEFAULT_DEPTH_LIMIT;
    return limit < 0 ? 1 : limit;
}

void start_search(position_t* position, int wtime, int btime, int, int depth, std::uint64_t nodes, int infinite,
                  int report_info, int movetime, void (*poll)())
{
    const int clock_ms = position->side == BLACK ? btime : wtime;

    reset_limits();

    const int depth_limit = depth_limit_of(depth, infinite);

    // With a budget the ticks still come once a second, the first one early enough that
    // the last falls when the budget is spent.
    const int budget = clock_budget_ms(clock_ms, movetime);
    int ticks, first_tick_ms = 1000;
    if (budget > 0) {
        ticks = (budget + 999) / 1000;
        first_tick_ms = budget - 1000 * (ticks - 1);
    } else {
        ticks = clock_ticks(clock_ms);
    }
    search_limits.ticks_left.store(ticks);

    search_limits.report_info = report_info;
    search_limits.node_limit = nodes;
    search_limits.poll = poll;
    search_limits.poll_interval = POLL_INTERVAL;
    search_limits.poll_countdown = POLL_INTERVAL;

    std::signal(SIGALRM, on_alarm);
    gettimeofday(&search_limits.start_time, nullptr);
    search_start = std::chrono::steady_clock::now();
    search_limits.searching.store(1);
    arm_clock(first_tick_ms);

    search_root(position, depth_limit);

    search_limits.searching.store(0);
    disarm_clock();
}

// A share of the clock for the moves assumed left (the host's movestogo, else 30) plus
// most of the increment is the move's target. No iteration starts past half of it, since
// the next one would likely overrun it; the search stops at twice the target, and never
// uses more than half the clock left after the overhead, so that a low clock living on
// its increment, or the last moves before a control, keep a reserve against lag.
void plan_time(int clock_ms, int increment_ms, int movestogo, int overhead_ms, std::int64_t* soft_ms, std::int64_t* hard_ms)
{
    const std::int64_t left = std::max<std::int64_t>(1, static_cast<std::int64_t>(clock_ms) - overhead_ms);
    const std::int64_t moves = movestogo > 0 ? std::min(movestogo, 50) : 30;
    const std::int64_t target = left / moves + std::max(0, increment_ms) * std::int64_t{3} / 4;
    const std::int64_t hard = std::max<std::int64_t>(1, std::min(2 * target, left / 2));
    *hard_ms = hard;
    *soft_ms = std::max<std::int64_t>(1, std::min(target / 2, hard));
}

void run_search(position_t* position, const search_request_t* request)
{
    reset_limits();
    const int mover_clock = position->side == BLACK ? request->btime : request->wtime;
    const int mover_increment = position->side == BLACK ? request->binc : request->winc;
    search_limits.ms_clock = true;
    // No alarm runs: the one-second ticks never fall.
    search_limits.ticks_left.store(NO_CLOCK_TICKS);
    if (!request->infinite) {
        if (request->movetime > 0) {
            search_limits.hard_ms = std::max(1, request->movetime - request->move_overhead);
            search_limits.soft_ms = search_limits.hard_ms;
        } else if (request->clock_given) {
            plan_time(mover_clock, mover_increment, request->movestogo, request->move_overhead, &search_limits.soft_ms,
                      &search_limits.hard_ms);
        }
    }
    search_limits.pondering.store(request->ponder ? 1 : 0);
    search_limits.node_limit = request->nodes;
    search_limits.mate_moves = request->mate;
    search_limits.multipv = std::clamp(request->multipv, 1, MAX_MULTIPV);
    search_limits.chess960 = request->chess960;
    for (int i = 0; i < request->searchmove_count && i < MAX_MOVES; i++) root_filter.allowed[root_filter.allowed_count++] = request->searchmoves[i];
    root_filter.active = root_filter.allowed_count > 0;
    search_limits.report_info = REPORT_STANDARD;
    search_limits.poll = request->poll;
    search_limits.poll_interval = MS_CLOCK_POLL_INTERVAL;
    search_limits.poll_countdown = MS_CLOCK_POLL_INTERVAL;
    search_limits.next_info_ms = 1000;
    search_limits.next_currmove_ms = 1000;

    gettimeofday(&search_limits.start_time, nullptr);
    search_start = std::chrono::steady_clock::now();
    search_limits.searching.store(1);
    search_root(position, depth_limit_of(request->depth, request->infinite));
    search_limits.searching.store(0);
    root_filter.active = false;
}

move_t ponder_move(position_t* position)
{
    const move_t best = search_state.root_pv_length > 0 ? search_state.root_pv[0] : 0;
    if (best == 0 || legal_move_matching(position, best, 0) != best) return 0;
    make_move(position, best, 0);
    move_t reply = search_state.root_pv_length > 1 ? search_state.root_pv[1] : 0;
    if (reply == 0 || legal_move_matching(position, reply, 1) != reply) {
        reply = hash_best_move(position->key);
        if (reply != 0 && legal_move_matching(position, reply, 1) != reply) reply = 0;
    }
    unmake_move(position, best, 0);
    return reply;
}
