// Static evaluation: symmetry, pawn structure, the king table switch, and the cache.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "board_checks.h"
#include "eval.h"
#include "search.h"

namespace {

std::string with_side(const std::string& fen, char side)
{
    std::string out = fen;
    out[out.find(' ') + 1] = side;
    return out;
}

int fresh_evaluate(const std::string& fen)
{
    clear_hash_tables();
    return evaluate(from_fen(fen.c_str()).get());
}

class Evaluation : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_hash_tables();
        counts = {};
    }
    probe_counts_t counts{};
};

TEST_F(Evaluation, InitialPositionIsLevelForEitherSide)
{
    EXPECT_EQ(evaluate_material(from_fen(START_FEN).get()), 0);
    EXPECT_EQ(fresh_evaluate(START_FEN), 0);
    EXPECT_EQ(fresh_evaluate(with_side(START_FEN, 'b')), 0);
}

TEST_F(Evaluation, MirrorImageScoresTheSameAndOtherSideNegates)
{
    const char* fens[] = {
        KIWIPETE,
        "3r1k2/4npp1/1ppr3p/p6P/P2PPPP1/1NR5/5K2/2R5 w - - 0 1",
        "4b3/p3kp2/6p1/3pP2p/2pP1P2/4K1P1/P3N2P/8 b - - 0 1",
        "r3r1k1/ppqb1ppp/8/4p1NQ/8/2P5/PP3PPP/R3R1K1 b - - 0 1",
        "8/PPP5/8/8/8/8/1k5p/4K3 w - - 0 1",
    };
    for (const char* fen : fens) {
        const int score = fresh_evaluate(fen);
        EXPECT_EQ(fresh_evaluate(mirrored(fen)), score) << fen;
        const char other = fen[std::string(fen).find(' ') + 1] == 'w' ? 'b' : 'w';
        EXPECT_EQ(fresh_evaluate(with_side(fen, other)), -score) << fen;
    }
}

// Kings on e1 and e8 cancel (both tables are symmetric there), so only the pawns count.
TEST_F(Evaluation, PawnsSharingAFileCostThePenaltyOfTheFile)
{
    const struct {
        const char* fen;
        int expected;
    } cases[] = {
        {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", 100 - 6},
        {"4k3/8/8/8/8/8/PP6/4K3 w - - 0 1", 200 - 6 - 4},
        {"4k3/8/8/8/8/P7/P7/4K3 w - - 0 1", 200 - 6 - 4 - 40},
        {"4k3/8/8/8/P7/P7/P7/4K3 w - - 0 1", 300 - 6 - 4 - 6 - 90},
        {"4k3/8/8/8/P7/P7/P7/4K3 b - - 0 1", -(300 - 6 - 4 - 6 - 90)},
        {"4k3/p7/p7/8/8/8/8/4K3 w - - 0 1", -(200 - 6 - 4 - 40)},
    };
    for (const auto& c : cases) EXPECT_EQ(fresh_evaluate(c.fen), c.expected) << c.fen;
}

// Moving white's king from e1 to e4 gains 30 on the endgame table and loses 40 on the
// middle-game one; nothing else changes.
TEST_F(Evaluation, KingTableSwitchesWhenBothSidesHaveLessThan1300)
{
    const struct {
        const char* king_on_e1;
        const char* king_on_e4;
        int gain;
    } cases[] = {
        {"r3k3/pppp4/8/8/8/8/PPPP4/R3K3 w - - 0 1", "r3k3/pppp4/8/8/4K3/8/PPPP4/R7 w - - 0 1", 30},    // 900 each
        {"r3k3/pppp4/8/8/8/8/PPPP4/R2QK3 w - - 0 1", "r3k3/pppp4/8/8/4K3/8/PPPP4/R2Q4 w - - 0 1", -40}, // 1800 against 900
        {"r2qk3/pppp4/8/8/8/8/PPPP4/R3K3 w - - 0 1", "r2qk3/pppp4/8/8/4K3/8/PPPP4/R7 w - - 0 1", -40}, // 900 against 1800
        {"1b1qk3/8/8/8/8/8/8/1B1QK3 w - - 0 1", "1b1qk3/8/8/8/4K3/8/8/1B1Q4 w - - 0 1", 30},            // 1210 each
        {"3qk3/8/8/8/8/8/PPPP4/3QK3 w - - 0 1", "3qk3/8/8/8/4K3/8/PPPP4/3Q4 w - - 0 1", -40},         // exactly 1300
    };
    for (const auto& c : cases) EXPECT_EQ(fresh_evaluate(c.king_on_e4) - fresh_evaluate(c.king_on_e1), c.gain) << c.king_on_e1;
}

TEST_F(Evaluation, CacheCountsOneHitOrMissPerProbeAndOnlyEvaluateStores)
{
    auto p = from_fen(KIWIPETE);
    const int material = evaluate_material(p.get(), &counts);
    EXPECT_EQ(material, 0);
    EXPECT_EQ(counts.misses, 1);
    EXPECT_EQ(evaluate_material(p.get(), &counts), material) << "the material count is not cached";
    EXPECT_EQ(counts.misses, 2);

    const int score = evaluate(p.get(), &counts);
    EXPECT_EQ(counts.misses, 3);
    EXPECT_EQ(counts.hits, 0);
    EXPECT_NE(score, material);
    EXPECT_EQ(evaluate(p.get(), &counts), score);
    EXPECT_EQ(evaluate_material(p.get(), &counts), score) << "a cached full evaluation replaces the material count";
    EXPECT_EQ(counts.hits, 2);
    EXPECT_EQ(counts.misses, 3);

    clear_hash_tables();
    EXPECT_EQ(evaluate_material(p.get(), &counts), material);
    EXPECT_EQ(counts.misses, 4);
}

TEST_F(Evaluation, KeysSharingASlotReplaceEachOther)
{
    const std::uint64_t first = 0x123456789abcdefull;
    const std::uint64_t second = first ^ (std::uint64_t{1} << 40);
    int score = 7;
    eval_cache_store(first, 11);
    EXPECT_EQ(eval_cache_probe(first, &score), 1);
    EXPECT_EQ(score, 11);
    eval_cache_store(second, 22);
    score = 7;
    EXPECT_EQ(eval_cache_probe(first, &score), 0);
    EXPECT_EQ(score, 7) << "a miss leaves the out-parameter alone";
    EXPECT_EQ(eval_cache_probe(second, &score), 1);
    EXPECT_EQ(score, 22);
}

// A slot's word keeps the key above its index bits and the score in the low bits: keys
// that differ in any bit, the highest included, must miss, and every score an evaluation
// can reach must come back whole.
TEST_F(Evaluation, CacheWordKeepsTheWholeKeyAndEveryReachableScore)
{
    const std::uint64_t key = 0x8123456789abcdefull;
    for (const int bit : {20, 40, 63}) {
        eval_cache_store(key, 5);
        int score = 0;
        EXPECT_EQ(eval_cache_probe(key ^ (std::uint64_t{1} << bit), &score), 0) << bit;
    }
    // The dearest board there is: 62 pieces of the side to move on their best squares.
    int dearest = 0;
    for (int type = PAWN; type < KING; type++)
        for (int square = 0; square < 64; square++)
            dearest = std::max(dearest, material_value[type] + std::abs(placement_table.value[piece_index(WHITE, type)][square]));
    const int reachable = 62 * dearest + 8 * 200 + 60;
    for (const int stored : {0, 1, -1, reachable, -reachable, (1 << 19) - 1, -(1 << 19)}) {
        eval_cache_store(key, stored);
        int score = 0;
        EXPECT_EQ(eval_cache_probe(key, &score), 1) << stored;
        EXPECT_EQ(score, stored);
    }
}

// The search's evaluations do their cache work later: the counts, and what a later
// probe finds, must come out as if each had probed and stored at once, also with more
// evaluations outstanding than are kept back.
TEST_F(Evaluation, DeferredCacheWorkCountsAndStoresAsImmediateWorkDoes)
{
    auto p = from_fen(KIWIPETE);
    std::vector<std::unique_ptr<position_t>> positions;
    for (move_t m : legal_moves(*p, 0)) {
        make_move(p.get(), m, 0);
        char text[96];
        position_to_fen(p.get(), text);
        positions.push_back(from_fen(text));
        unmake_move(p.get(), m, 0);
    }
    ASSERT_GT(positions.size(), 40u);
    // Each position twice: the first round runs past the entries kept back, the second
    // meets its own first round's entries, some still pending.
    auto run = [&](bool deferred) {
        clear_hash_tables();
        probe_counts_t seen{};
        std::vector<int> found;
        for (int round = 0; round < 2; round++)
            for (std::size_t i = 0; i < positions.size(); i++) {
                const position_t* q = positions[(i * 7 + round * 3) % positions.size()].get();
                found.push_back(deferred ? evaluate_deferred(q, &seen) : evaluate(q, &seen));
                if (round == 1 && i % 20 == 0) found.push_back(evaluate_material(positions[i].get(), &seen));
            }
        settle_eval_cache();
        return std::make_pair(found, std::vector<std::uint64_t>{seen.hits, seen.misses});
    };
    const auto immediate = run(false);
    const auto deferred = run(true);
    EXPECT_EQ(deferred.first, immediate.first);
    EXPECT_EQ(deferred.second, immediate.second);
    EXPECT_GT(immediate.second[0], 0u);
}

// A search helper probes a cache of its own, kept for its index: its stores stay out of
// the process's cache and the process's out of its, and a new generation empties both.
TEST_F(Evaluation, HelpersKeepCachesOfTheirOwn)
{
    const std::uint64_t key = 0x0fedcba987654321ull;
    const std::uint64_t helper_key = key ^ 1;
    eval_cache_store(key, 33);
    // On a thread of its own, as helpers are: the first use switches it to its cache.
    auto probe_as_helper = [](std::uint64_t probed, std::uint64_t stored) {
        int found = -1;
        std::thread helper([&] {
            use_helper_eval_cache(1);
            int score = 0;
            if (stored) eval_cache_store(stored, 44);
            found = eval_cache_probe(probed, &score) ? score : 0;
        });
        helper.join();
        return found;
    };
    EXPECT_EQ(probe_as_helper(key, 0), 0) << "the process's entry is not the helper's";
    EXPECT_EQ(probe_as_helper(helper_key, helper_key), 44);
    EXPECT_EQ(probe_as_helper(helper_key, 0), 44) << "a later thread with the same index finds its entries";
    int score = 0;
    EXPECT_EQ(eval_cache_probe(helper_key, &score), 0) << "a helper's store stays in its cache";
    EXPECT_EQ(eval_cache_probe(key, &score), 1);
    EXPECT_EQ(score, 33);

    clear_eval_cache();
    EXPECT_EQ(probe_as_helper(helper_key, 0), 0) << "a new generation empties the helpers' caches";
    EXPECT_EQ(eval_cache_probe(key, &score), 0);
}

// The sums make and unmake keep must equal the ones a fresh set-up counts, and so must
// the evaluation built on them, along games that reach every kind of move: captures are
// favoured so that promoted pieces get taken too, and passes stand in for null moves.
TEST_F(Evaluation, RunningSumsFollowRandomGamesFromTheSuite)
{
    std::ifstream suite(QUORVIN_SOURCE_DIR "/perftsuite.epd");
    ASSERT_TRUE(suite.is_open());
    std::mt19937 random(29);
    int castles = 0, en_passants = 0, promotions = 0, promoted_taken = 0, passes = 0;
    for (std::string line; std::getline(suite, line);) {
        const std::string fen = line.substr(0, line.find(';'));
        if (fen.empty()) continue;
        for (int game = 0; game < 3; game++) {
            const auto p = from_fen(fen.c_str());
            const auto original = clone(*p);
            std::vector<move_t> played; // 0 for a pass
            bitboard_t promoted = 0;
            for (int ply = 0; ply < 120; ply++) {
                const std::vector<move_t> moves = legal_moves(*p, ply);
                if (moves.empty()) break;
                const int us = p->side;
                const bool in_check = is_square_attacked(p.get(), p->king_square[us], us ^ 1);
                if (!in_check && (played.empty() || played.back() != 0) && random() % 6 == 0) {
                    make_null_move(p.get(), ply);
                    played.push_back(0);
                    passes++;
                } else {
                    std::vector<move_t> forcing;
                    for (move_t m : moves)
                        if (move_captured(m) != NO_PIECE || move_promotion(m) != NO_PIECE) forcing.push_back(m);
                    const std::vector<move_t>& pool = !forcing.empty() && random() % 2 ? forcing : moves;
                    const move_t m = pool[random() % pool.size()];
                    const bitboard_t from_bit = square_bit(move_from(m)), to_bit = square_bit(move_to(m));
                    castles += is_castling(m);
                    en_passants += move_piece(m) == PAWN && (p->en_passant & to_bit) != 0;
                    promotions += move_promotion(m) != NO_PIECE;
                    promoted_taken += move_captured(m) != NO_PIECE && (promoted & to_bit) != 0;
                    promoted &= ~to_bit;
                    if ((promoted & from_bit) || move_promotion(m) != NO_PIECE) promoted = (promoted & ~from_bit) | to_bit;
                    make_move(p.get(), m, ply);
                    played.push_back(m);
                }

                char text[96];
                position_to_fen(p.get(), text);
                const auto counted = from_fen(text);
                ASSERT_EQ(p->material[WHITE], counted->material[WHITE]) << fen << " after " << joined(played);
                ASSERT_EQ(p->material[BLACK], counted->material[BLACK]) << fen << " after " << joined(played);
                ASSERT_EQ(p->placement[WHITE], counted->placement[WHITE]) << fen << " after " << joined(played);
                ASSERT_EQ(p->placement[BLACK], counted->placement[BLACK]) << fen << " after " << joined(played);
                clear_eval_cache();
                const int kept_material = evaluate_material(p.get());
                const int kept = evaluate(p.get());
                clear_eval_cache();
                ASSERT_EQ(kept, evaluate(counted.get())) << fen << " after " << joined(played);
                clear_eval_cache();
                ASSERT_EQ(kept_material, evaluate_material(counted.get())) << fen << " after " << joined(played);
            }
            for (int ply = static_cast<int>(played.size()) - 1; ply >= 0; ply--) {
                if (played[ply])
                    unmake_move(p.get(), played[ply], ply);
                else
                    unmake_null_move(p.get(), ply);
            }
            EXPECT_EQ(std::memcmp(&p->pieces, &original->pieces, offsetof(position_t, key_history)), 0) << fen;
        }
    }
    EXPECT_GT(castles, 0);
    EXPECT_GT(en_passants, 0);
    EXPECT_GT(promotions, 0);
    EXPECT_GT(promoted_taken, 0);
    EXPECT_GT(passes, 0);
}

} // namespace
