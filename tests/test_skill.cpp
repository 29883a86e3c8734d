// Strength levels: the plans along the scale, the choice among root lines and its guard
// rails, the mate-in-one and bare-king tests, and the Full search a level runs.
#include <gtest/gtest.h>

#include <vector>

#include "hash.h"
#include "search_checks.h"
#include "search_full.h"
#include "skill.h"

namespace {

// Builds root lines for the picker without a search. Line i holds the single move i + 1, so the
// moves are distinct and none is 0, the value that means no move.
std::vector<root_line_t> lines_scoring(const std::vector<int>& scores)
{
    std::vector<root_line_t> lines(scores.size());
    for (size_t i = 0; i < scores.size(); i++) {
        lines[i].score = scores[i];
        lines[i].line.length = 1;
        lines[i].line.moves[0] = static_cast<move_t>(i + 1);
    }
    return lines;
}

// How often each line is played over many draws from a fixed seed.
std::vector<int> picks(const std::vector<int>& scores, const skill_plan_t& plan, int draws = 2000)
{
    const auto lines = lines_scoring(scores);
    std::vector<int> count(scores.size());
    // Seeding before each tally makes the counts repeatable, so the bounds tested on them cannot
    // fail by chance from one run to the next.
    skill_seed(12345);
    for (int i = 0; i < draws; i++) count[static_cast<size_t>(skill_pick_line(lines.data(), static_cast<int>(lines.size()), &plan))]++;
    return count;
}

// Walks the scale one Elo at a time and compares each plan with the one just above it, so a single
// step in the wrong direction anywhere is caught and named by its Elo.
TEST(Skill, PlansWeakenSteadilyDownTheScaleAndTheTopIsFullStrength)
{
    EXPECT_FALSE(skill_plan_for_elo(SKILL_ELO_MAX).active);
    EXPECT_FALSE(skill_plan_for_elo(SKILL_ELO_MAX + 500).active);
    EXPECT_EQ(skill_level_to_elo(SKILL_LEVEL_MAX), SKILL_ELO_MAX);
    EXPECT_EQ(skill_level_to_elo(0), SKILL_ELO_MIN);
    // The first pass compares this plan with itself, and neighbouring Elos may share a plan, so
    // the comparisons between plans allow equality. The walk goes on 100 below the minimum, where
    // plans must still be valid.
    skill_plan_t above = skill_plan_for_elo(SKILL_ELO_MAX - 1);
    for (int elo = SKILL_ELO_MAX - 1; elo >= SKILL_ELO_MIN - 100; elo--) {
        const skill_plan_t plan = skill_plan_for_elo(elo);
        ASSERT_TRUE(plan.active) << elo;
        EXPECT_GE(plan.lines, above.lines) << elo;
        EXPECT_GT(plan.nodes, 0u) << elo;
        EXPECT_GE(plan.depth, 2) << elo;
        EXPECT_LE(plan.nodes, above.nodes) << elo;
        EXPECT_LE(plan.depth, above.depth) << elo;
        EXPECT_GE(plan.weakness, above.weakness) << elo;
        EXPECT_LT(plan.weakness, 128) << elo;
        EXPECT_GE(plan.max_loss, above.max_loss) << elo;
        above = plan;
    }
    // Levels, unlike plans, must rise strictly: no two may map to the same Elo.
    for (int level = 1; level <= SKILL_LEVEL_MAX; level++) EXPECT_GT(skill_level_to_elo(level), skill_level_to_elo(level - 1));
}

TEST(Skill, ChoiceStraysMoreAtLowerLevelsButNeverPastTheRails)
{
    // Best first, as the search hands them over. The last line is 650 below the best, while the
    // others lie within 90 of it.
    const std::vector<int> scores = {50, 30, 0, -40, -600};
    const skill_plan_t low = skill_plan_for_elo(SKILL_ELO_MIN);
    // A plan at the maximum itself is inactive, so the strong side of the comparison is taken 50
    // below it.
    const skill_plan_t high = skill_plan_for_elo(SKILL_ELO_MAX - 50);
    const auto at_low = picks(scores, low), at_high = picks(scores, high);
    // The piece given away for nothing is beyond every level's loss.
    EXPECT_EQ(at_low[4], 0);
    EXPECT_EQ(at_high[4], 0);
    EXPECT_LT(at_low[0], at_high[0]);
    EXPECT_GT(at_low[1] + at_low[2] + at_low[3], 0);
    // More than 1000 of the 2000 draws, that is over half.
    EXPECT_GT(at_high[0], 1000) << "near full strength the best line is played most of the time";
}

TEST(Skill, MatesAndLostLinesAreHandledByRule)
{
    const skill_plan_t low = skill_plan_for_elo(SKILL_ELO_MIN);
    struct case_t {
        const char* what;
        std::vector<int> scores;
        int only; // the one line ever played, -1: any but a mated line
    };
    const case_t cases[] = {
        {"a mate found is played", {MATE_SCORE - 3, 100, 90}, 0},
        {"when every line is mated the best resists longest", {-MATE_SCORE + 9, -MATE_SCORE + 5, -MATE_SCORE + 3}, 0},
        {"one line", {20}, 0},
        {"a line that walks into a mate is never played", {0, -10, -MATE_SCORE + 4, -20}, -1},
    };
    for (const case_t& c : cases) {
        const auto count = picks(c.scores, low, 500);
        for (size_t i = 0; i < count.size(); i++) {
            if (c.only >= 0) {
                // All 500 draws must fall on the one permitted line and none elsewhere.
                EXPECT_EQ(count[i], static_cast<int>(i) == c.only ? 500 : 0) << c.what << " line " << i;
            } else if (c.scores[i] < -MATE_THRESHOLD) {
                EXPECT_EQ(count[i], 0) << c.what << " line " << i;
            }
        }
    }
    // Only the weakness is cleared. The other fields stay those of the weakest level, and the
    // lines are just 5 apart, so it is the weakness alone that lets the choice stray.
    skill_plan_t full = low;
    full.weakness = 0;
    EXPECT_EQ(picks({0, -5, -10}, full, 100)[0], 100) << "no weakness, no straying";
}

TEST(Skill, TheSameSeedMakesTheSameChoices)
{
    const auto lines = lines_scoring({10, 0, -20, -50});
    const skill_plan_t plan = skill_plan_for_elo(SKILL_ELO_MIN);
    std::vector<int> first, second;
    // Seeding again must restart the sequence completely. The comparison covers 64 picks in order,
    // so state left over from the first run would show in the second.
    for (std::vector<int>* run : {&first, &second}) {
        skill_seed(99);
        for (int i = 0; i < 64; i++) run->push_back(skill_pick_line(lines.data(), 4, &plan));
    }
    EXPECT_EQ(first, second);
}

TEST(Skill, MateInOneAndBareKingEndings)
{
    struct case_t {
        const char* fen;
        const char* mate; // "" = none
        bool easy;
    };
    // The easy flag depends on the side to move: the same king and queen position is easy with
    // White to move and not with Black. It is also independent of the mate column, as the
    // back-rank mate in the first case shows.
    const case_t cases[] = {
        {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "a1a8", false},
        {"7k/8/6K1/8/8/8/8/1R6 w - - 0 1", "b1b8", true},
        {"8/8/8/3k4/8/8/8/3QK3 w - - 0 1", "", true},
        {"8/8/8/3k4/8/8/8/3QK3 b - - 0 1", "", false}, // the bare king moves
        // Stalemating is no mate; a bishop and a knight are no easy mate.
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "", false},
        {"7k/8/6K1/8/8/8/8/1BN5 w - - 0 1", "", false},
        {"k7/8/1K6/8/8/8/8/7r b - - 0 1", "", true},
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "", false},
        {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", "d8h4", false},
    };
    for (const case_t& c : cases) {
        auto p = from_fen(c.fen);
        const std::uint64_t key = p->key;
        const int plies = p->history_count;
        const move_t mate = skill_mate_in_one(p.get());
        // A zero move means no mate was found and is compared as the empty string.
        EXPECT_EQ(mate ? move_text(mate) : std::string(), c.mate) << c.fen;
        char fen[128];
        position_to_fen(p.get(), fen);
        // The cut at the last " 0 " drops the two move counters, leaving the board, side, castling
        // rights and en passant square to compare. Key and history length are checked separately,
        // since the text does not show them.
        EXPECT_EQ(std::string(fen).substr(0, std::string(fen).rfind(" 0 ")), std::string(c.fen).substr(0, std::string(c.fen).rfind(" 0 ")))
            << "the position is left as it was";
        EXPECT_EQ(p->key, key);
        EXPECT_EQ(p->history_count, plies);
        EXPECT_EQ(skill_easy_mate(p.get()), c.easy) << c.fen;
    }
}

using SkillSearch = WorkerTest;

// A level asks the Full search for its lines within its budget, whatever search the host
// had set; the search it runs is the one Full runs when asked those limits directly.
TEST_F(SkillSearch, ALevelRunsTheFullSearchWithinItsBudget)
{
    const char* fen = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9";
    for (const int elo : {SKILL_ELO_MIN, 1400, 1800}) {
        auto p = from_fen(fen);
        search_request_t request;
        // Starts from the other method, so the check below proves that preparing the request
        // replaced it.
        request.method = &classic_search_method;
        skill_plan_t plan;
        ASSERT_TRUE(skill_prepare(p.get(), elo, &request, &plan)) << elo;
        EXPECT_EQ(request.method, &full_search_method) << elo;
        EXPECT_EQ(request.multipv, plan.lines) << elo;
        EXPECT_EQ(request.nodes, plan.nodes) << elo;
        EXPECT_EQ(request.depth, plan.depth) << elo;
        EXPECT_EQ(request.shown_lines, 1) << elo;
        // Both searches start from empty tables. Entries left by the first would answer nodes of
        // the second and change its counts.
        clear_hash_tables();
        const search_result_t level = searched_to(p.get(), request);
        // The limit stops a search at the first test past it, so a budget of n nodes may end at n
        // + 1.
        EXPECT_LE(level.counts.nodes, plan.nodes + 1) << elo;

        search_request_t direct;
        direct.method = &full_search_method;
        direct.multipv = plan.lines;
        direct.nodes = plan.nodes;
        direct.depth = plan.depth;
        clear_hash_tables();
        const search_result_t full = searched_to(p.get(), direct);
        EXPECT_EQ(level.counts.nodes, full.counts.nodes) << elo;
        EXPECT_EQ(joined_texts(line_of(level)), joined_texts(line_of(full))) << elo;
    }
}

TEST_F(SkillSearch, AHostsLimitsBelowTheLevelsStandAndEasyMatesGetTheirSearch)
{
    auto p = from_fen("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9");
    search_request_t request;
    // Both limits are tighter than the level's own, and preparing the request must keep the
    // smaller of each rather than overwrite them.
    request.nodes = 500;
    request.depth = 2;
    skill_plan_t plan;
    ASSERT_TRUE(skill_prepare(p.get(), 1800, &request, &plan));
    EXPECT_EQ(request.nodes, 500u);
    EXPECT_EQ(request.depth, 2);
    // King and rook against king: the whole line is searched and played, unlimited by depth.
    auto mating = from_fen("8/8/8/4k3/8/8/8/K6R w - - 0 1");
    // A request without limits of its own, so the values checked below come from the easy-mate
    // rule.
    search_request_t easy;
    ASSERT_TRUE(skill_prepare(mating.get(), SKILL_ELO_MIN, &easy, &plan));
    EXPECT_EQ(plan.weakness, 0);
    EXPECT_EQ(easy.multipv, 1);
    EXPECT_EQ(easy.depth, 0);
    // The weakest level's ordinary node budget is the yardstick: an easy mate gets more than that
    // even at the same Elo.
    EXPECT_GT(easy.nodes, skill_plan_for_elo(SKILL_ELO_MIN).nodes);
    EXPECT_EQ(easy.method, &full_search_method);
}

} // namespace
