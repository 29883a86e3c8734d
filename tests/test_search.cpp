// The search: exchange evaluation, move ordering, terminal scores, limits, the clock
// rules and the reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board_checks.h"
#include "eval.h"
#include "hash.h"
#include "search.h"
#include "tools.h"

namespace {

// A worker of the test's own, for nodes, pickers and reports called directly, in the
// process's search.
std::unique_ptr<search_worker_t> fresh_worker()
{
    auto worker = std::make_unique<search_worker_t>();
    worker->limits = &search_limits;
    return worker;
}

class Search : public ::testing::Test {
protected:
    void SetUp() override
    {
        resize_hash_table(16);
        worker = fresh_worker();
    }
    void TearDown() override
    {
        settle_eval_cache();
        search_limits.searching = 0;
        resize_hash_table(0);
    }
    std::unique_ptr<search_worker_t> worker;
};

move_t move_of(const position_t& p, const char* text) { return parse_move(text, &p); }

std::vector<std::string> texts(const move_t* list, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(move_text(list[i]));
    return out;
}

std::vector<std::string> joined_texts(const std::vector<move_t>& moves) { return texts(moves.data(), static_cast<int>(moves.size())); }

std::vector<move_t> line_of(const search_result_t& r) { return {r.line.moves, r.line.moves + r.line.length}; }

// A search of the process's record as the request asks: by default the classic clock,
// one line and nothing reported.
search_result_t searched_to(position_t* p, const search_request_t& request) { return run_search(&search_limits, p, &request); }

// What run_search sets up for a search without limits, for nodes searched directly.
void allow_searching()
{
    search_limits.searching = 1;
    search_limits.ticks_left = NO_CLOCK_TICKS;
    search_limits.node_limit = 0;
    search_limits.reporter = &silent_reporter;
}

// A node searched directly at `ply` on a fresh worker, with the check flag the caller
// would have set.
int node_score(const char* fen, int depth, int ply)
{
    auto p = from_fen(fen);
    auto worker = fresh_worker();
    allow_searching();
    worker->search_state.in_check[ply] = is_square_attacked(p.get(), p->king_square[p->side], p->side ^ 1);
    pv_line_t pv{};
    const int score = alpha_beta(worker.get(), p.get(), depth, ply, -INF_SCORE, INF_SCORE, 0, &pv, 1);
    // The evaluations' cache work counts into the worker.
    settle_eval_cache();
    return score;
}

// The tables must judge every move they are asked about as making it and testing both
// kings does, along random games from the suite positions: pins, discovered checks,
// promotions that check through the square they left, captures of pinning pieces.
TEST_F(Search, TablesJudgeLegalityAndCheckAsMakingTheMoveDoes)
{
    std::ifstream suite(QUORVIN_SOURCE_DIR "/perftsuite.epd");
    ASSERT_TRUE(suite.is_open());
    std::mt19937 random(31);
    int judged = 0, illegal = 0, checks = 0, promotions = 0;
    for (std::string line; std::getline(suite, line);) {
        const std::string fen = line.substr(0, line.find(';'));
        if (fen.empty()) continue;
        for (int game = 0; game < 3; game++) {
            const auto p = from_fen(fen.c_str());
            for (int ply = 0; ply < 80; ply++) {
                const int us = p->side;
                if (!is_square_attacked(p.get(), p->king_square[us], us ^ 1) && !is_square_attacked(p.get(), p->king_square[us ^ 1], us)) {
                    std::vector<move_t> all = quiet_moves(*p);
                    const std::vector<move_t> captures = capture_moves(*p);
                    all.insert(all.end(), captures.begin(), captures.end());
                    for (move_t m : all) {
                        if (is_castling(m) || (move_piece(m) == PAWN && (p->en_passant & square_bit(move_to(m))))) continue;
                        bool gives_check = false;
                        const bool legal = move_is_legal_by_tables(p.get(), m, &gives_check);
                        make_move(p.get(), m, ply);
                        const bool made_legal = !is_square_attacked(p.get(), p->king_square[us], us ^ 1);
                        const bool made_check = is_square_attacked(p.get(), p->king_square[us ^ 1], us);
                        unmake_move(p.get(), m, ply);
                        ASSERT_EQ(legal, made_legal) << fen << " ply " << ply << " move " << move_text(m);
                        if (legal) {
                            ASSERT_EQ(gives_check, made_check) << fen << " ply " << ply << " move " << move_text(m);
                        }
                        judged++;
                        illegal += !legal;
                        checks += legal && gives_check;
                        promotions += legal && gives_check && move_promotion(m) != NO_PIECE;
                    }
                }
                const std::vector<move_t> moves = legal_moves(*p, ply);
                if (moves.empty()) break;
                make_move(p.get(), moves[random() % moves.size()], ply);
            }
        }
    }
    EXPECT_GT(judged, 100000);
    EXPECT_GT(illegal, 0);
    EXPECT_GT(checks, 0);
    EXPECT_GT(promotions, 0);
}

TEST_F(Search, StaticExchangeTakesTheCheapestAttackerAndEitherSideMayStop)
{
    const struct {
        const char* fen;
        const char* move;
        int expected;
    } cases[] = {
        {"4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 100 - 500},  // rook takes a defended pawn
        {"4k3/8/8/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 100},          // nobody recaptures
        {"4k3/8/8/3n4/8/8/8/3QK3 w - - 0 1", "d1d5", 300},          // the victim, whatever the capturer
        {"7k/8/4p3/R2n4/8/8/8/3QK3 w - - 0 1", "d1d5", -500},       // QxN, PxQ, RxP: black stops
        {"4k3/8/2p5/3p4/8/8/6B1/4K3 w - - 0 1", "g2d5", 100 - 310}, // the capturer at its evaluation value
        {"3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 100 - 500}, // the rook behind is no attacker
    };
    for (const auto& c : cases) {
        auto p = from_fen(c.fen);
        EXPECT_EQ(see(p.get(), move_of(*p, c.move)), c.expected) << c.fen << " " << c.move;
    }
}

TEST_F(Search, CapturesSortPromotionsFirstThenVictimThenAttackerAndHashMoveLast)
{
    const move_t queen_takes_rook = make_move_word(3, 59, QUEEN, ROOK, NO_PIECE);
    const move_t pawn_takes_rook = make_move_word(10, 19, PAWN, ROOK, NO_PIECE);
    const move_t other_pawn_takes_rook = make_move_word(12, 19, PAWN, ROOK, NO_PIECE);
    const move_t pawn_takes_queen = make_move_word(14, 21, PAWN, QUEEN, NO_PIECE);
    const move_t promotion = make_move_word(48, 56, PAWN, NO_PIECE, QUEEN);
    const move_t knight_takes_queen = make_move_word(6, 21, KNIGHT, QUEEN, NO_PIECE);
    const move_t en_passant = make_move_word(36, 43, PAWN, PAWN, NO_PIECE);
    const move_t king_takes_pawn = make_move_word(4, 12, KING, PAWN, NO_PIECE);
    move_t list[] = {queen_takes_rook, king_takes_pawn, pawn_takes_rook, knight_takes_queen, other_pawn_takes_rook,
                     en_passant,       promotion,       pawn_takes_queen};
    sort_captures(list, 8, knight_takes_queen);
    const move_t expected[] = {promotion,  pawn_takes_queen, pawn_takes_rook,   other_pawn_takes_rook, queen_takes_rook,
                               en_passant, king_takes_pawn,  knight_takes_queen};
    for (int i = 0; i < 8; i++) EXPECT_EQ(list[i], expected[i]) << "entry " << i;
}

TEST_F(Search, QuietMovesSortByHistoryAsUnsignedKeepingOrderOnTies)
{
    auto p = from_fen(START_FEN);
    move_t list[MAX_MOVES];
    int count = 0;
    generate_quiets(p.get(), list, &count);
    ASSERT_EQ(count, 20);
    std::vector<move_t> generated(list, list + count);
    worker->search_state.history[generated[7] & 0x7fff] = 5;
    worker->search_state.history[generated[3] & 0x7fff] = std::uint64_t{1} << 63;
    worker->search_state.history[generated[12] & 0x7fff] = 5;
    sort_quiets(worker.get(), list, count);
    std::vector<move_t> expected = {generated[3], generated[7], generated[12]};
    for (int i = 0; i < count; i++)
        if (i != 3 && i != 7 && i != 12) expected.push_back(generated[i]);
    EXPECT_EQ(std::vector<move_t>(list, list + count), expected);
}

// White Ke1, Qd1, Ra1, Nc3, Pe4 against Ke8, Pd5: three captures of one pawn.
constexpr const char* PICKER_FEN = "4k3/8/8/3p4/4P3/2N5/8/R2QK3 w - - 0 1";

std::vector<std::string> next_batch(move_picker_t* picker, position_t* p)
{
    picker->count = -1;
    EXPECT_EQ(next_moves(picker, p), 1);
    return texts(picker->moves, picker->count);
}

TEST_F(Search, PickerGivesHashMoveCapturesKillersThenQuietsInBatches)
{
    auto p = from_fen(PICKER_FEN);
    hash_store(p->key, 0, 3, BOUND_EXACT, move_of(*p, "e4d5"));
    const int ply = 2;
    worker->search_state.killers[ply][0] = move_of(*p, "c3b5");
    worker->search_state.killers[ply - 2][0] = make_move_word(3, 35, QUEEN, NO_PIECE, NO_PIECE); // d5 is taken now
    worker->search_state.killers[ply][1] = castling_move(p.get(), WHITE, 0);                    // castling
    worker->search_state.killers[ply - 2][1] = move_of(*p, "a1a3");
    worker->search_state.history[move_of(*p, "e1d2") & 0x7fff] = 9;
    std::vector<std::string> quiets;
    for (move_t m : quiet_moves(*p))
        if (move_text(m) != "e1d2") quiets.push_back(move_text(m));
    quiets.insert(quiets.begin(), "e1d2");

    move_picker_t picker;
    init_picker(&picker, worker.get(), p.get(), ply, 3);
    EXPECT_EQ(picker.stage, STAGE_HASH_MOVE);
    EXPECT_EQ(next_batch(&picker, p.get()), std::vector<std::string>{"e4d5"});
    EXPECT_EQ(picker.stage, STAGE_CAPTURES);
    EXPECT_EQ(next_batch(&picker, p.get()), (std::vector<std::string>{"c3d5", "d1d5", "e4d5"})) << "hash move last";
    EXPECT_FALSE(picker_in_quiets(&picker));
    EXPECT_EQ(next_batch(&picker, p.get()), std::vector<std::string>{"c3b5"});
    EXPECT_EQ(next_batch(&picker, p.get()), std::vector<std::string>{"a1a3"});
    EXPECT_FALSE(picker_in_quiets(&picker)) << "killers are quiet moves but not the quiet batch";
    EXPECT_EQ(next_batch(&picker, p.get()), quiets);
    EXPECT_TRUE(picker_in_quiets(&picker));
    EXPECT_EQ(picker.stage, STAGE_DONE);
    EXPECT_EQ(next_moves(&picker, p.get()), 0);
    EXPECT_EQ(picker.stage, STAGE_DONE);
}

TEST_F(Search, PickerLeavesGenerationOrderAtDepthOneAndHasNoHashMoveWithoutEntry)
{
    auto p = from_fen(PICKER_FEN);
    worker->search_state.history[move_of(*p, "e1d2") & 0x7fff] = 9;
    move_picker_t picker;
    init_picker(&picker, worker.get(), p.get(), 0, 1);
    EXPECT_TRUE(next_batch(&picker, p.get()).empty());
    EXPECT_EQ(next_batch(&picker, p.get()), (std::vector<std::string>{"e4d5", "c3d5", "d1d5"}));
    picker.stage = STAGE_QUIETS;
    EXPECT_EQ(next_batch(&picker, p.get()), joined_texts(quiet_moves(*p)));
}

TEST_F(Search, PickerExitsOnAnUnknownPhase)
{
    auto p = from_fen(PICKER_FEN);
    move_picker_t picker;
    init_picker(&picker, worker.get(), p.get(), 0, 3);
    picker.stage = 6;
    EXPECT_EXIT(next_moves(&picker, p.get()), ::testing::ExitedWithCode(1), "");
}

TEST_F(Search, KillerIsOfferedOnlyWhenStillPlayableAsAQuietMove)
{
    const struct {
        const char* fen;
        move_t move;
        int valid;
    } cases[] = {
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", make_move_word(12, 28, PAWN, NO_PIECE, NO_PIECE), 1},
        {"4k3/8/8/8/4p3/8/4P3/4K3 w - - 0 1", make_move_word(12, 28, PAWN, NO_PIECE, NO_PIECE), 0},  // target taken
        {"4k3/8/8/8/8/4n3/4P3/4K3 w - - 0 1", make_move_word(12, 28, PAWN, NO_PIECE, NO_PIECE), 0},  // e3 blocks
        {"4k3/8/8/8/8/4N3/4P3/4K3 w - - 0 1", make_move_word(12, 20, PAWN, NO_PIECE, NO_PIECE), 0},  // own piece on e3
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", make_move_word(12, 20, PAWN, NO_PIECE, NO_PIECE), 0},      // pawn gone
        {"4k3/8/8/8/8/8/4N3/4K3 w - - 0 1", make_move_word(12, 20, PAWN, NO_PIECE, NO_PIECE), 0},    // another piece there
        {"4k3/8/8/8/8/8/4p3/4K3 b - - 0 1", make_move_word(12, 20, PAWN, NO_PIECE, NO_PIECE), 0},    // other colour's pawn
        {"4k3/8/8/8/8/p7/8/R3K3 w - - 0 1", make_move_word(0, 32, ROOK, NO_PIECE, NO_PIECE), 0},     // a3 blocks
        {"4k3/8/p7/8/8/8/8/R3K3 w - - 0 1", make_move_word(0, 32, ROOK, NO_PIECE, NO_PIECE), 1},     // a6 beyond
        {"4k3/8/8/8/8/2p5/8/Q3K3 w - - 0 1", make_move_word(0, 27, QUEEN, NO_PIECE, NO_PIECE), 0},   // c3 blocks the diagonal
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", make_move_word(4, 6, KING, NO_PIECE, NO_PIECE) | CASTLING_FLAG | move_t{7} << 22, 0}, // castling
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", make_move_word(4, 2, KING, NO_PIECE, NO_PIECE) | CASTLING_FLAG, 0},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", make_move_word(4, 6, KING, NO_PIECE, NO_PIECE), 0}, // no king step
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", make_move_word(4, 5, KING, NO_PIECE, NO_PIECE), 1},
        {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", make_move_word(1, 18, KNIGHT, NO_PIECE, NO_PIECE), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(is_killer_playable(from_fen(c.fen).get(), c.move), c.valid) << c.fen << " " << move_text(c.move);
}

TEST_F(Search, NoLegalMoveScoresMateByPlyOrStalemate)
{
    const char* mated = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1";
    const char* stalemated = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
    EXPECT_EQ(node_score(mated, 2, 0), -MATE_SCORE);
    EXPECT_EQ(node_score(mated, 2, 3), 3 - MATE_SCORE);
    EXPECT_EQ(node_score(stalemated, 2, 0), STALEMATE_SCORE);
    EXPECT_EQ(node_score(stalemated, 2, 5), STALEMATE_SCORE);

    auto p = from_fen(mated);
    const search_result_t r = searched_to(p.get(), {.depth = 4});
    EXPECT_EQ(r.score, 0) << "no root move ever raised alpha";
    EXPECT_EQ(r.line.length, 0);
    EXPECT_EQ(r.best_move, 0u);
}

TEST_F(Search, MateInOneIsFoundReportedAndEndsTheDeepening)
{
    auto p = from_fen("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    search_result_t r;
    const std::string out = printed([&] { r = searched_to(p.get(), {.depth = 10, .reporter = &classic_reporter}); });
    EXPECT_EQ(r.score, MATE_SCORE - 1);
    ASSERT_GE(r.line.length, 1);
    EXPECT_EQ(move_text(r.line.moves[0]), "a1a8");
    EXPECT_EQ(move_text(r.best_move), "a1a8");
    EXPECT_EQ(r.depth, 3) << "the mate ends the loop after the depth-3 iteration";
    const std::string last = out.substr(out.rfind("info "));
    EXPECT_NE(last.find(" depth 3 "), std::string::npos) << last;
    EXPECT_NE(last.find(" score mate 1 pv a1a8 \n"), std::string::npos) << last;

    auto q = from_fen("7k/8/6K1/8/8/8/8/1Q6 b - - 0 1");
    const search_result_t mated = searched_to(q.get(), {.depth = 10});
    EXPECT_EQ(mated.score, 2 - MATE_SCORE);
    const std::string expected = " score mate -1 pv h8g8 ";
    EXPECT_EQ(printed([&] { print_score_pv(mated.score, &mated.line); }).substr(0, expected.size()), expected);
}

TEST_F(Search, ScoreIsPrintedInMovesToMateOrCentipawns)
{
    const struct {
        int score;
        const char* text;
    } cases[] = {
        {MATE_SCORE - 1, " score mate 1 pv "},  {2 - MATE_SCORE, " score mate -1 pv "}, {MATE_SCORE - 3, " score mate 2 pv "},
        {MATE_SCORE - 4, " score mate 2 pv "},  {-MATE_THRESHOLD, " score cp -66666409 pv "},
        {35, " score cp 35 pv "},
    };
    const pv_line_t empty{};
    for (const auto& c : cases) EXPECT_EQ(printed([&] { print_score_pv(c.score, &empty); }), c.text);
}

TEST_F(Search, InfoLineShowsWholeSecondsAndBoundsTheSpeed)
{
    auto p = from_fen(START_FEN);
    const search_worker_t* w = worker.get();
    worker->search_state.root_score = 35;
    worker->search_state.iteration_depth = 7;
    worker->table.hits = 3;
    worker->table.misses = 4;
    const char* line[] = {"e2e4", "e7e5", "g1f3"};
    for (int i = 0; i < 3; i++) worker->search_state.root_pv[i] = move_of(*p, line[i]);
    worker->search_state.root_pv_length = 3;

    worker->search_state.nodes = 1000;
    EXPECT_EQ(printed([&] { print_info_at(w, 2.7); }),
              "info nodes 1000 nps 370 depth 7 cachehits 3 cachemisses 4 time 2000 score cp 35 pv e2e4 e7e5 g1f3 \n");

    worker->search_state.nodes = std::uint64_t{1} << 50;
    EXPECT_NE(printed([&] { print_info_at(w, 2.7); }).find(" nps 2147483647 "), std::string::npos);
    EXPECT_NE(printed([&] { print_info_at(w, 0); }).find(" nps 0 "), std::string::npos) << "no time yet gives no speed";
    EXPECT_NE(printed([&] { print_info_at(w, -1); }).find(" nps 0 "), std::string::npos) << "a clock that went back";

    // The line reads the search's own clock.
    gettimeofday(&search_limits.start_time, nullptr);
    search_limits.start_time.tv_sec -= 3;
    EXPECT_NE(printed([&] { print_info(w); }).find(" time 3000 "), std::string::npos);
}

// Counters of a long analysis pass 2^32; they print whole, in the info line and the
// benchmark's block.
TEST_F(Search, CountersPrintWholePastThirtyTwoBits)
{
    const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
    worker->search_state.nodes = big;
    worker->table.hits = big + 1;
    worker->table.misses = big + 2;
    EXPECT_EQ(printed([&] { print_info_at(worker.get(), 0); }),
              "info nodes 4294967301 nps 0 depth 0 cachehits 4294967302 cachemisses 4294967303 time 0 score cp 0 pv \n");

    search_result_t result{};
    result.counts = {big, big, big + 3, {big, 3 * big}, {3 * big, big}, 0};
    bench_totals_t totals{};
    const std::string block = printed([&] { report_bench_search(&totals, 1e6, &result); });
    EXPECT_EQ(block, "Time: 1.00, Nodes: ab=4294.97M, qs=4294.97M, nps: 8589.93M\n"
                     "Cache hitrate: tt=25.00 eval=75.00\n"
                     "Pruned nodes: 4294967304\n"
                     " score cp 0 pv \n\n");
}

TEST(Clock, TicksFollowTheTableAndShortClocksGetABudget)
{
    const struct {
        int clock_ms, ticks;
    } ticks[] = {{24999, 1}, {60000, 2}, {300000, 12}, {600000, 25}, {1000000, 42}, {3600000, 148}, {999, NO_CLOCK_TICKS}, {0, NO_CLOCK_TICKS}};
    for (const auto& c : ticks) EXPECT_EQ(clock_ticks(c.clock_ms), c.ticks) << c.clock_ms;

    const struct {
        int clock_ms, movetime, budget;
    } budgets[] = {{500, 0, 20}, {24999, 0, 999}, {10, 0, 1}, {-300, 0, 1}, {25000, 0, 0}, {0, 0, 0}, {300000, 200, 200}, {0, 1500, 1500}};
    for (const auto& c : budgets) EXPECT_EQ(clock_budget_ms(c.clock_ms, c.movetime), c.budget) << c.clock_ms << " " << c.movetime;
}

TEST_F(Search, BudgetEndsTheSearch)
{
    auto p = from_fen(START_FEN);
    for (const int movetime : {0, 60}) {
        const auto start = std::chrono::steady_clock::now();
        // Without movetime, white's 500 ms clock gives 20 ms.
        const search_result_t r = searched_to(p.get(), {.wtime = 500, .btime = 100000, .movetime = movetime});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, movetime ? 55 : 15);
        EXPECT_LT(took, 20000) << "the budget did not stop the search"; // room for a loaded machine
        EXPECT_GE(r.line.length, 1);
    }
}

TEST_F(Search, NodeLimitStopsAtTheFirstTestPastItAndLeavesThePosition)
{
    auto p = from_fen(KIWIPETE);
    const auto before = clone(*p);
    const search_result_t r = searched_to(p.get(), {.nodes = 1000});
    EXPECT_EQ(r.counts.nodes, 1001u);
    EXPECT_EQ(p->key, before->key);
    EXPECT_EQ(p->history_count, before->history_count);
    EXPECT_EQ(std::memcmp(p->board, before->board, sizeof(p->board)), 0);
    EXPECT_EQ(std::memcmp(p->pieces, before->pieces, sizeof(p->pieces)), 0);
}

TEST_F(Search, SearchesAgainFromAClearedRecordWithTheSameFigures)
{
    auto p = from_fen(KIWIPETE);
    struct figures {
        std::uint64_t nodes, qnodes;
        std::uint64_t tt_hits, eval_hits, pruned;
        int score;
        std::vector<move_t> pv;
    } runs[2];
    for (auto& run : runs) {
        clear_hash_tables();
        const search_result_t r = searched_to(p.get(), {.depth = 5});
        run = {r.counts.nodes, r.counts.qnodes, r.counts.table.hits, r.counts.cache.hits, r.counts.pruned, r.score, line_of(r)};
    }
    EXPECT_EQ(runs[0].nodes, runs[1].nodes);
    EXPECT_EQ(runs[0].qnodes, runs[1].qnodes);
    EXPECT_EQ(runs[0].tt_hits, runs[1].tt_hits);
    EXPECT_EQ(runs[0].eval_hits, runs[1].eval_hits);
    EXPECT_EQ(runs[0].pruned, runs[1].pruned);
    EXPECT_EQ(runs[0].score, runs[1].score);
    EXPECT_EQ(runs[0].pv, runs[1].pv);
    EXPECT_GT(runs[0].pruned, 0);
}

// At a futile node every quiet move after the first move searched is skipped unless it
// checks; the count must be what making each move and testing both kings would give.
TEST_F(Search, FutilityPrunesEveryLegalQuietMoveThatGivesNoCheck)
{
    // Each has a capture, so the quiet moves all come after a searched move.
    const char* fens[] = {
        KIWIPETE,
        "4k3/8/8/1b6/8/1p1N4/P3K3/8 w - - 0 1",           // the bishop on b5 pins the knight
        "4k3/4r3/8/8/4B3/1p6/P3K3/8 w - - 0 1",           // the rook on e7 pins the bishop
        "7k/8/8/8/8/1pN5/PB6/4K3 w - - 0 1",              // knight moves uncover the bishop on h8
        "4k3/8/8/8/4N3/1p6/P7/4K3 w - - 0 1",             // Nd6 and Nf6 check
        "5k2/8/8/8/8/1p6/P7/4K2R w K - 0 1",              // castling checks along the f-file
        "4k3/8/8/8/8/1pn5/P7/R3K2R w KQ - 0 1",           // king moves and castling near a knight
        "r3k2r/7p/6P1/3Q4/8/8/8/4K3 b kq - 0 1",          // black to move
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",      // the rook on h5 pins along the rank
        "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1",
    };
    for (const char* fen : fens) {
        auto p = from_fen(fen);
        // What the node must count: captures first, then the quiet moves in generation order.
        int expected = 0;
        bool searched = false;
        const std::vector<move_t> batches[2] = {capture_moves(*p), quiet_moves(*p)};
        for (int batch = 0; batch < 2; batch++) {
            for (move_t m : batches[batch]) {
                make_move(p.get(), m, 0);
                const bool legal = !is_square_attacked(p.get(), p->king_square[p->side ^ 1], p->side);
                const bool check = is_square_attacked(p.get(), p->king_square[p->side], p->side ^ 1);
                unmake_move(p.get(), m, 0);
                if (!legal) continue;
                if (batch == 1 && searched && !check)
                    expected++;
                else
                    searched = true;
            }
        }
        std::memset(&worker->search_state, 0, sizeof(worker->search_state));
        allow_searching();
        ASSERT_EQ(is_square_attacked(p.get(), p->king_square[p->side], p->side ^ 1), 0) << fen;
        pv_line_t pv{};
        alpha_beta(worker.get(), p.get(), 1, 0, 50000, 50001, 0, &pv, 1);
        EXPECT_EQ(worker->search_state.pruned, expected) << fen;
    }
}

TEST_F(Search, LastPlyReturnsTheStaticEvaluation)
{
    auto p = from_fen(KIWIPETE);
    const int stand = evaluate(p.get());
    allow_searching();
    pv_line_t pv{};
    EXPECT_EQ(alpha_beta(worker.get(), p.get(), 5, MAX_PLY - 1, -INF_SCORE, INF_SCORE, 1, &pv, 1), stand);
    EXPECT_EQ(quiesce(worker.get(), p.get(), MAX_PLY - 1, -INF_SCORE, INF_SCORE), stand);
}

} // namespace

namespace {

struct search_result {
    int score;
    std::vector<move_t> line;
};

search_result searched(position_t* p, int depth)
{
    const search_result_t r = searched_to(p, {.depth = depth});
    return {r.score, line_of(r)};
}

} // namespace

// A position the table knows deeper than the new search asks answers from the table: the
// stored move (legal here) and its score, not an empty line and the first move generated.
TEST_F(Search, RootFoundInTheTableAnswersWithItsMoveAndScore)
{
    auto p = from_fen(START_FEN);
    const search_result deep = searched(p.get(), 6);
    ASSERT_FALSE(deep.line.empty());
    const search_result again = searched(p.get(), 4);
    ASSERT_FALSE(again.line.empty());
    EXPECT_EQ(again.line[0], deep.line[0]);
    EXPECT_EQ(again.score, deep.score);
    for (move_t m : again.line) {
        ASSERT_EQ(legal_move_matching(p.get(), m, 0), m) << move_text(m);
        make_move(p.get(), m, 0);
    }

    // A position inside the deep search's tree.
    auto q = from_fen(START_FEN);
    searched(q.get(), 7);
    for (const char* text : {"d2d4", "d7d5"}) make_move(q.get(), move_of(*q, text), 0);
    const search_result inner = searched(q.get(), 5);
    ASSERT_FALSE(inner.line.empty());
    EXPECT_EQ(legal_move_matching(q.get(), inner.line[0], 0), inner.line[0]);
}

// An entry for the root without a move gives no line: the root is searched.
TEST_F(Search, RootEntryWithoutAMoveIsSearched)
{
    auto p = from_fen(KIWIPETE);
    hash_store(p->key, 1234, 100, BOUND_EXACT, 0);
    const search_result r = searched(p.get(), 3);
    ASSERT_FALSE(r.line.empty());
    EXPECT_NE(r.score, 1234);
    // An entry whose move is not playable here (another position's, through a torn or
    // colliding slot) is no line either.
    hash_store(p->key, 1234, 100, BOUND_EXACT, make_move_word(12, 28, PAWN, NO_PIECE, NO_PIECE));
    const search_result s = searched(p.get(), 3);
    ASSERT_FALSE(s.line.empty());
    EXPECT_NE(s.line[0], make_move_word(12, 28, PAWN, NO_PIECE, NO_PIECE));
}

// A mate found through the table reads as the distance from this root, whatever ply the
// entry was stored at: a queen ending played out with the table kept from move to move
// reports each mate as a fresh search of the same position does.
TEST_F(Search, MateDistancesFromTheTableMatchAFreshSearch)
{
    constexpr int DEPTH = 9;
    auto game = from_fen("8/8/8/8/3k4/8/8/3KQ3 w - - 0 1");
    std::vector<std::unique_ptr<position_t>> positions;
    std::vector<int> warm_scores;
    for (int ply = 0; ply < 40 && legal_move_matching(game.get(), 0, 0); ply++) {
        const search_result warm = searched(game.get(), DEPTH);
        ASSERT_FALSE(warm.line.empty());
        positions.push_back(clone(*game));
        warm_scores.push_back(warm.score);
        make_move(game.get(), warm.line[0], 0);
    }
    int mates = 0;
    for (std::size_t i = 0; i < positions.size(); i++) {
        clear_hash_tables();
        const search_result cold = searched(positions[i].get(), DEPTH);
        if (!is_mate_score(cold.score) || !is_mate_score(warm_scores[i])) continue;
        EXPECT_EQ(warm_scores[i], cold.score) << "ply " << i;
        mates++;
    }
    EXPECT_GE(mates, 3);
}

// The standard front end's search at a fixed depth, one line, no limits, is the classic
// search node for node.
TEST_F(Search, RequestAtFixedDepthSearchesTheSameTree)
{
    for (const char* fen : {START_FEN, KIWIPETE, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"}) {
        auto p = from_fen(fen);
        clear_hash_tables();
        const search_result_t classic = searched_to(p.get(), {.depth = 6});
        clear_hash_tables();
        search_result_t r;
        printed([&] { r = searched_to(p.get(), {.clock = CLOCK_MS, .depth = 6, .reporter = &standard_reporter}); });
        EXPECT_EQ(r.counts.nodes, classic.counts.nodes) << fen;
        EXPECT_EQ(r.counts.qnodes, classic.counts.qnodes) << fen;
        EXPECT_EQ(r.score, classic.score) << fen;
        EXPECT_EQ(line_of(r), line_of(classic)) << fen;
    }
}

// What a reporter heard of one search.
struct heard_t {
    std::vector<int> line_depths, line_indices;
    int iterations = 0, best_moves = 0;
};
heard_t heard;

// The search reaches its front end only through the reporter: every finished iteration's
// lines (MultiPV's too) from the second, and nothing on standard output of its own.
TEST_F(Search, SearchTellsOnlyItsReporter)
{
    static const search_reporter_t recorder = {
        .iteration = [](const search_worker_t*) { heard.iterations++; },
        .line = [](const search_worker_t*, int depth, int index, int, const pv_line_t*) {
            heard.line_depths.push_back(depth);
            heard.line_indices.push_back(index);
        },
        .bound = nullptr,
        .every_second = nullptr,
        .current_move = nullptr,
        .best_move = [](const search_worker_t*, int, const pv_line_t*, move_t) { heard.best_moves++; },
    };
    auto p = from_fen(KIWIPETE);
    for (const clock_kind_t clock : {CLOCK_TICKS, CLOCK_MS}) {
        heard = {};
        EXPECT_EQ(printed([&] { searched_to(p.get(), {.clock = clock, .depth = 4, .multipv = 2, .reporter = &recorder}); }), "") << clock;
        EXPECT_EQ(heard.line_depths, (std::vector<int>{2, 2, 3, 3, 4, 4})) << clock;
        EXPECT_EQ(heard.line_indices, (std::vector<int>{0, 1, 0, 1, 0, 1})) << clock;
        EXPECT_EQ(heard.iterations, 2) << "the third and fourth iterations";
        EXPECT_GE(heard.best_moves, 1);
    }
}

TEST_F(Search, MultiPvLinesAreDistinctAndBestFirst)
{
    auto p = from_fen(KIWIPETE);
    search_result_t r;
    printed([&] { r = searched_to(p.get(), {.clock = CLOCK_MS, .depth = 4, .multipv = 4, .reporter = &standard_reporter}); });
    const root_line_t* lines = r.lines;
    ASSERT_EQ(r.line_count, 4);
    EXPECT_EQ(lines[0].line.moves[0], r.best_move);
    for (int k = 1; k < 4; k++) {
        EXPECT_GE(lines[k - 1].score, lines[k].score) << k;
        for (int j = 0; j < k; j++) EXPECT_NE(lines[j].line.moves[0], lines[k].line.moves[0]);
    }
}

TEST(Clock, PlanSharesTheClockAndKeepsAReserve)
{
    const struct {
        int clock, increment, movestogo, overhead;
        std::int64_t soft, hard;
    } cases[] = {
        {10000, 100, 0, 10, 204, 816},     // 10 s + 0.1 s: a thirtieth and three quarters of the increment
        {1000, 100, 0, 10, 54, 216},       // late in the game the increment carries the move
        {100, 100, 0, 10, 39, 45},         // never more than half of what is left
        {20000, 0, 40, 10, 249, 998},      // 40 moves in 20 s
        {1000, 0, 2, 10, 247, 495},        // two moves before the control: half kept for the last
        {5000, 0, 1, 10, 2495, 2495},      // the last move before the control
        {60000, 0, 200, 10, 599, 2398},    // movestogo beyond 50 counts as 50
        {0, 0, 0, 10, 1, 1},               // a spent clock still gets the shortest think
        {-500, 1000, 0, 10, 1, 1},
        {300, 0, 0, 5000, 1, 1},           // an overhead larger than the clock
    };
    for (const auto& c : cases) {
        std::int64_t soft = -1, hard = -1;
        plan_time(c.clock, c.increment, c.movestogo, c.overhead, &soft, &hard);
        EXPECT_EQ(soft, c.soft) << c.clock << "+" << c.increment << " mtg " << c.movestogo;
        EXPECT_EQ(hard, c.hard) << c.clock << "+" << c.increment << " mtg " << c.movestogo;
        EXPECT_LE(soft, hard);
    }
}
