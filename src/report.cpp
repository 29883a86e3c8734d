// The info lines of a running search and the reporters that print them. The standard
// lines carry what UCI hosts read: depth, seldepth, multipv, score, nodes, nps,
// hashfull, tbhits once tables are loaded, time and the line; wdl with UCI_ShowWDL.
#include "report.h"

#include <algorithm>
#include <cstdio>

#include "hash.h"
#include "tablebase.h"
#include "timeman.h"
#include "wdl.h"

static int depth_shown = 0;

int standard_depth_shown() { return depth_shown; }
void reset_standard_depth_shown() { depth_shown = 0; }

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

void print_score_pv(int score, const pv_line_t* line)
{
    print_score(score);
    std::printf(" pv ");
    char text[8];
    for (int i = 0; i < line->length; i++) {
        move_to_string(line->moves[i], text);
        std::printf("%s ", text);
    }
    std::fflush(stdout);
}

static const pv_line_t* root_line(const search_worker_t* worker) { return reinterpret_cast<const pv_line_t*>(worker->search_state.root_pv); }

// The figures every standard line carries, after its depth.
static void print_standard_figures(const search_worker_t* worker)
{
    const search_limits_t* limits = worker->limits;
    const std::int64_t ms = search_elapsed_ms(limits);
    const std::uint64_t nodes = search_nodes_total(worker);
    const std::uint64_t nps = ms > 0 ? nodes * 1000 / static_cast<std::uint64_t>(ms) : 0;
    std::printf(" nodes %llu nps %llu hashfull %d", static_cast<unsigned long long>(nodes), static_cast<unsigned long long>(nps), hash_permille());
    // The root's ranking probed each root move once.
    if (tb_loaded()) std::printf(" tbhits %llu", static_cast<unsigned long long>(search_tbhits_total(worker) + static_cast<std::uint64_t>(limits->tb.root.ranked_moves)));
    std::printf(" time %lld", static_cast<long long>(ms));
}

// " wdl W D L" when UCI_ShowWDL asks for it.
static void print_wdl(const search_limits_t* limits, int score)
{
    if (!limits->show_wdl) return;
    const wdl_t wdl = wdl_of_score(score, limits->tb.root.result, *limits->method->wdl);
    std::printf(" wdl %d %d %d", wdl.win, wdl.draw, wdl.loss);
}

void print_no_move_info(bool mated, bool show_wdl)
{
    std::printf("info depth 0 score %s", mated ? "mate 0" : "cp 0");
    if (show_wdl) std::printf(" wdl %s", mated ? "0 0 1000" : "0 1000 0");
    std::printf("\n");
    std::fflush(stdout);
}

void print_standard_info(const search_worker_t* worker, int depth, int index, int score, const pv_line_t* line, int bound)
{
    depth_shown = std::max(depth_shown, depth);
    std::printf("info depth %d seldepth %d multipv %d", depth, std::max(depth, worker->search_state.seldepth), index + 1);
    const search_limits_t* limits = worker->limits;
    score = tb_root_display_score(&limits->tb, score);
    print_score(score);
    print_wdl(limits, score);
    if (bound == BOUND_LOWER) std::printf(" lowerbound");
    if (bound == BOUND_UPPER) std::printf(" upperbound");
    print_standard_figures(worker);
    std::printf(" pv");
    char text[8];
    for (int i = 0; i < line->length; i++) {
        move_to_string(line->moves[i], text, limits->chess960);
        std::printf(" %s", text);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// A bound of the iteration in progress.
static void print_standard_info_bound(const search_worker_t* worker, int score, const pv_line_t* line, int bound)
{
    print_standard_info(worker, worker->search_state.iteration_depth, 0, score, line, bound);
}

// The once-a-second line: the best line so far, or the figures alone before there is one.
static void print_standard_progress(const search_worker_t* worker)
{
    const pv_line_t* root = root_line(worker);
    if (root->length > 0) {
        print_standard_info(worker, worker->search_state.iteration_depth, 0, worker->search_state.root_score, root, BOUND_EXACT);
        return;
    }
    depth_shown = std::max(depth_shown, worker->search_state.iteration_depth);
    std::printf("info depth %d", worker->search_state.iteration_depth);
    print_standard_figures(worker);
    std::printf("\n");
    std::fflush(stdout);
}

void print_info(const search_worker_t* worker) { print_info_at(worker, search_elapsed_seconds(worker->limits)); }

void print_info_at(const search_worker_t* worker, double seconds)
{
    const search_state_t& state = worker->search_state;
    // No time yet gives no speed; a speed beyond the printed range is capped.
    const double speed = seconds > 0 ? static_cast<double>(state.nodes) / seconds : 0;
    const int nps = speed >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int>(speed);
    const int time = 1000 * static_cast<int>(seconds);
    std::printf("info nodes %llu nps %d depth %d cachehits %llu cachemisses %llu time %d", static_cast<unsigned long long>(state.nodes), nps,
                state.iteration_depth, static_cast<unsigned long long>(worker->table.hits), static_cast<unsigned long long>(worker->table.misses),
                time);
    print_score_pv(state.root_score, root_line(worker));
    std::printf("\n");
    std::fflush(stdout);
}

// The root move being searched, after the first second and at most a few times a second.
static void print_current_move(const search_worker_t* worker, move_t m, int number)
{
    search_limits_t* limits = worker->limits;
    const std::int64_t now = search_elapsed_ms(limits);
    if (now < limits->next_currmove_ms) return;
    limits->next_currmove_ms = now + 300;
    char text[8];
    move_to_string(m, text, limits->chess960);
    depth_shown = std::max(depth_shown, worker->search_state.iteration_depth);
    std::printf("info depth %d currmove %s currmovenumber %d\n", worker->search_state.iteration_depth, text, number);
    std::fflush(stdout);
}

static void print_exact_line(const search_worker_t* worker, int depth, int index, int score, const pv_line_t* line)
{
    print_standard_info(worker, depth, index, score, line, BOUND_EXACT);
}

// A changed best move only: the same move with a new score waits for the iteration's end.
static void print_new_best(const search_worker_t* worker, int score, const pv_line_t* line, move_t previous_best)
{
    if (line->moves[0] != previous_best) print_standard_info(worker, worker->search_state.iteration_depth, 0, score, line, BOUND_EXACT);
}

static void print_info_on_raise(const search_worker_t* worker, int, const pv_line_t*, move_t) { print_info(worker); }

const search_reporter_t classic_reporter = {
    .iteration = print_info,
    .line = nullptr,
    .bound = nullptr,
    .every_second = print_info,
    .current_move = nullptr,
    .best_move = print_info_on_raise,
};

const search_reporter_t standard_reporter = {
    .iteration = nullptr,
    .line = print_exact_line,
    .bound = print_standard_info_bound,
    .every_second = print_standard_progress,
    .current_move = print_current_move,
    .best_move = print_new_best,
};
