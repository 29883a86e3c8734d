// Static evaluation: symmetry, pawn structure, the king table switch, and the cache.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "board_checks.h"
#include "eval.h"
#include "search.h"

namespace {

// Board flipped top to bottom with the colours swapped and the other side to move.
std::string mirrored(const std::string& fen)
{
    const std::string placement = fen.substr(0, fen.find(' '));
    std::string ranks[8];
    int rank = 0;
    for (char ch : placement) {
        if (ch == '/') {
            rank++;
            continue;
        }
        const unsigned char letter = static_cast<unsigned char>(ch);
        ranks[rank] += static_cast<char>(std::isupper(letter) ? std::tolower(letter) : std::toupper(letter));
    }
    std::string out;
    for (int r = 7; r >= 0; r--) out += ranks[r] + (r ? "/" : "");
    const char side = fen[fen.find(' ') + 1];
    return out + (side == 'w' ? " b" : " w") + " - - 0 1";
}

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
        eval_hits = 0;
        eval_misses = 0;
    }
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
    const int material = evaluate_material(p.get());
    EXPECT_EQ(material, 0);
    EXPECT_EQ(eval_misses, 1);
    EXPECT_EQ(evaluate_material(p.get()), material) << "the material count is not cached";
    EXPECT_EQ(eval_misses, 2);

    const int score = evaluate(p.get());
    EXPECT_EQ(eval_misses, 3);
    EXPECT_EQ(eval_hits, 0);
    EXPECT_NE(score, material);
    EXPECT_EQ(evaluate(p.get()), score);
    EXPECT_EQ(evaluate_material(p.get()), score) << "a cached full evaluation replaces the material count";
    EXPECT_EQ(eval_hits, 2);
    EXPECT_EQ(eval_misses, 3);

    clear_hash_tables();
    EXPECT_EQ(evaluate_material(p.get()), material);
    EXPECT_EQ(eval_misses, 4);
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
    EXPECT_EQ(eval_hits, 2);
    EXPECT_EQ(eval_misses, 1);
}

} // namespace
