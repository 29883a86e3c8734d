// perft and divide: counts, caching in the transposition table, and the divide lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "board_checks.h"
#include "perft.h"
#include "threads.h"

namespace {

class Perft : public ::testing::Test {
protected:
    void SetUp() override { resize_hash_table(16); }
    void TearDown() override { resize_hash_table(0); }
    // The counts' record, with the table's hits and misses of every count in the test.
    perft_counter_t counter{};
    std::uint64_t perft(position_t* p, int depth, int divide) { return ::perft(&counter, p, depth, divide); }
};

// Divide lines as (move, count) in printed order; checks the line format on the way.
std::vector<std::pair<std::string, std::uint64_t>> divide_lines(const std::string& text)
{
    std::vector<std::pair<std::string, std::uint64_t>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(": ");
        const std::string move = line.substr(0, colon), count = colon == std::string::npos ? "" : line.substr(colon + 2);
        const bool move_ok = (move.size() == 4 || (move.size() == 5 && std::string("nbrq").find(move[4]) != std::string::npos)) &&
                             move[0] >= 'a' && move[0] <= 'h' && move[1] >= '1' && move[1] <= '8' && move[2] >= 'a' &&
                             move[2] <= 'h' && move[3] >= '1' && move[3] <= '8';
        const bool count_ok = !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
        EXPECT_TRUE(move_ok && count_ok) << line;
        if (move_ok && count_ok) lines.emplace_back(move, std::stoull(count));
    }
    return lines;
}

TEST_F(Perft, KnownCountsWithAndWithoutTable)
{
    const struct {
        const char* fen;
        int depth;
        std::uint64_t count;
    } cases[] = {
        {START_FEN, 4, 197281},
        {KIWIPETE, 3, 97862},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5, 674624},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 4, 422333},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 3, 62379},
    };
    for (int megabytes : {16, 0}) {
        resize_hash_table(megabytes);
        for (const auto& c : cases) {
            const auto p = from_fen(c.fen);
            const auto before = clone(*p);
            EXPECT_EQ(perft(p.get(), c.depth, 0), c.count) << c.fen << " with " << megabytes << " MB";
            EXPECT_EQ(std::memcmp(&p->pieces, &before->pieces, offsetof(position_t, key_history)), 0) << "position not restored";
        }
    }
}

TEST_F(Perft, DepthZeroIsOneLeafWithoutLookup)
{
    const auto p = from_fen(START_FEN);
    const std::uint64_t hits = counter.table.hits, misses = counter.table.misses;
    EXPECT_EQ(perft(p.get(), 0, 1), 1u);
    EXPECT_EQ(counter.table.hits, hits);
    EXPECT_EQ(counter.table.misses, misses);
    for (std::uint32_t i = 0; i <= hash_mask; i++) ASSERT_EQ(hash_table[i].key, 0u);
}

TEST_F(Perft, SecondCallIsOneHit)
{
    const auto p = from_fen(KIWIPETE);
    std::uint64_t first = 0;
    EXPECT_FALSE(printed([&] { first = perft(p.get(), 3, 1); }).empty());
    const std::uint64_t hits = counter.table.hits, misses = counter.table.misses;
    std::uint64_t second = 0;
    EXPECT_EQ(printed([&] { second = perft(p.get(), 3, 1); }), "") << "a hit prints no divide lines";
    EXPECT_EQ(second, first);
    EXPECT_EQ(counter.table.hits, hits + 1);
    EXPECT_EQ(counter.table.misses, misses);
}

TEST_F(Perft, NoTableNoCounters)
{
    resize_hash_table(0);
    const auto p = from_fen(KIWIPETE);
    const std::uint64_t hits = counter.table.hits, misses = counter.table.misses;
    EXPECT_EQ(perft(p.get(), 2, 0), 2039u);
    EXPECT_EQ(counter.table.hits, hits);
    EXPECT_EQ(counter.table.misses, misses);
}

TEST_F(Perft, SameKeyAtAnotherDepthIsAMiss)
{
    const auto p = from_fen(START_FEN);
    hash_store(p->key, 999, 3, BOUND_PERFT, 0);
    const std::uint64_t misses = counter.table.misses;
    EXPECT_EQ(perft(p.get(), 1, 0), 20u);
    EXPECT_EQ(counter.table.misses, misses + 1);
    EXPECT_EQ(perft_slot(p->key)->value, 999) << "a deeper entry of the same position stays";
    EXPECT_EQ(perft(p.get(), 4, 0), 197281u);
    EXPECT_EQ(perft_slot(p->key)->depth, 4);
    EXPECT_EQ(perft_slot(p->key)->value, 197281);
    EXPECT_EQ(perft_slot(p->key)->bound, BOUND_PERFT);
}

// The table holds search results too: one of the same position and depth is no count.
TEST_F(Perft, SearchEntryIsNoCount)
{
    const auto p = from_fen("K7/2k5/8/1q6/8/8/7P/8 w - - 0 1");
    for (int bound : {BOUND_EXACT, BOUND_UPPER, BOUND_LOWER}) {
        clear_hash_tables();
        hash_store(p->key, -333333333, 4, bound, 0);
        EXPECT_EQ(perft(p.get(), 4, 0), 4474u) << "bound " << bound;
    }
}

// Quiet moves come first in generation order, then the captures; each at depth 1 counts 1.
TEST_F(Perft, DivideOrder)
{
    const struct {
        const char* fen;
        const char* moves;
    } cases[] = {
        {START_FEN, "b1a3 b1c3 g1f3 g1h3 a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 f2f3 f2f4 g2g3 g2g4 h2h3 h2h4"},
        {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4e5 e1d1 e1f1 e1d2 e1e2 e1f2 e4d5"},
        // In check: only the moves that answer it, captures last.
        {"4k3/8/8/8/8/8/3q4/R3K3 w Q - 0 1", "e1f1 e1d2"},
        {KIWIPETE, nullptr},
    };
    for (const auto& c : cases) {
        const auto p = from_fen(c.fen);
        const std::vector<move_t> legal = legal_moves(*p);
        std::uint64_t total = 0;
        const auto lines = divide_lines(printed([&] { total = perft(p.get(), 1, 1); }));
        EXPECT_EQ(total, legal.size());
        std::string order;
        for (const auto& [move, count] : lines) {
            if (!order.empty()) order += ' ';
            order += move;
            EXPECT_EQ(count, 1u) << move;
        }
        EXPECT_EQ(order, c.moves ? c.moves : joined(legal)) << c.fen;
    }
}

// The last ply counts legal moves without making them; it must agree with making each
// move and testing the king, in every kind of position a random game reaches.
TEST_F(Perft, LastPlyCountMatchesMakingEveryMove)
{
    resize_hash_table(0);
    std::mt19937 random(2024);
    for (const char* fen : {START_FEN, KIWIPETE, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                            "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", "4k3/8/8/2KpP3/8/8/8/8 w - d6 0 1",
                            "8/8/8/K2pP2q/8/8/8/7k w - d6 0 1", "4k3/8/8/8/1b6/8/3P4/4K3 w - - 0 1"}) {
        for (int game = 0; game < 20; game++) {
            const auto p = from_fen(fen);
            std::vector<move_t> played;
            for (int ply = 0; ply < 120; ply++) {
                const std::vector<move_t> moves = legal_moves(*p, ply);
                ASSERT_EQ(perft(p.get(), 1, 0), moves.size()) << fen << " after " << joined(played);
                if (moves.empty()) break;
                played.push_back(moves[random() % moves.size()]);
                make_move(p.get(), played.back(), ply);
            }
        }
    }
}

// A root move after which the opponent cannot move gets no line; the rest add up.
TEST_F(Perft, DivideLeavesOutMovesWithoutReplies)
{
    const auto p = from_fen("7k/8/6Q1/8/8/8/8/K7 w - - 0 1");
    std::uint64_t total = 0;
    const auto lines = divide_lines(printed([&] { total = perft(p.get(), 2, 1); }));
    std::uint64_t sum = 0;
    std::string moves;
    for (const auto& [move, count] : lines) {
        sum += count;
        moves += move + " ";
    }
    EXPECT_EQ(sum, total);
    // The queen on g6 already takes every square from the black king: only a check
    // leaves it a move, so Qf7 and the three king moves stalemate.
    for (const char* stalemate : {"g6f7", "a1a2", "a1b1", "a1b2"}) EXPECT_EQ(moves.find(stalemate), std::string::npos) << stalemate;
    EXPECT_EQ(lines.size() + 4, legal_moves(*p).size()) << moves;

    // Every line's count is that move's own subtree.
    const auto q = from_fen(KIWIPETE);
    const auto deep = divide_lines(printed([&] { total = perft(q.get(), 3, 1); }));
    sum = 0;
    for (const auto& [move, count] : deep) sum += count;
    EXPECT_EQ(total, 97862u);
    EXPECT_EQ(sum, total);
    EXPECT_EQ(deep.size(), 48u);
}

// A node is stored once it has any pseudo-legal move, even when none is legal; one without
// a single pseudo-legal move is not. The printed hit and miss counts depend on it.
TEST_F(Perft, LastPlyStoresUnlessNothingIsGenerated)
{
    const struct {
        const char* fen;
        std::uint64_t count;
        bool stored;
    } cases[] = {
        {START_FEN, 20, true},
        {"6rk/5Npp/8/8/8/8/8/K7 b - - 0 1", 0, true},     // smothered mate
        {"7k/8/6Q1/8/8/8/8/K7 b - - 0 1", 0, true},       // stalemate
        {"KP6/PP6/8/8/8/8/8/7k w - - 0 1", 0, false},     // walled in by its own blocked pawns
    };
    for (const auto& c : cases) {
        const auto p = from_fen(c.fen);
        const std::uint64_t misses = counter.table.misses;
        EXPECT_EQ(perft(p.get(), 1, 0), c.count) << c.fen;
        EXPECT_EQ(counter.table.misses, misses + 1) << c.fen;
        std::uint64_t stored = 0;
        EXPECT_EQ(perft_lookup(p->key, 1, &stored) == 1, c.stored) << c.fen;
        if (c.stored) {
            EXPECT_EQ(stored, c.count) << c.fen;
        }
    }
}


// The stop test of a parallel divide reads the caller's input on the calling thread. Once
// that thread has no task left it must keep asking while the helpers finish theirs, or a
// stop sent then goes unheard until the whole count is done. Here the helper holds its
// first task until the calling thread has asked more often than it could while counting.
namespace waiting {
std::thread::id caller;
std::atomic<int> caller_asks{0};
std::atomic<bool> helper_holding{false}, helper_released{false};
int tasks = 0;

bool wait_until(const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return flag.load();
}

bool stop_test()
{
    if (std::this_thread::get_id() == caller) {
        // First make sure the helper holds a task of its own.
        if (caller_asks.fetch_add(1) == 0) wait_until(helper_holding);
        if (caller_asks.load() >= tasks) helper_released = true;
        return false;
    }
    if (!helper_holding.exchange(true)) wait_until(helper_released);
    return false;
}
} // namespace waiting

TEST_F(Perft, CallerAsksTheStopTestWhileHelpersFinish)
{
    const auto p = from_fen("4k3/8/8/8/8/8/8/4K2R w K - 0 1");
    // A depth-3 divide hands out one task per reply to each legal root move; the caller's
    // counting asks once per task it takes, and the helper holds one.
    move_t moves[MAX_MOVES], replies[MAX_MOVES];
    int quiets = 0, captures = 0;
    generate_quiets(p.get(), moves, &quiets);
    generate_captures(p.get(), moves + quiets, &captures);
    for (int i = 0; i < quiets + captures; i++) {
        if (!is_legal_move(p.get(), moves[i], 0)) continue;
        make_move(p.get(), moves[i], 0);
        int q = 0, c = 0;
        generate_quiets(p.get(), replies, &q);
        generate_captures(p.get(), replies + q, &c);
        unmake_move(p.get(), moves[i], 0);
        waiting::tasks += q + c;
    }
    waiting::caller = std::this_thread::get_id();
    set_helper_threads(1);
    perft_counter_t asking{{}, waiting::stop_test};
    std::uint64_t counts[MAX_MOVES];
    const int count = parallel_divide(&asking, p.get(), 3, moves, counts);
    set_helper_threads(0);
    EXPECT_TRUE(waiting::helper_released) << "the caller stopped asking once its own work ran out";
    std::uint64_t total = 0;
    for (int i = 0; i < count; i++) total += counts[i];
    EXPECT_EQ(total, perft(p.get(), 3, 0));
}

TEST_F(Perft, DivideProgressEndsWithEveryMoveAndLeafCounted)
{
    // Root moves as tasks below depth 3, replies from there on; a king in check has few
    // legal moves among many, and a mating move's replies are tasks that count nothing.
    const struct {
        const char* fen;
        int depth;
    } cases[] = {
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 1},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4},
        {"4k3/8/8/8/8/8/3q4/R3K2R w KQ - 0 1", 3},
        {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", 3},
    };
    set_helper_threads(2);
    for (const auto& c : cases) {
        const auto p = from_fen(c.fen);
        divide_progress_t progress;
        // What an earlier divide left.
        progress.moves_done = 99;
        progress.tasks_done = 99;
        progress.leaves = 99;
        move_t moves[MAX_MOVES], legal[MAX_MOVES];
        std::uint64_t counts[MAX_MOVES];
        perft_counter_t counter{};
        const int count = parallel_divide(&counter, p.get(), c.depth, moves, counts, &progress);
        std::uint64_t total = 0;
        for (int i = 0; i < count; i++) total += counts[i];
        const int legal_count = generate_legal_moves(p.get(), legal);
        EXPECT_EQ(progress.moves.load(), legal_count) << c.fen;
        EXPECT_EQ(progress.moves_done.load(), legal_count) << c.fen;
        EXPECT_EQ(progress.tasks_done.load(), progress.tasks.load()) << c.fen;
        EXPECT_GE(progress.tasks.load(), static_cast<std::uint64_t>(legal_count)) << c.fen;
        EXPECT_EQ(progress.leaves.load(), total) << c.fen;
        EXPECT_EQ(total, ::perft(&counter, p.get(), c.depth, 0)) << c.fen;
    }
    set_helper_threads(0);
}

} // namespace
