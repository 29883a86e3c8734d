// The search: exchange evaluation, terminal scores, limits, pruning, the root and the
// table, and what it tells its reporter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "eval.h"
#include "hash.h"
#include "movegen.h"
#include "psqt.h"
#include "search_checks.h"

namespace {

using Search = WorkerTest;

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

// The Full search's pruning counts a quiet move's exchange only where it could lose more
// than its margin: that relies on the exchange never losing more than the piece moved.
TEST_F(Search, StaticExchangeOfAQuietMoveLosesAtMostThePieceMoved)
{
    int at_bound = 0, counted = 0;
    for (const char* fen : {KIWIPETE, "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
                            "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", "2Q2Q2/8/Q2q2Q1/8/2b1B3/Q5Q1/1n1N2r1/k1K1R3 w - - 0 1",
                            "k7/8/2p1p3/1p3p2/3Q4/1p3p2/2p1p3/K7 w - - 0 1"}) {
        const auto p = from_fen(fen);
        move_t list[MAX_MOVES];
        int count = 0;
        generate_quiets(p.get(), list, &count);
        for (int i = 0; i < count; i++) {
            const int exchange = see(p.get(), list[i]);
            EXPECT_LE(exchange, 0) << fen << " move " << list[i];
            EXPECT_GE(exchange, -material_value[move_piece(list[i])]) << fen << " move " << list[i];
            at_bound += exchange == -material_value[move_piece(list[i])] && exchange < 0;
            counted++;
        }
    }
    EXPECT_GE(counted, 100);
    EXPECT_GE(at_bound, 5);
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

// A search runs on the record it is handed: one of the caller's own searches and reports
// as the process's does, its lines stay in it, and the process's record is not touched
// (a room that read the process's by name would stop at once, its `searching` clear).
TEST_F(Search, SearchRunsOnTheRecordItIsHanded)
{
    auto p = from_fen(KIWIPETE);
    // Both lines begin with castling, written as the king taking its rook.
    const move_t castlings[] = {castling_move(p.get(), WHITE, 1), castling_move(p.get(), WHITE, 0)};
    const search_request_t request = {.clock = CLOCK_MS,
                                      .depth = 5,
                                      .multipv = 2,
                                      .chess960 = true,
                                      .searchmoves = castlings,
                                      .searchmove_count = 2,
                                      .reporter = &standard_reporter};
    clear_hash_tables();
    search_result_t process;
    const std::string process_lines = printed([&] { process = searched_to(p.get(), request); });

    clear_hash_tables();
    // What the process's record would say to a room that read it instead.
    search_limits.line_count = -1;
    search_limits.multipv = 1;
    search_limits.chess960 = false;
    search_limits.reporter = &silent_reporter;
    auto own = std::make_unique<search_limits_t>();
    search_result_t r;
    const std::string own_lines = printed([&] { r = run_search(own.get(), p.get(), &request); });
    EXPECT_EQ(search_limits.line_count, -1);
    EXPECT_EQ(search_limits.searching.load(), 0);
    EXPECT_EQ(r.lines, own->lines);
    EXPECT_EQ(r.line_count, 2);
    EXPECT_EQ(r.counts.nodes, process.counts.nodes);
    EXPECT_EQ(line_of(r), line_of(process));
    // The last iteration's two lines end either output (the lines a slow machine prints
    // each second come before them), the same but for the time they took.
    const auto last_lines = [](std::string text) {
        std::size_t from = text.size() - 1;
        for (int lines = 0; lines < 2 && from != std::string::npos && from > 0; lines++) from = text.rfind('\n', from - 1);
        text = text.substr(from + 1);
        for (const char* field : {" nps ", " time "}) {
            for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
                const std::size_t digits = at + std::strlen(field);
                text.erase(digits, text.find_first_not_of("0123456789", digits) - digits);
            }
        }
        return text;
    };
    const std::string own_last = last_lines(own_lines);
    EXPECT_EQ(own_last, last_lines(process_lines));
    EXPECT_NE(own_last.find("info depth 5 "), std::string::npos) << own_last;
    EXPECT_NE(own_last.find(" multipv 2 "), std::string::npos) << own_last;
    EXPECT_NE(own_last.find(" pv e1h1"), std::string::npos) << own_last;
    EXPECT_NE(own_last.find(" pv e1a1"), std::string::npos) << own_last;
    search_limits.line_count = 0;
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

