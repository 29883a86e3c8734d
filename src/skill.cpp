// Strength levels: a weaker level searches fewer nodes, looks at several root lines the
// host does not see, and plays one of them that may be worse than the best, the more so
// the lower the level. Guard rails keep the mistakes human: mates are never missed once
// they are on the board, and a won ending against a bare king is always mated.
#include "skill.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

#include "hash.h"
#include "movegen.h"
#include "report.h"
#include "search.h"
#include "search_full.h"

namespace {

// A level's figures at points of the scale, read between them; nodes on a log scale.
struct skill_anchor_t {
    int elo;
    double nodes;
    int depth;
    int lines;
    int weakness;
    int max_loss;
};
// Measured on the Full search at 10 s + 0.1 s: each row below the top scores about even
// with Stockfish at the same UCI_Elo. The top row is full strength, read only between it
// and the row below.
constexpr skill_anchor_t ANCHORS[] = {
    {SKILL_ELO_MIN, 3000, 3, 6, 112, 350},
    {1000, 6000, 3, 5, 98, 295},
    {1400, 10000, 5, 4, 58, 180},
    {1800, 12000, 10, 4, 35, 115},
    {2200, 150000, 30, 1, 0, 40},
    {SKILL_ELO_MAX, 600000, 40, 1, 0, 30},
};
constexpr bool anchors_rise()
{
    for (std::size_t i = 1; i < std::size(ANCHORS); i++)
        if (ANCHORS[i].elo <= ANCHORS[i - 1].elo) return false;
    return ANCHORS[std::size(ANCHORS) - 1].elo == SKILL_ELO_MAX;
}
static_assert(anchors_rise(), "the anchors rise to the top of the scale");

// A bare king against a queen or a rook is mated with this much search at any level
// (a fifth of it let some rook endings run into the fifty-move rule).
constexpr std::uint64_t EASY_MATE_NODES = 1000000;
// How far apart the lines may be for the random part of the push, in centipawns.
constexpr int SPREAD_CAP = 100;

// splitmix64: small, fast and good enough to pick among a handful of lines.
std::uint64_t generator_state = 0;
bool generator_seeded = false;

std::uint64_t next_random()
{
    if (!generator_seeded) {
        const char* fixed = std::getenv(SKILL_SEED_VARIABLE);
        const std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        skill_seed(fixed && *fixed ? std::strtoull(fixed, nullptr, 10) : clock ^ (static_cast<std::uint64_t>(getpid()) << 32));
    }
    std::uint64_t z = (generator_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The lines of the last iteration whose every line was searched: a stop part way
// through the next one leaves its lines half done.
root_line_t complete_lines[MAX_MULTIPV];
int complete_count = 0;
int complete_depth = 0;

void keep_complete_lines(const root_line_t* lines, int count, int depth)
{
    complete_count = count;
    complete_depth = depth;
    std::copy(lines, lines + count, complete_lines);
}

} // namespace

void skill_seed(std::uint64_t seed)
{
    generator_state = seed;
    generator_seeded = true;
}

int skill_level_to_elo(int level)
{
    level = std::clamp(level, 0, SKILL_LEVEL_MAX);
    return SKILL_ELO_MIN + level * (SKILL_ELO_MAX - SKILL_ELO_MIN) / SKILL_LEVEL_MAX;
}

int skill_ruling_elo(bool limit_strength, int elo, int level)
{
    return limit_strength ? std::clamp(elo, SKILL_ELO_MIN, SKILL_ELO_MAX) : skill_level_to_elo(level);
}

skill_plan_t skill_plan_for_elo(int elo)
{
    skill_plan_t plan{};
    plan.elo = std::clamp(elo, SKILL_ELO_MIN, SKILL_ELO_MAX);
    plan.active = plan.elo < SKILL_ELO_MAX;
    plan.lines = 1;
    if (!plan.active) return plan;
    int i = 0;
    while (ANCHORS[i + 1].elo < plan.elo) i++;
    const skill_anchor_t& low = ANCHORS[i];
    const skill_anchor_t& high = ANCHORS[i + 1];
    const double t = static_cast<double>(plan.elo - low.elo) / (high.elo - low.elo);
    const auto between = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    plan.nodes = static_cast<std::uint64_t>(std::exp(std::log(low.nodes) + (std::log(high.nodes) - std::log(low.nodes)) * t));
    plan.depth = between(low.depth, high.depth);
    plan.lines = between(low.lines, high.lines);
    plan.weakness = between(low.weakness, high.weakness);
    plan.max_loss = between(low.max_loss, high.max_loss);
    return plan;
}

bool skill_easy_mate(const position_t* position)
{
    const int strong = position->side, weak = strong ^ 1;
    const bool bare = position->occupied[weak] == position->pieces[piece_index(weak, KING)];
    return bare && (position->pieces[piece_index(strong, QUEEN)] | position->pieces[piece_index(strong, ROOK)]) != 0;
}

bool skill_prepare(const position_t* position, int elo, search_request_t* request, skill_plan_t* plan)
{
    *plan = skill_plan_for_elo(elo);
    if (!plan->active) return false;
    // The mating side gets the search the mate needs and plays its best line: one line,
    // as hidden lines share the budget and leave the mate past its horizon.
    const bool easy_mate = skill_easy_mate(position);
    if (easy_mate) {
        plan->nodes = std::max(plan->nodes, EASY_MATE_NODES);
        plan->depth = 0;
        plan->lines = 1;
        plan->weakness = 0;
    }
    plan->shown = request->multipv;
    plan->searchmoves = request->searchmoves;
    plan->searchmove_count = request->searchmove_count;
    request->multipv = std::max(request->multipv, plan->lines);
    request->nodes = request->nodes > 0 ? std::min(request->nodes, plan->nodes) : plan->nodes;
    if (plan->depth > 0) request->depth = request->depth > 0 ? std::min(request->depth, plan->depth) : plan->depth;
    request->shown_lines = plan->shown;
    request->lines_done = keep_complete_lines;
    // The anchors are measured on the Full search, whichever search the host chose.
    request->method = &full_search_method;
    complete_count = 0;
    complete_depth = 0;
    reset_standard_depth_shown();
    return true;
}

int skill_pick_line(const root_line_t* lines, int count, const skill_plan_t* plan)
{
    if (count <= 1 || plan->weakness <= 0) return 0;
    const int top = lines[0].score;
    // A mate for us is played; when every line is mated, the best resists longest.
    if (top > MATE_THRESHOLD || top < -MATE_THRESHOLD) return 0;
    int eligible = 1;
    while (eligible < count && lines[eligible].score >= -MATE_THRESHOLD && top - lines[eligible].score <= plan->max_loss) eligible++;
    if (eligible == 1) return 0;
    const int spread = std::min(top - lines[eligible - 1].score, SPREAD_CAP);
    // Each line is pushed towards the best by a share of its distance, and by a random
    // part of the spread; the weaker the level, the larger both.
    const int weakness = std::min(plan->weakness, 127);
    int chosen = 0;
    std::int64_t chosen_value = INT64_MIN;
    for (int i = 0; i < eligible; i++) {
        const std::int64_t distance = std::max(0, top - lines[i].score);
        const std::int64_t draw = static_cast<std::int64_t>(next_random() % static_cast<std::uint64_t>(weakness));
        const std::int64_t value = lines[i].score + (weakness * distance + spread * draw) / 128;
        if (value > chosen_value) {
            chosen_value = value;
            chosen = i;
        }
    }
    return chosen;
}

move_t skill_mate_in_one(position_t* position)
{
    move_t list[MAX_MOVES];
    const int count = generate_legal_moves(position, list);
    const int us = position->side;
    for (int i = 0; i < count; i++) {
        make_move(position, list[i], 0);
        const bool mates = is_square_attacked(position, position->king_square[us ^ 1], us) && legal_move_matching(position, 0, 1) == 0;
        unmake_move(position, list[i], 0);
        if (mates) return list[i];
    }
    return 0;
}

void skill_choose(position_t* position, const skill_plan_t* plan, const search_reporter_t* reporter, search_result_t* result)
{
    const root_line_t* lines = complete_count > 0 ? complete_lines : result->lines;
    const int count = complete_count > 0 ? complete_count : result->line_count;
    root_line_t chosen{};
    int index = -1;
    move_t mate = skill_mate_in_one(position);
    if (mate && plan->searchmove_count > 0 && std::find(plan->searchmoves, plan->searchmoves + plan->searchmove_count, mate) == plan->searchmoves + plan->searchmove_count)
        mate = 0;
    const pv_line_t* searched = &result->line;
    const int searched_score = result->score;
    if (mate) {
        for (int i = 0; i < count && index < 0; i++)
            if (lines[i].line.length > 0 && lines[i].line.moves[0] == mate) index = i;
        if (index < 0) {
            chosen.line.moves[0] = mate;
            chosen.line.length = 1;
            chosen.score = MATE_SCORE - 1;
        }
    } else if (searched_score > MATE_THRESHOLD && searched->length > 0) {
        // A mate the last, unfinished iteration found is played, not a line from before it.
        chosen.line = *searched;
        chosen.score = searched_score;
    } else if (count > 0) {
        index = skill_pick_line(lines, count, plan);
    } else {
        // Stopped before a line was complete: the search's best line stands.
        return;
    }
    if (index >= 0) chosen = lines[index];

    result->line = chosen.line;
    result->score = chosen.score;
    // The depth of the lines chosen from, but never below one the host has been shown.
    if (complete_depth > 0) result->depth = std::max(complete_depth, standard_depth_shown());
    settle_result_moves(result, position);

    // The host sees the line played first, then the other lines it asked for.
    const auto report = reporter ? reporter->line : nullptr;
    if (!report) return;
    report(result->worker, result->depth, 0, chosen.score, &chosen.line);
    int shown = 1;
    for (int i = 0; i < count && shown < plan->shown; i++) {
        if (i == index || (index < 0 && lines[i].line.moves[0] == chosen.line.moves[0])) continue;
        report(result->worker, result->depth, shown++, lines[i].score, &lines[i].line);
    }
}
