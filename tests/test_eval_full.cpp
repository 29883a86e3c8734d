// The fitted evaluation: colour symmetry of every term, the tuner's trace against the
// score, the phase and endgame scale, and the pawn and piece terms on small boards.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board_checks.h"
#include "eval_full.h"

namespace {

const char* const sample_fens[] = {
    START_FEN,
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
    "2kr3r/pp1q1ppp/2n1bn2/3p4/3P4/2NB1N2/PPQ2PPP/R4RK1 b - - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1",
    "4k3/4b3/8/8/8/8/2BP4/4K3 w - - 0 1",
    "8/8/4k3/8/2K5/8/3P4/8 b - - 0 1",
    "8/1P6/8/8/8/8/6p1/k5K1 w - - 0 1",
};

struct traced_t {
    eval_trace_t trace;
    int score;
};

traced_t traced(const std::string& fen)
{
    traced_t t{};
    t.score = evaluate_full_traced(from_fen(fen.c_str()).get(), &t.trace);
    return t;
}

// Positions reached by random moves from the samples: every term meets boards no one
// wrote down, with the same seed each run.
std::vector<std::string> random_positions()
{
    std::vector<std::string> fens;
    std::mt19937 rng(30);
    move_t list[MAX_MOVES];
    for (const char* start : sample_fens) {
        auto position = from_fen(start);
        for (int ply = 0; ply < 60; ply++) {
            const int count = generate_legal_moves(position.get(), list);
            if (count == 0 || position->history_count >= MAX_GAME_PLIES) break;
            make_move(position.get(), list[std::uniform_int_distribution<int>(0, count - 1)(rng)], 0);
            char fen[128];
            position_to_fen(position.get(), fen);
            fens.emplace_back(fen);
        }
    }
    return fens;
}

std::vector<std::string> all_positions()
{
    std::vector<std::string> fens(std::begin(sample_fens), std::end(sample_fens));
    const std::vector<std::string> more = random_positions();
    fens.insert(fens.end(), more.begin(), more.end());
    return fens;
}

TEST(FittedEvaluation, MirroredPositionCountsEveryTermForTheOtherColour)
{
    for (const std::string& fen : all_positions()) {
        SCOPED_TRACE(fen);
        const traced_t a = traced(fen), b = traced(mirrored(fen));
        EXPECT_EQ(a.score, evaluate_full(from_fen(mirrored(fen).c_str()).get()));
        EXPECT_EQ(a.score, b.score);
        for (int i = 0; i < EVAL_FULL_WEIGHTS; i++) {
            ASSERT_EQ(a.trace.coeff[i][WHITE], b.trace.coeff[i][BLACK]) << "weight " << i;
            ASSERT_EQ(a.trace.coeff[i][BLACK], b.trace.coeff[i][WHITE]) << "weight " << i;
        }
        EXPECT_EQ(a.trace.mg, -b.trace.mg);
        EXPECT_EQ(a.trace.eg, -b.trace.eg);
    }
}

// What the tuner fits must be what the search is given: counts times weights, tapered.
TEST(FittedEvaluation, TraceTimesWeightsIsTheScore)
{
    for (const std::string& fen : all_positions()) {
        SCOPED_TRACE(fen);
        auto position = from_fen(fen.c_str());
        const traced_t t = traced(fen);
        EXPECT_EQ(t.score, evaluate_full(position.get()));
        long mg = 0, eg = 0;
        score_t danger[2] = {0, 0};
        for (int i = 0; i < EVAL_FULL_WEIGHTS; i++) {
            if (i >= W_KING_DANGER && i <= W_KING_DANGER_LAST) {
                for (int colour = WHITE; colour <= BLACK; colour++) danger[colour] += t.trace.coeff[i][colour] * eval_full_weights[i];
                continue;
            }
            const int count = t.trace.coeff[i][WHITE] - t.trace.coeff[i][BLACK];
            mg += long{count} * mg_of(eval_full_weights[i]);
            eg += long{count} * eg_of(eval_full_weights[i]);
        }
        // The king danger is each colour's sum, valued as a whole.
        mg += mg_of(king_danger_value(danger[WHITE])) - mg_of(king_danger_value(danger[BLACK]));
        eg += eg_of(king_danger_value(danger[WHITE])) - eg_of(king_danger_value(danger[BLACK]));
        EXPECT_EQ(mg, t.trace.mg);
        EXPECT_EQ(eg, t.trace.eg);
        EXPECT_EQ(t.trace.phase, eval_full_phase(position.get()));
        const int white = eval_full_blend(t.trace.mg, t.trace.eg, t.trace.phase, t.trace.scale);
        EXPECT_EQ(t.score, position->side == WHITE ? white : -white);
    }
}

// A filled cache, hit or missed, gives what no cache gives: every position twice, the
// second time from the cache, after the others have filled and overwritten its slots.
TEST(FittedEvaluation, PawnCacheGivesTheScoreWithoutIt)
{
    auto cache = std::make_unique<pawn_cache_t>();
    const std::vector<std::string> fens = all_positions();
    for (int pass = 0; pass < 2; pass++)
        for (const std::string& fen : fens) {
            SCOPED_TRACE(fen);
            auto position = from_fen(fen.c_str());
            EXPECT_EQ(evaluate_full(position.get(), cache.get()), evaluate_full(position.get()));
        }
}

// The score cache's one-word entries: a score comes back only for its own key, a zeroed
// entry gives none (not even to a key of zeros), and scores beyond 16 bits are not kept.
TEST(FittedEvaluation, ScoreCacheAnswersOnlyItsOwnKey)
{
    auto cache = std::make_unique<score_cache_t>();
    int score = 12345;
    for (const std::uint64_t key : {std::uint64_t{0}, std::uint64_t{0x1234}, ~std::uint64_t{0}}) {
        EXPECT_FALSE(score_cache_read(score_slot(cache.get(), key), key, &score)) << key;
        EXPECT_EQ(score, 12345);
    }
    const std::uint64_t key = 0x9e3779b97f4a7c15ull;
    for (const int stored : {-32767, -1, 0, 1, 700, 32767}) {
        score_cache_write(score_slot(cache.get(), key), key, stored);
        ASSERT_TRUE(score_cache_read(score_slot(cache.get(), key), key, &score)) << stored;
        EXPECT_EQ(score, stored);
        // Keys of the same slot that differ above it, in its first bit or its last.
        for (const std::uint64_t other : {key ^ std::uint64_t{1} << 16, key ^ std::uint64_t{1} << 63, key & SCORE_BITS})
            EXPECT_FALSE(score_cache_read(score_slot(cache.get(), other), other, &score)) << stored << " " << other;
    }
    for (const int wide : {-32768, 32768, -100000, 100000}) {
        score_cache_write(score_slot(cache.get(), key), key, wide);
        ASSERT_TRUE(score_cache_read(score_slot(cache.get(), key), key, &score));
        EXPECT_EQ(score, 32767) << "the entry before stays";
    }
}

TEST(FittedEvaluation, PackedScoresKeepBothSignedHalves)
{
    for (const int mg : {-3000, -1, 0, 1, 2999})
        for (const int eg : {-3000, -1, 0, 1, 2999}) {
            EXPECT_EQ(mg_of(S(mg, eg)), mg);
            EXPECT_EQ(eg_of(S(mg, eg)), eg);
            EXPECT_EQ(mg_of(S(mg, eg) * -3), -3 * mg);
            // A borrow out of the middlegame half must not reach the endgame's.
            EXPECT_EQ(mg_of(S(mg, eg) + S(-mg, 7)), 0);
            EXPECT_EQ(eg_of(S(mg, eg) + S(-mg, 7)), eg + 7);
        }
}

TEST(FittedEvaluation, PhaseAndEndgameScale)
{
    struct {
        const char* fen;
        int phase, scale;
    } const cases[] = {
        {START_FEN, PHASE_MAX, SCALE_NORMAL},
        {"4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", 0, SCALE_NORMAL},
        {"4k3/8/8/8/8/8/QQQQQQQQ/4K3 w - - 0 1", PHASE_MAX, SCALE_NORMAL}, // more than a game's pieces
        {"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", 1, 0},                         // a lone bishop cannot mate
        {"4k3/8/8/8/8/8/8/1n2K2R w - - 0 1", 3, 32},                       // rook against knight
        {"4k3/4b3/8/8/8/8/2BP4/4K3 w - - 0 1", 2, 64},                     // bishops of opposite colours
        {"4k3/5b2/8/8/8/8/2BP4/4K3 w - - 0 1", 2, SCALE_NORMAL},           // of the same colour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen);
        const traced_t t = traced(c.fen);
        EXPECT_EQ(t.trace.phase, c.phase);
        EXPECT_EQ(t.trace.scale, c.scale);
    }
}

// Each row: a board where a term must count exactly so often for white.
TEST(FittedEvaluation, TermsCountWhatTheyName)
{
    struct {
        const char* fen;
        int weight;
        int count;
    } const cases[] = {
        // A free passed pawn on d5: its stop square d6, two steps from the black king, five from the white one.
        {"4k3/8/8/3P4/8/8/8/4K3 w - - 0 1", W_PASSED_PAWN + 16 + 8 + 4, 1},
        {"4k3/8/8/3P4/8/8/8/4K3 w - - 0 1", W_PASSED_ENEMY_KING + 4, 2},
        {"4k3/8/8/3P4/8/8/8/4K3 w - - 0 1", W_PASSED_OWN_KING + 4, 5},
        // Blocked by a knight; and a stop square the king holds.
        {"4k3/8/3n4/3P4/8/8/8/4K3 w - - 0 1", W_PASSED_PAWN + 8 + 4, 1},
        {"8/8/2k5/3P4/8/8/8/4K3 w - - 0 1", W_PASSED_PAWN + 16 + 4, 1},
        // Doubled isolated pawns: both isolated, the rear one doubled and not passed.
        {"4k3/8/8/8/8/2P5/2P5/4K3 w - - 0 1", W_PAWN_ISOLATED, 2},
        {"4k3/8/8/8/8/2P5/2P5/4K3 w - - 0 1", W_PAWN_DOUBLED, 1},
        {"4k3/8/8/8/8/2P5/2P5/4K3 w - - 0 1", W_PASSED_PAWN + 16 + 8 + 2, 1},
        {"4k3/8/8/8/8/2P5/2P5/4K3 w - - 0 1", W_PASSED_PAWN + 16 + 8 + 1, 0},
        // d3 is left behind by c4 and its stop square is e5's: backward on a half-open file.
        {"4k3/8/8/4p3/2P5/3P4/8/4K3 w - - 0 1", W_PAWN_BACKWARD + 1, 1},
        {"4k3/3p4/8/4p3/2P5/3P4/8/4K3 w - - 0 1", W_PAWN_BACKWARD + 0, 1},
        {"4k3/8/8/8/3PP3/8/8/4K3 w - - 0 1", W_PAWN_CONNECTED + 3, 2},
        {"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", W_BISHOP_PAIR, 1},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", W_ROOK_FILE + 1, 1},
        {"4k3/p7/8/8/8/8/8/R3K3 w - - 0 1", W_ROOK_FILE + 0, 1},
        {"4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", W_ROOK_FILE + 0, 0},
        {"4k3/1R6/8/8/8/8/8/4K3 w - - 0 1", W_ROOK_SEVENTH, 1},
        {"4k3/8/8/3N4/2P5/8/8/4K3 w - - 0 1", W_KNIGHT_OUTPOST + 1, 1},
        {"4k3/4p3/8/3N4/2P5/8/8/4K3 w - - 0 1", W_KNIGHT_OUTPOST + 1, 0},
        // The rook checks safely from a8 only.
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", W_KING_SAFE_CHECKS + 2, 1},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", W_KNIGHT_MOBILITY, 0},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", W_ROOK_MOBILITY + 10, 1},
        // The e4 pawn attacks a knight nothing defends.
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", W_THREAT_BY_PAWN, 1},
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", W_THREAT_HANGING, 1},
        {"4k3/8/8/3n4/8/4P3/8/4K3 w - - 0 1", W_THREAT_PAWN_PUSH, 1},
        // Shelter of a castled king: g2 on its own file, one rank ahead; a pawn storm on g4.
        {"6k1/8/8/8/8/8/5PPP/6K1 w - - 0 1", W_KING_SHELTER + 32 + 8 + 1, 1},
        {"6k1/8/8/8/8/8/5PPP/6K1 w - - 0 1", W_KING_SHELTER + 0 + 0 + 1, 1},
        {"6k1/8/8/8/6p1/8/8/6K1 w - - 0 1", W_KING_STORM + 8 + 3, 1},
        {"6k1/8/8/8/6p1/6P1/8/6K1 w - - 0 1", W_KING_STORM + 32 + 8 + 3, 1},
        // The queen on h5 and the knight on g5 both reach the zone of the king on g8, a queen among them.
        {"6k1/5ppp/8/6NQ/8/8/8/6K1 w - - 0 1", W_KING_ATTACKERS + 8 + 2, 1},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", W_TEMPO, 1},
        // Pieces: the knight stands behind a pawn; the dark bishop has two pawns on its colour,
        // both rammed; from b2 the bishop sees d4 and e5; the knight on a1 is four squares from
        // the nearer king.
        {"4k3/8/8/8/3p4/3N4/8/4K3 w - - 0 1", W_MINOR_BEHIND_PAWN, 1},
        {"4k3/8/8/8/8/1p1p4/1P1P4/2B1K3 w - - 0 1", W_BISHOP_PAWNS, 2},
        {"4k3/8/8/8/8/1p1p4/1P1P4/2B1K3 w - - 0 1", W_BISHOP_RAMMED, 2},
        {"4k3/8/8/8/8/8/1B6/4K3 w - - 0 1", W_BISHOP_LONG_DIAGONAL, 1},
        {"4k3/8/8/8/3p4/8/1B6/4K3 w - - 0 1", W_BISHOP_LONG_DIAGONAL, 0},
        {"4k3/8/8/8/8/8/8/N3K3 w - - 0 1", W_KNIGHT_KING_DISTANCE + 4, 1},
        // The queen: the bishop on b4 is lined up on it behind the knight; the knight on e2 can
        // reach c3 and f4, both attacking the queen on d5 and safe.
        {"4k3/8/8/8/1b6/8/3N4/4Q1K1 w - - 0 1", W_QUEEN_DISCOVERY, 1},
        {"4k3/8/8/8/8/8/3N4/4Q1K1 w - - 0 1", W_QUEEN_DISCOVERY, 0},
        {"4k3/8/8/3q4/8/8/4N3/4K3 w - - 0 1", W_KNIGHT_ON_QUEEN, 2},
        // The king: three pawns defend its zone, its flank has pawns, the other's has none.
        {"6k1/8/8/8/8/8/5PPP/6K1 w - - 0 1", W_KING_DEFENDERS + 3, 1},
        {"6k1/8/8/8/8/8/5PPP/6K1 w - - 0 1", W_KING_PAWNLESS_FLANK, 0},
        {"6k1/8/8/8/8/8/P7/6K1 w - - 0 1", W_KING_PAWNLESS_FLANK, 1},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", W_CASTLING_RIGHTS, 2},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", W_CASTLING_RIGHTS, 1},
        // Space: eleven safe centre squares from c2 to f4 besides the pawn, d3 and d2 behind it.
        {"4k3/8/8/8/3P4/8/8/4K3 w - - 0 1", W_SPACE, 13},
        // Passed pawns: nothing stands on or attacks a3-a8; the rook on a1 backs the pawn.
        {"4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", W_PASSED_FREE_PATH + 1, 1},
        {"1k6/8/8/8/8/8/P7/4K3 w - - 0 1", W_PASSED_FREE_PATH + 1, 0},
        {"4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", W_PASSED_ROOK_BEHIND, 1},
        {"4k3/8/8/8/8/8/P7/1R2K3 w - - 0 1", W_PASSED_ROOK_BEHIND, 0},
        // King attacks by how many join: the queen's four zone squares (h6, g6, h7, f7) alone, then
        // with the knight.
        {"6k1/5ppp/8/7Q/8/8/8/6K1 w - - 0 1", W_KING_ZONE_ATTACKS + 0 * 4 + 3, 4},
        {"6k1/5ppp/8/6NQ/8/8/8/6K1 w - - 0 1", W_KING_ZONE_ATTACKS + 1 * 4 + 3, 4},
        // The king danger sums an attack of two pieces, or of the queen alone, never of one
        // other piece: the knight's and queen's zone squares (f7, h7; h6, g6, h7, f7).
        {"6k1/5ppp/8/6NQ/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_ATTACKER + 0, 1},
        {"6k1/5ppp/8/6NQ/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_ATTACKER + 3, 1},
        {"6k1/5ppp/8/6NQ/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_ZONE_ATTACKS, 6},
        {"6k1/5ppp/8/6NQ/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_BASE, 1},
        {"6k1/5ppp/8/6NQ/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_NO_QUEEN, 0},
        {"6k1/5ppp/8/7Q/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_BASE, 1},
        {"6k1/5ppp/8/6N1/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_BASE, 0},
        {"6k1/5ppp/8/6N1/8/8/8/6K1 w - - 0 1", W_KING_DANGER + DANGER_ATTACKER + 0, 0},
        {"6k1/5ppp/8/6N1/8/8/8/R5K1 w - - 0 1", W_KING_DANGER + DANGER_NO_QUEEN, 0},
        {"6k1/5ppp/8/6N1/8/8/1B6/6K1 w - - 0 1", W_KING_DANGER + DANGER_NO_QUEEN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " weight " + std::to_string(c.weight));
        EXPECT_EQ(traced(c.fen).trace.coeff[c.weight][WHITE], c.count);
    }
}

} // namespace
