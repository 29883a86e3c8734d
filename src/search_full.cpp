// The Full search, step by step as a node runs: quiescence with the table and check
// evasions; then the node itself; then the root, the tables' preparation and the clock.
#include "search_full.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "endgame.h"
#include "eval_full.h"
#include "hash.h"
#include "movegen.h"
#include "movepick_full.h"
#include "psqt.h"
#include "search.h"
#include "tablebase.h"
#include "timeman.h"
#include "tunable.h"

// The evaluation the Full search reads: the fitted one, through the thread's caches, and
// the way to the mate in endings it knows are won.
static inline int full_evaluate(search_worker_t* worker, const position_t* position)
{
    const std::uint64_t key = position->key;
    score_entry_t* entry = score_slot(&worker->full->scores, key);
    int score;
    if (score_cache_read(entry, key, &score)) return score;
    score = evaluate_full(position, &worker->full->pawns) + mop_up_bonus(position);
    score_cache_write(entry, key, score);
    return score;
}

// Every child reads the table and most evaluate: both slots are asked for while the
// node decides whether to search it.
static inline void prefetch_full_child(search_worker_t* worker, const position_t* position, move_t m)
{
    const std::uint64_t key = key_after_move(position, m);
    prefetch_table_slot(key);
    __builtin_prefetch(score_slot(&worker->full->scores, key));
}

// A static evaluation that is not there: the side to move is in check.
constexpr int NO_EVAL = -INF_SCORE;

// The evaluation corrected by what searches of positions with its pawn structure found it
// to miss (the pawns hashed here: the position keeps no pawn key).
static inline std::int32_t* pawn_correction(full_tables_t* tables, const position_t* position)
{
    const std::uint64_t mixed = position->pieces[piece_index(WHITE, PAWN)] * 0x9e3779b97f4a7c15ull ^
                                position->pieces[piece_index(BLACK, PAWN)] * 0xc2b2ae3d27d4eb4full;
    return &tables->pawn_correction[position->side][(mixed >> 40) & (CORRECTION_ENTRIES - 1)];
}

static inline int corrected_eval(full_tables_t* tables, const position_t* position, int raw)
{
    const int eval = raw + *pawn_correction(tables, position) / CORRECTION_GRAIN;
    return std::clamp(eval, -TB_WIN_THRESHOLD + 1, TB_WIN_THRESHOLD - 1);
}

// A search's score moves the correction towards its difference from the evaluation, the
// more the deeper the search.
static inline void update_correction(full_tables_t* tables, const position_t* position, int depth, int raw, int score)
{
    std::int32_t* entry = pawn_correction(tables, position);
    const int target = std::clamp((score - raw) * CORRECTION_GRAIN, -CORRECTION_LIMIT, CORRECTION_LIMIT);
    const int weight = std::min(depth + 1, 16);
    *entry = std::clamp((*entry * (256 - weight) + target * weight) / 256, -CORRECTION_LIMIT, CORRECTION_LIMIT);
}

// Pruning and reduction margins (centipawns unless said), tuned together.
TUNABLE(LMR_BASE, 75);     // hundredths of a ply
TUNABLE_DIVISOR(LMR_DIVISOR, 225); // hundredths
TUNABLE(REVERSE_FUTILITY_MARGIN, 75);
TUNABLE(RAZOR_BASE, 200);
TUNABLE(RAZOR_PER_DEPTH, 200);
TUNABLE_DIVISOR(NULL_MOVE_EVAL_STEP, 200); // the margin over beta worth a ply more of reduction
TUNABLE(FUTILITY_BASE, 90);
TUNABLE(FUTILITY_PER_DEPTH, 90);
TUNABLE(SEE_QUIET_MARGIN, -64);
TUNABLE(SEE_NOISY_MARGIN, -20);
TUNABLE(QUIESCENCE_DELTA, 200);
TUNABLE(SINGULAR_MARGIN, 16); // eighths of a centipawn per ply
TUNABLE(DOUBLE_EXTENSION_MARGIN, 20);
TUNABLE_DIVISOR(HISTORY_REDUCTION_STEP, 8192);
TUNABLE(CONTINUATION_PRUNE, 2000);
TUNABLE(DEEPER_MARGIN, 50);
TUNABLE(SHALLOWER_MARGIN, 10);
TUNABLE(ASPIRATION_WINDOW_FULL, 20);

// Late move reductions by depth and move number, and late move pruning's move counts.
struct reduction_table_t {
    std::int8_t plies[64][64];
};
static reduction_table_t make_reductions()
{
    reduction_table_t t{};
    for (int d = 1; d < 64; d++)
        for (int n = 1; n < 64; n++)
            t.plies[d][n] = static_cast<std::int8_t>(LMR_BASE / 100.0 + std::log(d) * std::log(n) / (LMR_DIVISOR / 100.0));
    return t;
}
static const reduction_table_t reductions = make_reductions();
static inline int reduction(int depth, int played) { return reductions.plies[std::min(depth, 63)][std::min(played, 63)]; }
static inline int late_move_count(int depth, bool improving) { return improving ? 3 + depth * depth : (3 + depth * depth) / 2; }

constexpr int REVERSE_FUTILITY_DEPTH = 8;
constexpr int RAZOR_DEPTH = 3;
constexpr int NULL_MOVE_DEPTH = 3;
constexpr int LATE_MOVE_DEPTH = 8;
constexpr int FUTILITY_DEPTH = 8;
constexpr int SEE_DEPTH = 8;
constexpr int SINGULAR_DEPTH = 8;
constexpr int DOUBLE_EXTENSIONS_MAX = 6;
constexpr int IIR_DEPTH = 4;

static inline bool zeroes_counter(move_t m) { return move_captured(m) <= KING || move_piece(m) == PAWN; }

// A quiet move's exchange loses at most the piece moved (a king's counts nothing): one
// worth no more than `loss` need not be counted against that margin.
static inline bool may_lose_more(move_t quiet, int loss) { return material_value[move_piece(quiet)] > loss; }

static inline bool has_pieces(const position_t* position, int side)
{
    return (position->pieces[piece_index(side, KNIGHT)] | position->pieces[piece_index(side, BISHOP)] |
            position->pieces[piece_index(side, ROOK)] | position->pieces[piece_index(side, QUEEN)]) != 0;
}

// The fifty-move rule: a counter at 100 draws, unless the move that reached it mated.
static inline bool fifty_move_draw(position_t* position, const full_ply_t* here, bool in_check, int ply)
{
    if (here->rule50 < 100) return false;
    return !in_check || legal_move_matching(position, 0, ply) != 0;
}

// Plays `m` at `ply` for the search: the ply's record, the move, and the child's counter.
// False, with the move taken back, when it leaves the mover's king attacked (`in_check`
// says whether it stands attacked now). The fitted
// evaluation reads the pieces, not the running sums of the other one: moves here are made
// without them.
static inline bool play(full_tables_t* tables, position_t* position, move_t m, int ply, bool in_check)
{
    full_ply_t* here = full_ply(tables, ply);
    const int side = position->side;
    const bool safe = keeps_king_safe(position, m, in_check);
    perft_make_move(position, m, ply);
    if (!safe && is_square_attacked(position, position->king_square[side], side ^ 1)) {
        perft_unmake_move(position, m, ply);
        return false;
    }
    here->move = m;
    here->piece_to = piece_to_index(side, m);
    full_ply(tables, ply + 1)->rule50 = zeroes_counter(m) ? 0 : here->rule50 + 1;
    return true;
}

static inline bool checks_other_king(const position_t* position)
{
    const int side = position->side;
    return is_square_attacked(position, position->king_square[side], side ^ 1);
}

// ---------------------------------------------------------------------------------
// Quiescence

static int full_quiesce(search_worker_t* worker, position_t* position, int ply, int alpha, int beta, bool in_check)
{
    // 1. Stop test, count, draws and the end of the line.
    if (should_stop(worker)) return alpha;
    worker->search_state.qnodes++;
    if (ply > worker->search_state.seldepth) worker->search_state.seldepth = ply;
    full_tables_t* tables = worker->full;
    const full_ply_t* here = full_ply(tables, ply);
    if (is_repetition(position)) return REPETITION_SCORE;
    if (!in_check && here->rule50 >= 100) return REPETITION_SCORE;
    if (ply >= MAX_PLY - 1) return in_check ? REPETITION_SCORE : full_evaluate(worker, position);

    // 2. The table: any entry whose bound settles the window ends the node.
    table_entry_t entry;
    move_t table_move = 0;
    if (hash_read(position->key, &entry)) {
        table_move = entry.move;
        const int value = static_cast<int>(score_from_table(entry.value, ply));
        if (entry.bound == BOUND_EXACT || (entry.bound == BOUND_LOWER && value >= beta) || (entry.bound == BOUND_UPPER && value <= alpha))
            return value;
    }

    // 3. Standing pat, out of check: the side to move need not capture.
    int best = -INF_SCORE, eval = NO_EVAL;
    if (!in_check) {
        eval = best = corrected_eval(tables, position, full_evaluate(worker, position));
        if (best >= beta) return best;
        alpha = std::max(alpha, best);
    }

    // 4. Captures that hold by exchange and may still reach alpha; every move in check.
    full_picker_t picker;
    init_full_picker(&picker, tables, position, ply, table_move, !in_check);
    int played = 0;
    while (const move_t m = next_full_move(&picker, position, false)) {
        if (!in_check && move_promotion(m) > KING && eval + see_values[move_captured(m)] + QUIESCENCE_DELTA <= alpha) continue;
        prefetch_full_child(worker, position, m);
        if (!play(tables, position, m, ply, in_check)) continue;
        played++;
        const int s = -full_quiesce(worker, position, ply + 1, -beta, -alpha, checks_other_king(position));
        perft_unmake_move(position, m, ply);
        if (should_stop(worker)) return alpha;
        if (s > best) {
            best = s;
            if (s > alpha) {
                if (s >= beta) break;
                alpha = s;
            }
        }
    }
    // 5. In check with no move: mated.
    if (in_check && played == 0) return ply - MATE_SCORE;
    return best;
}

// ---------------------------------------------------------------------------------
// The node

static int full_node(search_worker_t* worker, position_t* position, int depth, int ply, int alpha, int beta, pv_line_t* pv, bool cut_node,
                     bool in_check)
{
    full_tables_t* tables = worker->full;
    full_ply_t* here = full_ply(tables, ply);
    const bool pv_node = beta - alpha > 1;
    const bool root = ply == 0;
    // The root's line is the iteration's: it changes only when a move raises alpha.
    if (pv && !root) pv->length = 0;

    // 1. Check extension; the leaves go to quiescence.
    if (in_check) depth++;
    if (depth <= 0) return full_quiesce(worker, position, ply, alpha, beta, false);

    // 2. Stop test and node count.
    if (should_stop(worker)) return alpha;
    worker->search_state.nodes++;

    // 3. Draws (repetition, the fifty-move rule), the end of the line, and mate distance:
    // no line from here can beat a mate found nearer the root.
    if (!root) {
        if (is_repetition(position)) return REPETITION_SCORE;
        if (fifty_move_draw(position, here, in_check, ply)) return REPETITION_SCORE;
        if (ply >= MAX_PLY - 1) return in_check ? REPETITION_SCORE : full_evaluate(worker, position);
        alpha = std::max(alpha, ply - MATE_SCORE);
        beta = std::min(beta, MATE_SCORE - ply - 1);
        if (alpha >= beta) return alpha;
    }

    // 4. Table probe: outside the principal variation a deep enough entry whose bound
    // settles the window ends the node. Never at the root, which always searches.
    const std::uint64_t key = position->key;
    const bool restricted_root = root && worker->root_filter.active;
    table_entry_t entry{};
    const bool table_hit = !here->excluded && hash_read(key, &entry);
    const int table_value = table_hit ? static_cast<int>(score_from_table(entry.value, ply)) : 0;
    const move_t table_move = table_hit ? entry.move : 0;
    if (table_hit && entry.depth >= depth)
        worker->table.hits++;
    else
        worker->table.misses++;
    if (!pv_node && table_hit && entry.depth >= depth &&
        (entry.bound == BOUND_EXACT || (entry.bound == BOUND_LOWER && table_value >= beta) || (entry.bound == BOUND_UPPER && table_value <= alpha)))
        return table_value;

    // 5. The static evaluation, corrected and then sharpened by the table's bound, and
    // whether the corrected one improves on the one two plies up.
    int eval = NO_EVAL, raw_eval = NO_EVAL;
    if (!in_check) {
        raw_eval = full_evaluate(worker, position);
        eval = here->static_eval = corrected_eval(tables, position, raw_eval);
        if (table_hit && !is_mate_score(table_value) && !is_tb_score(table_value) &&
            (entry.bound == BOUND_EXACT || (entry.bound == BOUND_LOWER && table_value > eval) || (entry.bound == BOUND_UPPER && table_value < eval)))
            eval = table_value;
    } else {
        here->static_eval = NO_EVAL;
    }
    // Two plies up in check has no evaluation: four plies up stands in.
    const int earlier_eval = full_ply(tables, ply - 2)->static_eval != NO_EVAL ? full_ply(tables, ply - 2)->static_eval
                                                                               : full_ply(tables, ply - 4)->static_eval;
    const bool improving = !in_check && here->static_eval > earlier_eval;
    full_ply_t* child = full_ply(tables, ply + 1);
    child->killers[0] = child->killers[1] = 0;
    full_ply(tables, ply + 2)->cutoffs = 0;
    child->double_extensions = here->double_extensions;
    const int side = position->side;

    // 6. Reverse futility: far enough above beta, the node stands without a search, and says
    // only halfway to beta. Against a bound of being mated, halfway would be no real score.
    if (!pv_node && !in_check && !here->excluded && depth <= REVERSE_FUTILITY_DEPTH && eval < TB_WIN_THRESHOLD &&
        eval - REVERSE_FUTILITY_MARGIN * (depth - improving) >= beta)
        return beta > -TB_WIN_THRESHOLD ? (eval + beta) / 2 : eval;

    // 7. Razoring: far enough below alpha near the leaves, a node whose captures cannot
    // lift it to alpha fails low.
    if (!pv_node && !in_check && !here->excluded && depth <= RAZOR_DEPTH && eval + RAZOR_BASE + RAZOR_PER_DEPTH * depth <= alpha) {
        const int s = full_quiesce(worker, position, ply, alpha, alpha + 1, false);
        if (should_stop(worker)) return alpha;
        if (s <= alpha) return s;
    }

    // 8. Null move: a side that can pass and still reach beta is far enough ahead. The
    // reduction grows with the depth and with the margin over beta.
    if (!pv_node && !in_check && !here->excluded && depth >= NULL_MOVE_DEPTH && eval >= beta && full_ply(tables, ply - 1)->move != FULL_NULL_MOVE &&
        has_pieces(position, side) && beta > -TB_WIN_THRESHOLD && (!table_hit || !(entry.bound & BOUND_UPPER) || table_value >= beta)) {
        const int r = 4 + depth / 4 + std::min(3, (eval - beta) / NULL_MOVE_EVAL_STEP);
        here->move = FULL_NULL_MOVE;
        here->piece_to = -1;
        child->rule50 = here->rule50 + 1;
        make_null_move(position, ply);
        const int s = -full_node(worker, position, depth - r, ply + 1, -beta, -beta + 1, nullptr, !cut_node, false);
        unmake_null_move(position, ply);
        if (should_stop(worker)) return alpha;
        // A proven win on a pass is no proof: say beta only.
        if (s >= beta) return s >= TB_WIN_THRESHOLD ? beta : s;
    }

    // 9. Internal iterative reduction: a node the table knows nothing of is searched a ply
    // less; its next visit finds a move to start from.
    if (depth >= IIR_DEPTH && !table_move && !here->excluded && (pv_node || cut_node)) depth--;

    // 10. The moves. The root starts from its last best move.
    const move_t first = root && worker->search_state.root_pv_length > 0 ? worker->search_state.root_pv[0] : table_move;
    full_picker_t picker;
    init_full_picker(&picker, tables, position, ply, first, false);
    move_t quiets[64], captures[32];
    int quiet_count = 0, capture_count = 0;
    int best = -INF_SCORE, played = 0, seen = 0;
    const int old_alpha = alpha;
    move_t best_move = 0;
    bool skip_quiets = false;
    pv_line_t child_pv;

    while (const move_t m = next_full_move(&picker, position, skip_quiets)) {
        if (m == here->excluded) continue;
        if (restricted_root && !root_move_allowed(worker, m)) continue;
        const bool quiet = is_quiet(m);
        int continuation = 0;
        const int history = quiet ? quiet_history(&picker, m, &continuation) : capture_history(tables, side, m);
        seen++;

        // 10a. Pruning, once a line that is not lost has been found: late quiet moves, quiet
        // moves that cannot lift a poor node to alpha, moves with bad continuations, and
        // moves that lose too much by exchange.
        if (!root && best > -TB_WIN_THRESHOLD) {
            const int lmr_depth = std::max(0, depth - 1 - reduction(depth, played + 1));
            if (quiet) {
                bool prune = false;
                if (depth <= LATE_MOVE_DEPTH && seen >= late_move_count(depth, improving)) {
                    skip_quiets = prune = true;
                } else if (!in_check && lmr_depth <= FUTILITY_DEPTH && eval + FUTILITY_BASE + FUTILITY_PER_DEPTH * lmr_depth <= alpha) {
                    skip_quiets = prune = true;
                } else {
                    prune = (lmr_depth <= 2 && continuation < -CONTINUATION_PRUNE * (depth - 1)) ||
                            (depth <= SEE_DEPTH && may_lose_more(m, -SEE_QUIET_MARGIN * depth) && see(position, m) < SEE_QUIET_MARGIN * depth);
                }
                if (prune) {
                    worker->search_state.pruned++;
                    continue;
                }
            } else if (depth <= SEE_DEPTH && picker.stage > FULL_GOOD_CAPTURES &&
                       bad_capture_see(&picker, position, m) < SEE_NOISY_MARGIN * depth * depth) {
                worker->search_state.pruned++;
                continue;
            }
        }

        prefetch_full_child(worker, position, m);

        // 10b. Singular extension: a table move that beats every other move by a margin at
        // half the depth is searched a ply deeper (two outside the principal variation when
        // it beats them clearly). When the others beat beta too, the node fails high at
        // once; when only the table says the move beats beta, it is searched a ply less.
        int extension = 0;
        if (!root && depth >= SINGULAR_DEPTH && m == table_move && !here->excluded && entry.depth >= depth - 3 && (entry.bound & BOUND_LOWER) &&
            !is_mate_score(table_value) && !is_tb_score(table_value)) {
            const int singular_beta = table_value - SINGULAR_MARGIN * depth / 8;
            here->excluded = m;
            const int s = full_node(worker, position, (depth - 1) / 2, ply, singular_beta - 1, singular_beta, nullptr, cut_node, in_check);
            here->excluded = 0;
            if (should_stop(worker)) return alpha;
            if (s < singular_beta) {
                extension = 1;
                if (!pv_node && s < singular_beta - DOUBLE_EXTENSION_MARGIN && here->double_extensions < DOUBLE_EXTENSIONS_MAX) {
                    extension = 2;
                    child->double_extensions = here->double_extensions + 1;
                }
            } else if (singular_beta >= beta) {
                return singular_beta;
            } else if (table_value >= beta) {
                extension = -1;
            }
        }

        // 10c. Make it; skip it if it leaves our king attacked.
        if (!play(tables, position, m, ply, in_check)) {
            child->double_extensions = here->double_extensions;
            continue;
        }
        played++;
        const bool gives_check = checks_other_king(position);
        if (quiet && quiet_count < 64) quiets[quiet_count++] = m;
        if (!quiet && capture_count < 32) captures[capture_count++] = m;
        if (root) report_current_move(worker, m, played);
        int new_depth = depth - 1 + extension;

        // 10d. After a capture or pawn move within the tables, their value; else late moves
        // at a reduced depth on a null window, searched again in full when they surprise;
        // then the principal variation with the whole window.
        int s = 0;
        if (tb_probe_after(&worker->limits->tb, position, m, depth - 1, ply + 1, &s)) {
            worker->tbhits++;
            publish_tbhits(worker);
            if (pv) child_pv.length = 0;
        } else {
            bool full_search = !pv_node || played > 1;
            if (depth >= 3 && played > 1 + root && (quiet || picker.stage >= FULL_BAD_CAPTURES)) {
                int r = reduction(depth, played);
                if (quiet) {
                    r += !pv_node;
                    r += !improving;
                    r += cut_node;
                    r -= picker.stage < FULL_QUIETS; // the table's move, a killer or the counter move
                    r -= history / HISTORY_REDUCTION_STEP;
                    r += table_move != 0 && !is_quiet(table_move); // the table's move wins material
                    r += child->cutoffs > 3;                       // the replies here keep failing high
                } else {
                    r = r / 2;
                }
                r -= gives_check;
                r = std::clamp(r, 0, std::max(0, new_depth - 1));
                const int reduced = new_depth - r;
                s = -full_node(worker, position, reduced, ply + 1, -alpha - 1, -alpha, nullptr, true, gives_check);
                full_search = s > alpha && r > 0;
                // A reduced move that beats the best by far is searched again deeper; one that
                // barely beats it, shallower.
                if (full_search) {
                    new_depth += (s > best + DEEPER_MARGIN + 2 * new_depth) - (s < best + SHALLOWER_MARGIN);
                    full_search = new_depth > reduced;
                }
            }
            if (full_search) s = -full_node(worker, position, new_depth, ply + 1, -alpha - 1, -alpha, nullptr, !cut_node, gives_check);
            if (pv_node && (played == 1 || s > alpha)) {
                child_pv.length = 0;
                s = -full_node(worker, position, new_depth, ply + 1, -beta, -alpha, &child_pv, false, gives_check);
            }
        }
        perft_unmake_move(position, m, ply);
        child->double_extensions = here->double_extensions;
        if (should_stop(worker)) return alpha;

        // 11. A new best move; above alpha, a new line; at beta, a cutoff.
        if (s > best) {
            best = s;
            if (s > alpha) {
                best_move = m;
                if (pv) {
                    const move_t previous_best = root ? pv->moves[0] : 0;
                    pv->moves[0] = m;
                    std::copy(child_pv.moves, child_pv.moves + child_pv.length, pv->moves + 1);
                    pv->length = child_pv.length + 1;
                    if (root) report_root_raise(worker, s, pv, previous_best);
                }
                if (s >= beta) {
                    here->cutoffs++;
                    break;
                }
                alpha = s;
            }
        }
    }

    // 12. No legal move: mated or stalemated (a singular search only says it found none).
    if (played == 0) {
        if (here->excluded) return alpha;
        return in_check ? ply - MATE_SCORE : REPETITION_SCORE;
    }

    // 13. A cutoff teaches the histories; a fail low rewards the quiet move that led here.
    // The table keeps the result.
    if (best >= beta)
        update_histories(tables, ply, side, depth, best_move, quiets, quiet_count, captures, capture_count);
    else if (best <= old_alpha && !root && !here->excluded)
        reward_prior_move(tables, ply, side, depth);
    const int bound = best >= beta ? BOUND_LOWER : best > old_alpha ? BOUND_EXACT : BOUND_UPPER;
    if (!here->excluded && !restricted_root) hash_store(key, score_to_table(best, ply), depth, bound, best_move ? best_move : table_move);

    // 14. A quiet result the evaluation missed corrects it, when its bound says which way.
    if (!in_check && !here->excluded && (!best_move || is_quiet(best_move)) && !is_mate_score(best) && !is_tb_score(best) &&
        !(bound == BOUND_LOWER && best <= here->static_eval) && !(bound == BOUND_UPPER && best >= here->static_eval))
        update_correction(tables, position, depth, raw_eval, best);
    return best;
}

// ---------------------------------------------------------------------------------
// The root, the tables and the clock

static int full_root(search_worker_t* worker, position_t* position, int depth, int alpha, int beta, pv_line_t* pv)
{
    const int side = position->side;
    const bool in_check = is_square_attacked(position, position->king_square[side], side ^ 1);
    return full_node(worker, position, depth, 0, alpha, beta, pv, false, in_check);
}

// The histories last as long as the table's entries: from one move of a game to the
// next, and cleared with the table (a new game, Clear Hash, each benchmark position), so
// that a search after a clear is repeatable whatever came before. The line and the clock
// start afresh with each search.
static void full_prepare(search_worker_t* worker, const position_t*)
{
    full_tables_t* tables = full_tables_for(worker->index);
    if (!tables) {
        std::fprintf(stderr, "Out of memory: cannot allocate the search's tables.\n");
        std::exit(1);
    }
    worker->full = tables;
    if (tables->generation != hash_generation()) {
        clear_full_tables(tables);
        tables->generation = hash_generation();
    } else {
        for (full_ply_t& ply : tables->stack) ply = {};
        tables->clock = {};
    }
    for (int ply = -STACK_BELOW_ROOT; ply < 0; ply++) {
        full_ply(tables, ply)->piece_to = -1;
        full_ply(tables, ply)->static_eval = NO_EVAL;
    }
    full_ply(tables, 0)->rule50 = worker->limits->tb.halfmove_clock;
    // Only the main thread keeps the clock; helpers must not read what it writes.
    if (worker->index == 0) tables->clock.planned_soft_ms = worker->limits->soft_ms;
}

// After each iteration: the soft limit as planned, scaled down while the best move stands
// and up while it changes, and up while the score falls; never past the hard limit. A
// fixed move time (soft and hard alike) is left as it is.
static void full_iteration_done(search_worker_t* worker, int depth, int score)
{
    full_clock_t& clock = worker->full->clock;
    const move_t best = worker->search_state.root_pv_length > 0 ? worker->search_state.root_pv[0] : 0;
    clock.stability = best == clock.last_best ? std::min(clock.stability + 1, 8) : 0;
    clock.last_best = best;
    for (int i = 3; i > 0; i--) clock.scores[i] = clock.scores[i - 1];
    clock.scores[0] = score;
    clock.iterations++;
    if (clock.planned_soft_ms <= 0 || clock.planned_soft_ms >= worker->limits->hard_ms || depth < 5) return;
    const double stability = 1.5 - 0.1 * clock.stability;
    const int fall = clock.iterations >= 3 ? clock.scores[2] - score : 0;
    const double falling = std::clamp(1.0 + fall / 100.0, 0.9, 1.6);
    const double soft = static_cast<double>(clock.planned_soft_ms) * stability * falling;
    worker->limits->soft_ms = std::clamp(static_cast<std::int64_t>(soft), std::int64_t{1}, worker->limits->hard_ms);
}

const search_method_t full_search_method = {
    .prepare = full_prepare,
    .root = full_root,
    .window = ASPIRATION_WINDOW_FULL,
    .widen = true,
    .iteration_done = full_iteration_done,
    .wdl = &WDL_FULL,
    .sort_lines = true,
    .plan_time = plan_time_full,
};
