// Iterative deepening over a principal variation search with quiescence: the search's
// start from the request, the workers and the helper threads, the root filter, MultiPV,
// the deepening loop and the tree search itself. Moves come from the picker, time from the
// clock, and what the search says goes to the request's reporter.
#include "search.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "eval.h"
#include "hash.h"
#include "movepick.h"
#include "report.h"
#include "tablebase.h"
#include "threads.h"
#include "timeman.h"

bool root_move_allowed(const search_worker_t* worker, move_t m)
{
    const root_filter_t& filter = worker->root_filter;
    for (int i = 0; i < filter.excluded_count; i++)
        if (filter.excluded[i] == m) return false;
    if (filter.allowed_count == 0) return true;
    for (int i = 0; i < filter.allowed_count; i++)
        if (filter.allowed[i] == m) return true;
    return false;
}

static void filter_root_batch(const search_worker_t* worker, move_picker_t* picker)
{
    int kept = 0;
    for (int i = 0; i < picker->count; i++)
        if (root_move_allowed(worker, picker->moves[i])) picker->moves[kept++] = picker->moves[i];
    picker->count = kept;
}

// The worker as a new search finds it: the search's per-thread tables are cleared here.
static void clear_worker(search_worker_t* worker, const position_t* position)
{
    std::memset(&worker->search_state, 0, sizeof(worker->search_state));
    worker->table = {};
    worker->cache = {};
    worker->tbhits = 0;
    const int side = position->side;
    worker->search_state.in_check[0] = is_square_attacked(position, position->king_square[side], side ^ 1);
}

// What the helpers start from: a copy of the root, the filter and the depth, which stay
// put until every helper has finished. The filter is a copy too: MultiPV changes the main
// thread's own while a late helper may still be starting.
struct helper_start_t {
    search_limits_t* limits;
    const position_t* root;
    root_filter_t filter;
    int depth_limit;
};

// Each thread's worker, kept from search to search: [0] for the thread that runs the
// search, [i] for helper i. Made on first use; only the thread of its index touches it
// while searching.
static std::unique_ptr<search_worker_t> workers[MAX_THREADS];

static search_worker_t* worker_of(int index)
{
    if (!workers[index]) workers[index] = std::make_unique<search_worker_t>();
    return workers[index].get();
}

void make_search_worker() { worker_of(0); }

// A helper's start: it takes its thread's worker, and hands it on from there.
static void helper_search(int index, void* context)
{
    const helper_start_t* start = static_cast<const helper_start_t*>(context);
    search_worker_t* worker = worker_of(index);
    worker->limits = start->limits;
    worker->index = index;
    use_helper_eval_cache(index);
    std::memcpy(&worker->root, start->root, sizeof(position_t));
    worker->root_filter = start->filter;
    clear_worker(worker, &worker->root);
    if (const auto prepare = worker->limits->method->prepare) prepare(worker, &worker->root);
    publish_nodes(worker);
    publish_tbhits(worker);
    start->limits->helpers[index].store(worker, std::memory_order_release);
    iterative_deepening(worker, &worker->root, start->depth_limit);
    settle_eval_cache();
    publish_nodes(worker);
}

// Clears the previous search's results, history and killers, then deepens, with the
// helper threads when there are any.
void search_root(search_worker_t* worker, position_t* position, int max_depth)
{
    // run_search turns "no depth" into the default limit, so 0 never gets here.
    assert(max_depth > 0);
    clear_worker(worker, position);
    search_limits_t* limits = worker->limits;
    if (const auto prepare = limits->method->prepare) prepare(worker, position);
    const int helpers = limits->helper_count = helper_thread_count();
    // The main thread's own copy of the root is the helpers' snapshot: it moves on
    // `position` while they copy.
    helper_start_t start;
    if (helpers > 0) {
        start = {limits, &worker->root, worker->root_filter, max_depth};
        std::memcpy(&worker->root, position, sizeof(position_t));
        // A helper counts once it has said where its worker is, with its counts cleared
        // for this search.
        for (int i = 1; i <= helpers; i++) limits->helpers[i].store(nullptr, std::memory_order_relaxed);
        start_helper_job(helper_search, &start);
    }
    iterative_deepening(worker, position, max_depth);
    settle_eval_cache();
    if (helpers > 0) {
        limits->searching.store(0);
        wait_helper_job();
    }
}

const std::int32_t see_values[6] = {100, 300, 300, 500, 900, 44444};
// What the quiet moves of a node at depth 1..3 could still gain, at most, in centipawns.
const std::int32_t futility_margins[4] = {0, 150, 200, 400};

// ---------------------------------------------------------------------------------
// Stop test

void check_clock(const search_worker_t* worker)
{
    search_limits_t* limits = worker->limits;
    const std::int64_t now = search_elapsed_ms(limits);
    if (hard_limit_passed(limits, now)) limits->searching.store(0, std::memory_order_relaxed);
    // The node limit counts every thread.
    if (limits->node_limit != 0 && limits->helper_count > 0 && search_nodes_total(worker) > limits->node_limit)
        limits->searching.store(0, std::memory_order_relaxed);
    const search_reporter_t& reporter = *limits->reporter;
    if (reporter.every_second && now >= limits->next_info_ms) {
        limits->next_info_ms = now + 1000;
        reporter.every_second(worker);
    }
}

int helper_should_stop(search_worker_t* worker)
{
    publish_nodes(worker);
    // The node limit counts every thread. The main thread checks it, but when it is kept
    // off its core the helpers would run on past it: they look too, now and then, at the
    // helpers' counts (all but the main thread's, so never early).
    const search_limits_t* limits = worker->limits;
    const std::uint64_t own = worker->search_state.nodes + worker->search_state.qnodes;
    if (limits->node_limit != 0 && (own & 1023) == 0 && helper_nodes_total(limits) > limits->node_limit) return 1;
    return !limits->searching.load(std::memory_order_relaxed);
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

int quiesce(search_worker_t* worker, position_t* position, int ply, int alpha, int beta)
{
    if (should_stop(worker)) return 0;
    worker->search_state.qnodes++;
    // The capture sort reads the table after the evaluation.
    prefetch_table_slot(position->key);
    if (is_repetition(position)) return REPETITION_SCORE;
    const int stand = evaluate_deferred(position, &worker->cache);
    // The per-ply undo entries end here.
    if (ply >= MAX_PLY - 1) return stand;
    if (ply > worker->search_state.seldepth) worker->search_state.seldepth = ply;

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
    quiesce_captures(position, list, &count);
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
        const int s = -quiesce(worker, position, ply + 1, -beta, -alpha);
        unmake_move(position, m, ply);
        if (should_stop(worker)) return alpha;
        if (s > alpha) {
            if (s >= beta) return beta;
            alpha = s;
        }
    }
    return alpha;
}

// ---------------------------------------------------------------------------------
// Principal variation search

// A new best root move: the score of the search (of its first line: MultiPV's other lines
// report at the end of the iteration), and a line to show.
void report_root_raise(search_worker_t* worker, int score, const pv_line_t* line, move_t previous_best)
{
    if (worker->search_state.pv_index != 0) return;
    worker->search_state.root_score = score;
    if (worker->index != 0) return;
    worker->limits->has_line.store(true, std::memory_order_relaxed);
    if (const auto best_move = worker->limits->reporter->best_move) best_move(worker, score, line, previous_best);
}

void report_current_move(const search_worker_t* worker, move_t m, int number)
{
    if (worker->index != 0) return;
    if (const auto current_move = worker->limits->reporter->current_move) current_move(worker, m, number);
}

// The line the table holds from here: each stored move is made only once it is found
// legal, and the walk stops at a repeated position or after TABLE_LINE_MAX moves, which
// also ends a cycle too young for the repetition test.
static constexpr int TABLE_LINE_MAX = 32;

bool line_from_table(position_t* position, pv_line_t* line)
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

static inline bool null_move_fails_high(search_worker_t* worker, position_t* position, int depth, int ply, int beta)
{
    const int reduction = depth >= NULL_MOVE_DEEP ? 3 : 2;
    make_null_move(position, ply);
    worker->search_state.in_check[ply + 1] = 0;
    const int s = -alpha_beta(worker, position, depth - 1 - reduction, ply + 1, -beta, -beta + 1, 0, nullptr, 0);
    unmake_null_move(position, ply);
    return s >= beta;
}

// Near the leaves, quiet moves cannot lift a position this far below alpha; decided once
// per node from the cheap balance.
static constexpr int FUTILITY_MAX_DEPTH = 3;

static inline bool node_is_futile(search_worker_t* worker, const position_t* position, int depth, int alpha, bool in_check)
{
    return depth <= FUTILITY_MAX_DEPTH && !in_check && alpha >= evaluate_material(position, &worker->cache) + futility_margins[depth];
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
    if (!move_is_legal_by_tables(position, m, &checks)) return -1;
    return checks ? 0 : 1;
}

// Fail high: the table keeps the refutation; quiet ones become history and killers.
static inline int fail_high(search_worker_t* worker, std::uint64_t key, int depth, int ply, int beta, move_t m, bool store)
{
    if (store) hash_store(key, score_to_table(beta, ply), depth, BOUND_LOWER, m);
    reward_cutoff(worker, ply, depth, m);
    return beta;
}

int alpha_beta(search_worker_t* worker, position_t* position, int depth, int ply, int alpha, int beta, int allow_null, pv_line_t* pv, int want_pv)
{
    // 1. Stop test and node count. Near the leaves the material balance or the evaluation
    // reads the cache right after the table probe; the null move's child probes the table.
    if (should_stop(worker)) return alpha;
    worker->search_state.nodes++;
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
    const bool restricted_root = ply == 0 && worker->root_filter.active;
    int s;
    if (hash_probe(key, depth, alpha, beta, &s, ply, &worker->table) && !restricted_root) {
        if (ply > 0 || worker->search_state.root_pv_length > 0) return s;
        if (line_from_table(position, pv)) {
            report_root_raise(worker, s, pv, 0);
            return s;
        }
    }

    // 4. Check extension; the leaves go to quiescence; the per-ply arrays end at MAX_PLY.
    const int in_check = worker->search_state.in_check[ply];
    if (in_check) depth++;
    if (depth <= 0) {
        if (want_pv) pv->length = 0;
        return quiesce(worker, position, ply, alpha, beta);
    }
    if (ply >= MAX_PLY - 1) return evaluate_deferred(position, &worker->cache);

    // 5. Null move.
    if (allow_null && depth >= NULL_MOVE_MIN_DEPTH && !in_check && null_move_fails_high(worker, position, depth, ply, beta)) return beta;

    // 6. Futility: whether quiet moves after the first searched move need a search at all.
    const bool futility = node_is_futile(worker, position, depth, alpha, in_check);

    // 7. The moves, batch by batch from the picker.
    move_picker_t picker;
    init_picker(&picker, worker, position, ply, depth);
    pv_line_t child_pv;
    move_t best = 0;
    int bound = BOUND_UPPER;
    int searched = 0, raised = 0;
    int root_moves = 0;
    int tell_without_making = -1; // 1 yes, 0 no, -1 not known yet
    const bool leaves_next = depth <= 1;

    while (next_moves(&picker, position)) {
        if (restricted_root) filter_root_batch(worker, &picker);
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
                    worker->search_state.pruned++;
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
            worker->search_state.in_check[ply + 1] = gives_check;
            if (prunable && !gives_check) {
                worker->search_state.pruned++;
                unmake_move(position, m, ply);
                continue;
            }

            // 7c. Principal variation search: after the first raise, a null window first.
            if (ply == 0) report_current_move(worker, m, ++root_moves);
            // After a capture or pawn move within the tables, their value instead of a search.
            if (tb_probe_after(&worker->limits->tb, position, m, depth - 1, ply + 1, &s)) {
                worker->tbhits++;
                publish_tbhits(worker);
                child_pv.length = 0;
            } else if (!want_pv || !raised) {
                child_pv.length = 0;
                s = -alpha_beta(worker, position, depth - 1, ply + 1, -beta, -alpha, 1, &child_pv, want_pv);
            } else {
                s = -alpha_beta(worker, position, depth - 1, ply + 1, -alpha - 1, -alpha, 1, nullptr, 0);
                if (s > alpha) {
                    child_pv.length = 0;
                    s = -alpha_beta(worker, position, depth - 1, ply + 1, -beta, -alpha, 1, &child_pv, 1);
                }
            }
            unmake_move(position, m, ply);
            if (should_stop(worker)) return alpha;

            // 8. Fail low, fail high, or a new best line.
            if (s <= alpha) {
                searched = 1;
                continue;
            }
            if (s >= beta) return fail_high(worker, key, depth, ply, beta, m, !restricted_root);
            const move_t previous_best = ply == 0 ? pv->moves[0] : 0;
            if (want_pv) {
                pv->moves[0] = m;
                std::memcpy(&pv->moves[1], child_pv.moves, sizeof(move_t) * static_cast<std::size_t>(child_pv.length));
                pv->length = child_pv.length + 1;
            }
            best = m;
            if (ply == 0) report_root_raise(worker, s, pv, previous_best);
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
    if (best != 0 && !is_capture(best) && !is_promotion(best)) remember_killer(worker, ply, best);
    return alpha;
}

// The classic search of one root window: where the deepening loop and MultiPV's lines
// enter its principal variation search.
static int classic_root(search_worker_t* worker, position_t* position, int depth, int alpha, int beta, pv_line_t* pv)
{
    return alpha_beta(worker, position, depth, 0, alpha, beta, 0, pv, 1);
}

const search_method_t classic_search_method = {
    .prepare = nullptr,
    .root = classic_root,
    .window = ASPIRATION_WINDOW,
    .widen = false,
    .iteration_done = nullptr,
    .wdl = &WDL_CLASSIC,
    .sort_lines = false,
    .plan_time = nullptr,
};

// ---------------------------------------------------------------------------------
// Deepening loop and search start

// Whether an iteration's end has anything to settle: lines to report, MultiPV's other
// lines, or a limit that ends the deepening.
static bool iteration_needs_review(const search_limits_t* limits)
{
    return limits->reporter->line || limits->multipv > 1 || limits->mate_moves > 0 || limits->soft_ms > 0 || limits->lines_done;
}

// After an iteration: MultiPV's other lines, each searched with the lines before it left
// out, the lines' report, and the limits that end the deepening (the soft time limit, a
// mate as short as asked). True to end it.
static bool end_of_iteration(search_worker_t* worker, position_t* position, int depth)
{
    search_state_t& state = worker->search_state;
    root_filter_t& filter = worker->root_filter;
    search_limits_t* limits = worker->limits;
    root_line_t* lines = limits->lines;
    const pv_line_t* root = reinterpret_cast<const pv_line_t*>(state.root_pv);
    lines[0].line = *root;
    lines[0].score = state.root_score;
    limits->line_count = root->length > 0 ? 1 : 0;
    bool complete = true;
    if (limits->multipv > 1 && limits->line_count == 1 && limits->searching.load(std::memory_order_relaxed)) {
        for (int k = 1; k < limits->multipv; k++) {
            filter.excluded[filter.excluded_count++] = lines[k - 1].line.moves[0];
            filter.active = true;
            state.pv_index = k;
            pv_line_t* line = &lines[k].line;
            line->length = 0;
            line->moves[0] = 0;
            const int s = limits->method->root(worker, position, depth, -INF_SCORE, INF_SCORE, line);
            // A stopped search leaves half a line; a root without moves left, none.
            if (should_stop(worker)) {
                complete = false;
                break;
            }
            if (line->length == 0) break;
            lines[k].score = s;
            limits->line_count = k + 1;
        }
        state.pv_index = 0;
        filter.excluded_count = 0;
        filter.active = filter.allowed_count > 0;
    }
    const int count = limits->line_count;
    if (limits->method->sort_lines && count > 1) {
        std::stable_sort(lines, lines + count, [](const root_line_t& a, const root_line_t& b) { return a.score > b.score; });
        *reinterpret_cast<pv_line_t*>(state.root_pv) = lines[0].line;
        state.root_score = lines[0].score;
    }
    if (const auto line = limits->reporter->line) {
        const int shown = limits->shown_lines > 0 ? std::min(limits->shown_lines, count) : count;
        for (int k = 0; k < shown; k++) line(worker, depth, k, lines[k].score, &lines[k].line);
    }
    if (complete && limits->lines_done) limits->lines_done(lines, count, depth);

    const int score = state.root_score;
    if (limits->mate_moves > 0 && score > MATE_THRESHOLD && (MATE_SCORE - score + 1) / 2 <= limits->mate_moves) return true;
    return soft_limit_passed(limits);
}

// Helpers leave out some depths, each its own pattern, so that they do not all search
// the tree the main thread searches.
static bool helper_skips(const search_worker_t* worker, int depth)
{
    static constexpr int SKIP_SIZE[20] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
    static constexpr int SKIP_PHASE[20] = {0, 1, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};
    const int i = (worker->index - 1) % 20;
    return ((depth + SKIP_PHASE[i]) / SKIP_SIZE[i]) % 2 != 0;
}

// One iteration from the third on: a window around the last score, and at or outside a
// bound, a wider one (the method's way), until the score falls inside or the search stops.
static int aspiration_search(search_worker_t* worker, position_t* position, int depth, int score, pv_line_t* root, bool main_thread)
{
    const search_method_t& method = *worker->limits->method;
    const search_reporter_t& reporter = *worker->limits->reporter;
    int delta = method.window;
    int alpha = score - delta, beta = score + delta;
    while (true) {
        const int s = method.root(worker, position, depth, alpha, beta, root);
        if (s > alpha && s < beta) return s;
        if (!method.widen) {
            if (main_thread && reporter.bound && !should_stop(worker)) reporter.bound(worker, s, root, s < score ? BOUND_UPPER : BOUND_LOWER);
            return method.root(worker, position, depth, -INF_SCORE, INF_SCORE, root);
        }
        if (should_stop(worker)) return s;
        if (main_thread && reporter.bound) reporter.bound(worker, s, root, s <= alpha ? BOUND_UPPER : BOUND_LOWER);
        delta += delta / 2;
        // A mate or a window this wide says the score is far away: open it fully.
        if (delta > ASPIRATION_WIDEST) {
            alpha = -INF_SCORE;
            beta = INF_SCORE;
        } else if (s <= alpha) {
            beta = (alpha + beta) / 2;
            alpha = std::max(-INF_SCORE, s - delta);
        } else {
            beta = std::min(INF_SCORE, s + delta);
        }
    }
}

void iterative_deepening(search_worker_t* worker, position_t* position, int max_depth)
{
    // The root line and its length are laid out as a pv_line_t.
    static_assert(offsetof(search_state_t, root_pv_length) - offsetof(search_state_t, root_pv) == offsetof(pv_line_t, length));
    search_state_t& state = worker->search_state;
    pv_line_t* root = reinterpret_cast<pv_line_t*>(state.root_pv);
    const bool main_thread = worker->index == 0;
    const search_reporter_t& reporter = *worker->limits->reporter;
    const search_method_t& method = *worker->limits->method;
    const bool review = main_thread && iteration_needs_review(worker->limits);
    state.iteration_depth = 2;
    int score = method.root(worker, position, 2, -INF_SCORE, INF_SCORE, root);
    if (main_thread && method.iteration_done && !should_stop(worker)) method.iteration_done(worker, 2, score);
    if (review && !should_stop(worker) && end_of_iteration(worker, position, 2)) return;
    state.iteration_depth = 3;
    if (max_depth <= 2) return;
    for (int d = 3;; d++) {
        if (!main_thread && helper_skips(worker, d)) {
            if (d + 1 > max_depth || should_stop(worker)) return;
            continue;
        }
        const int s = aspiration_search(worker, position, d, score, root, main_thread);
        if (main_thread && method.iteration_done && !should_stop(worker)) method.iteration_done(worker, d, s);
        if (main_thread && reporter.iteration) reporter.iteration(worker);
        if (review && !should_stop(worker) && end_of_iteration(worker, position, d)) return;
        if (should_stop(worker)) return;
        if (state.root_score > MATE_THRESHOLD || state.root_score < -MATE_THRESHOLD) return;
        state.iteration_depth = d + 1;
        if (d + 1 > max_depth) return;
        score = s;
    }
}

// Field by field: the atomics cannot be cleared with memset.
static void reset_limits(search_limits_t* limits)
{
    limits->node_limit = 0;
    limits->searching.store(0);
    limits->ticks_left.store(0);
    limits->reporter = &silent_reporter;
    limits->poll = nullptr;
    limits->poll_interval = POLL_INTERVAL;
    limits->poll_countdown = 0;
    limits->start_time = timeval{};
    limits->info_due.store(0);
    limits->clock = CLOCK_TICKS;
    limits->soft_ms = 0;
    limits->hard_ms = 0;
    limits->pondering.store(0);
    limits->mate_moves = 0;
    limits->multipv = 1;
    limits->shown_lines = 0;
    limits->lines_done = nullptr;
    limits->next_info_ms = 0;
    limits->next_currmove_ms = 0;
    limits->line_count = 0;
    limits->helper_count = 0;
    limits->method = &classic_search_method;
}

// A negative depth would break the search's precondition: search the least there is.
static int depth_limit_of(int depth, bool infinite)
{
    const int limit = depth != 0 && !infinite ? depth : DEFAULT_DEPTH_LIMIT;
    return limit < 0 ? 1 : limit;
}

// What to play when the search left no line: the first of the root moves the search was
// allowed (searchmoves, the tables' best) that is legal here, else the first legal move;
// 0 when there is none.
static move_t fallback_root_move(const root_filter_t* filter, position_t* position)
{
    for (int i = 0; i < filter->allowed_count; i++)
        if (legal_move_matching(position, filter->allowed[i]) == filter->allowed[i]) return filter->allowed[i];
    return legal_move_matching(position, 0);
}

// The reply after the line's legal first move: its second move, else the table's move
// after it; 0 when neither is legal.
static move_t ponder_move(const pv_line_t* line, position_t* position)
{
    const move_t best = line->moves[0];
    make_move(position, best, 0);
    move_t reply = line->length > 1 ? line->moves[1] : 0;
    if (reply == 0 || legal_move_matching(position, reply, 1) != reply) {
        reply = hash_best_move(position->key);
        if (reply != 0 && legal_move_matching(position, reply, 1) != reply) reply = 0;
    }
    unmake_move(position, best, 0);
    return reply;
}

void settle_result_moves(search_result_t* result, position_t* position)
{
    const pv_line_t* line = &result->line;
    const move_t first = line->moves[0];
    const bool playable = first != 0 && legal_move_matching(position, first) == first;
    result->best_move = playable ? first : fallback_root_move(&result->worker->root_filter, position);
    result->ponder_move = playable && line->length > 0 ? ponder_move(line, position) : 0;
}

search_result_t run_search(search_limits_t* limits, position_t* position, const search_request_t* request)
{
    // The thread that runs the search takes its worker here, and hands it on.
    search_worker_t* worker = worker_of(0);
    worker->limits = limits;
    worker->index = 0;
    root_filter_t& filter = worker->root_filter;
    filter.active = false;
    filter.allowed_count = 0;
    filter.excluded_count = 0;
    reset_limits(limits);
    plan_clock(limits, request, position->side);
    limits->reporter = request->reporter ? request->reporter : &silent_reporter;
    limits->pondering.store(request->ponder ? 1 : 0);
    limits->node_limit = request->nodes;
    limits->mate_moves = request->mate;
    limits->multipv = std::clamp(request->multipv, 1, MAX_MULTIPV);
    limits->chess960 = request->chess960;
    limits->show_wdl = request->show_wdl;
    limits->shown_lines = request->shown_lines;
    limits->lines_done = request->lines_done;
    limits->method = request->method ? request->method : &classic_search_method;
    for (int i = 0; i < request->searchmove_count && i < MAX_MOVES; i++) filter.allowed[filter.allowed_count++] = request->searchmoves[i];
    limits->poll = request->poll;
    limits->next_info_ms = 1000;
    limits->next_currmove_ms = 1000;
    // The clock runs from here: the tables' root probes may read them from disk, and
    // that time is the move's too.
    start_clock(limits);
    // A root within the tables keeps only the moves of their best result. The settings
    // hold still while the helpers probe.
    tb_search_t& tb = limits->tb;
    tb = {request->tb_probe_depth, request->tb_probe_limit, request->tb_rule50, request->halfmove_clock, 0, {TB_RESULT_NONE, 0}};
    tb_prepare_search(&tb, position, filter.allowed, &filter.allowed_count);
    filter.active = filter.allowed_count > 0;
    search_root(worker, position, depth_limit_of(request->depth, request->infinite));
    stop_clock(limits);
    filter.active = false;

    const search_state_t& state = worker->search_state;
    search_result_t result;
    result.line = *reinterpret_cast<const pv_line_t*>(state.root_pv);
    result.score = state.root_score;
    result.depth = state.iteration_depth;
    result.lines = limits->lines;
    result.line_count = limits->line_count;
    result.counts = {state.nodes, state.qnodes, state.pruned, worker->table, worker->cache, worker->tbhits};
    result.worker = worker;
    settle_result_moves(&result, position);
    return result;
}
