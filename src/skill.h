// Strength levels for people: UCI_Elo and Skill Level turned into a node budget, hidden
// root lines and a weakness; the choice among those lines with its guard rails, and the
// seeded generator behind it. The levels run the Full search, untouched: this wraps around it.
#pragma once

#include <cstdint>

#include "board.h"
#include "search_types.h"

// The scale is Stockfish's UCI_Elo; the top is the engine's measured full strength.
constexpr int SKILL_ELO_MIN = 600;
constexpr int SKILL_ELO_MAX = 2400;
constexpr int SKILL_LEVEL_MAX = 20;
// The test hook: a fixed seed for the choice, read once from the environment.
constexpr const char* SKILL_SEED_VARIABLE = "QUORVIN_SKILL_SEED";

// What a level asks of one search. `elo` at the top of the scale is full strength.
struct skill_plan_t {
    bool active;
    std::int32_t elo;
    std::uint64_t nodes;    // node budget of the whole search
    std::int32_t depth;     // deepest iteration, 0 = no limit
    std::int32_t lines;     // root lines searched, shown or not
    std::int32_t weakness;  // 0..127: how far the choice strays from the best line
    std::int32_t max_loss;  // centipawns below the best a chosen line may fall
    std::int32_t shown;     // lines the host asked to see
    const move_t* searchmoves; // the host's root moves, none = all
    std::int32_t searchmove_count;
};

// The level that rules on the Elo scale, from the options as the host set them: UCI_Elo
// with UCI_LimitStrength, else Skill Level mapped onto the same scale.
int skill_ruling_elo(bool limit_strength, int elo, int level);
int skill_level_to_elo(int level);
// The plan of a level on the Elo scale (not active at the top).
skill_plan_t skill_plan_for_elo(int elo);

// Before the search: widens the request's lines, caps its nodes and sets the Full search
// for the level `elo` (see skill_ruling_elo); false (and the request untouched) at full strength.
bool skill_prepare(const position_t* position, int elo, search_request_t* request, skill_plan_t* plan);
// After it: picks the move among the searched lines of the result, makes its line the
// result's (the move played, the ponder move) and reports it through the request's reporter.
void skill_choose(position_t* position, const skill_plan_t* plan, const search_reporter_t* reporter, search_result_t* result);

// The choice alone, for tests: the index of the line played among `count` lines sorted
// best first, drawing from the generator.
int skill_pick_line(const root_line_t* lines, int count, const skill_plan_t* plan);
// A move that mates at once, 0 when there is none.
move_t skill_mate_in_one(position_t* position);
// The side to move has a queen or a rook against a bare king: a mate any level must find.
bool skill_easy_mate(const position_t* position);
// Seeds the generator (the clock at start, unless the environment fixes it).
void skill_seed(std::uint64_t seed);
