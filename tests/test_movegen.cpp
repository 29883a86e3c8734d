// Move generation order (it decides divide output and search order) and the attack
// queries that decide legality.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "board_checks.h"

namespace {

struct order_case {
    const char* name;
    const char* fen;
    const char* quiets;
    const char* captures;
};

const order_case order_cases[] = {
    {"initial position", START_FEN,
     "b1a3 b1c3 g1f3 g1h3 a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 f2f3 f2f4 g2g3 g2g4 h2h3 h2h4", ""},
    // Black pawns list the double step (lower square) before the single step.
    {"black after e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
     "b8a6 b8c6 g8f6 g8h6 a7a5 a7a6 b7b5 b7b6 c7c5 c7c6 d7d5 d7d6 e7e5 e7e6 f7f5 f7f6 g7g5 g7g6 h7h5 h7h6", ""},
    {"both castlings first", "r3k2r/8/8/8/8/6N1/8/R3K2R w KQkq - 0 1",
     "e1g1 e1c1 g3f1 g3e2 g3e4 g3f5 g3h5 a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 "
     "e1d1 e1f1 e1d2 e1e2 e1f2",
     "a1a8 h1h8"},
    {"b1 attacked does not stop queen side castling", "4k3/8/8/8/8/8/b7/R3K3 w Q - 0 1",
     "e1c1 a1b1 a1c1 a1d1 e1d1 e1f1 e1d2 e1e2 e1f2", "a1a2"},
    {"f1 attacked stops king side castling", "4k3/8/8/8/2b5/8/8/4K2R w K - 0 1",
     "h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8 e1d1 e1f1 e1d2 e1e2 e1f2", ""},
    {"promotions in target order", "r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "e1d1 e1f1 e1d2 e1e2 e1f2",
     "b7a8q b7a8r b7a8b b7a8n b7b8q b7b8r b7b8b b7b8n b7c8q b7c8r b7c8b b7c8n"},
    {"blocked promotion", "1n2k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "e1d1 e1f1 e1d2 e1e2 e1f2", ""},
    {"black promotion", "4k3/8/8/8/8/8/6p1/K7 b - - 0 1", "e8d7 e8e7 e8f7 e8d8 e8f8", "g2g1q g2g1r g2g1b g2g1n"},
    // En passant after the other pawn captures, before the knights.
    {"en passant between pawn and knight captures", "4k3/8/2r5/1p1pP3/2P5/p7/8/1N2K3 w - d6 0 1",
     "b1d2 b1c3 c4c5 e5e6 e1d1 e1f1 e1d2 e1e2 e1f2", "c4b5 c4d5 e5d6 b1a3"},
    {"knights in square order", "4k3/8/8/8/8/p1p2p1p/8/1N2K1N1 w - - 0 1",
     "b1d2 g1e2 e1d1 e1f1 e1d2 e1e2 e1f2", "b1a3 b1c3 g1f3 g1h3"},
    {"blocked pawns", "4k3/8/8/8/4n3/2n5/2P1P3/4K3 w - - 0 1", "e2e3 e1d1 e1f1 e1d2 e1f2", ""},
    {"rook behind its own pawn", "4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", "a1b1 a1c1 a1d1 a2a3 a2a4 e1d1 e1f1 e1d2 e1e2 e1f2", ""},
    {"hidden pieces are not captured", "q3k2r/8/8/8/R7/8/8/Q3K3 w - - 0 1",
     "a4a2 a4a3 a4b4 a4c4 a4d4 a4e4 a4f4 a4g4 a4h4 a4a5 a4a6 a4a7 a1b1 a1c1 a1d1 a1a2 a1b2 a1a3 a1c3 a1d4 a1e5 a1f6 a1g7 "
     "e1d1 e1f1 e1d2 e1e2 e1f2",
     "a4a8 a1h8"},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const order_case& c, std::ostream* out) { *out << c.name; }

class GenerationOrder : public ::testing::TestWithParam<order_case> {};

TEST_P(GenerationOrder, QuietsAndCaptures)
{
    const order_case& c = GetParam();
    const auto p = from_fen(c.fen);
    EXPECT_EQ(joined(quiet_moves(*p)), c.quiets);
    EXPECT_EQ(joined(capture_moves(*p)), c.captures);
}

INSTANTIATE_TEST_SUITE_P(Positions, GenerationOrder, ::testing::ValuesIn(order_cases), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

TEST(Generation, MoveWords)
{
    const auto p = from_fen("r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    const std::vector<move_t> captures = capture_moves(*p);
    ASSERT_EQ(captures.size(), 12u);
    EXPECT_EQ(captures[0], make_move_word(49, 56, PAWN, ROOK, QUEEN));
    EXPECT_EQ(captures[7], make_move_word(49, 57, PAWN, 7, KNIGHT));
    const auto ep = from_fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    EXPECT_EQ(capture_moves(*ep), std::vector<move_t>{make_move_word(36, 43, PAWN, PAWN, 7)});
    // Castling: the king's squares, the flag and the rook's square.
    EXPECT_EQ(quiet_moves(*from_fen(KIWIPETE))[0], make_move_word(4, 6, KING, 7, 7) | CASTLING_FLAG | move_t{7} << 22);
}

TEST(Generation, NoCastlingOutOfOrThroughCheck)
{
    const struct {
        const char* fen;
        bool king_side, queen_side;
    } cases[] = {
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", true, true},
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", false, false},
        {"4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", false, false},    // in check
        {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, true},     // f1 attacked
        {"4k3/8/8/8/8/8/6r1/R3K2R w KQ - 0 1", false, true},     // g1 attacked
        {"4k3/8/8/8/8/8/3r4/R3K2R w KQ - 0 1", true, false},     // d1 attacked
        {"4k3/8/8/8/8/8/2r5/R3K2R w KQ - 0 1", true, false},     // c1 attacked
        {"4k3/8/8/8/8/8/1r6/R3K2R w KQ - 0 1", true, true},      // only b1 attacked
        {"4k3/8/8/8/8/8/8/RN2K1NR w KQ - 0 1", false, false},    // b1 and g1 occupied
        {"4k3/8/8/8/8/8/8/R2QK2R w KQ - 0 1", true, false},      // d1 occupied
        {"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", true, true},
        {"r3k2r/8/8/8/8/8/8/4K1R1 b kq - 0 1", false, true},     // g8 attacked
    };
    for (const auto& c : cases) {
        const auto p = from_fen(c.fen);
        const std::string quiets = joined(quiet_moves(*p));
        const std::string king_side = p->side == WHITE ? "e1g1" : "e8g8";
        const std::string queen_side = p->side == WHITE ? "e1c1" : "e8c8";
        EXPECT_EQ(quiets.find(king_side) != std::string::npos, c.king_side) << c.fen;
        EXPECT_EQ(quiets.find(queen_side) != std::string::npos, c.queen_side) << c.fen;
    }
}

TEST(Attacks, EdgeCases)
{
    const auto pawn = from_fen("4k3/8/8/8/4P2P/8/8/4K3 w - - 0 1");
    EXPECT_TRUE(is_square_attacked(pawn.get(), 35, WHITE));   // d5
    EXPECT_TRUE(is_square_attacked(pawn.get(), 37, WHITE));   // f5
    EXPECT_FALSE(is_square_attacked(pawn.get(), 36, WHITE));  // e5
    for (int rank = 0; rank < 8; rank++) EXPECT_FALSE(is_square_attacked(pawn.get(), 8 * rank, WHITE)) << "a-file, rank " << rank + 1;

    for (const char* fen : {"4k3/8/8/8/N7/8/8/R3K3 w - - 0 1", "4k3/8/8/8/n7/8/8/R3K3 w - - 0 1"}) {
        const auto rook = from_fen(fen);
        EXPECT_FALSE(is_square_attacked(rook.get(), 56, WHITE)) << fen;
        EXPECT_TRUE(is_square_attacked(rook.get(), 16, WHITE)) << fen;
        EXPECT_TRUE(is_square_attacked(rook.get(), 24, WHITE)) << fen;
    }

    const auto queen = from_fen("k7/8/8/8/8/8/8/3QK3 w - - 0 1");
    EXPECT_TRUE(is_square_attacked(queen.get(), 59, WHITE));  // d8 along the file
    EXPECT_TRUE(is_square_attacked(queen.get(), 24, WHITE));  // a4 along the diagonal
    EXPECT_FALSE(is_square_attacked(queen.get(), 33, WHITE)); // b5

    // A piece never attacks its own square; a king attacks its neighbours.
    const auto lone = from_fen("4k3/8/8/8/8/8/8/R6K w - - 0 1");
    EXPECT_FALSE(is_square_attacked(lone.get(), 0, WHITE));
    EXPECT_TRUE(is_square_attacked(lone.get(), 59, BLACK));
    EXPECT_TRUE(is_square_attacked(lone.get(), 14, WHITE));

    const auto stacked = from_fen("4k3/8/8/8/8/8/4R3/4R1K1 w - - 0 1");
    EXPECT_EQ(attackers_to(stacked.get(), 60) & (square_bit(4) | square_bit(12)), square_bit(12));

    const auto mixed = from_fen("4k3/8/8/3p4/8/8/3N4/4K3 w - - 0 1");
    EXPECT_EQ(attackers_to(mixed.get(), 28), square_bit(11) | square_bit(35));  // e4: Nd2 and pd5
    EXPECT_EQ(attackers_to(mixed.get(), 0), 0u);
}

// A reference that walks the board square by square, to check both queries everywhere.
bitboard_t slow_attackers(const position_t& p, int square)
{
    bitboard_t found = 0;
    const int rank = square / 8, file = square % 8;
    auto piece_at = [&](int r, int f, int& colour) {
        const int s = f + 8 * r;
        colour = (p.occupied[BLACK] >> s) & 1;
        return p.board[s];
    };
    for (int dr = -1; dr <= 1; dr++) {
        for (int df = -1; df <= 1; df++) {
            if (!dr && !df) continue;
            const bool diagonal = dr && df;
            for (int r = rank + dr, f = file + df, steps = 1; r >= 0 && r < 8 && f >= 0 && f < 8; r += dr, f += df, steps++) {
                int colour;
                const int type = piece_at(r, f, colour);
                if (type < 0) continue;
                const bool pawn_hit = type == PAWN && steps == 1 && diagonal && dr == (colour == WHITE ? -1 : 1);
                if (type == QUEEN || type == (diagonal ? BISHOP : ROOK) || (type == KING && steps == 1) || pawn_hit)
                    found |= square_bit(f + 8 * r);
                break;
            }
        }
    }
    for (int dr : {-2, -1, 1, 2}) {
        for (int df : {-2, -1, 1, 2}) {
            if (dr == df || dr == -df) continue;
            const int r = rank + dr, f = file + df;
            int colour;
            if (r >= 0 && r < 8 && f >= 0 && f < 8 && piece_at(r, f, colour) == KNIGHT) found |= square_bit(f + 8 * r);
        }
    }
    return found;
}

TEST(Attacks, AgreeWithABoardWalk)
{
    for (const char* fen : {START_FEN, KIWIPETE, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                            "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
                            "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
                            "2Q2Q2/8/Q2q2Q1/8/2b1B3/Q5Q1/1n1N2r1/k1K1R3 w - - 0 1"}) {
        const auto p = from_fen(fen);
        for (int square = 0; square < 64; square++) {
            const bitboard_t expected = slow_attackers(*p, square);
            ASSERT_EQ(attackers_to(p.get(), square), expected) << fen << " square " << square;
            for (int colour = 0; colour < 2; colour++)
                ASSERT_EQ(is_square_attacked(p.get(), square, colour), (expected & p->occupied[colour]) != 0)
                    << fen << " square " << square << " colour " << colour;
        }
    }
}

// Slider sets, whichever way the build finds them, against a walk along each line over
// random occupancies, sparse and dense.
TEST(Attacks, SliderSetsAgreeWithALineWalk)
{
    std::mt19937_64 random(20261226);
    auto walk = [](int square, bitboard_t occupancy, bool diagonal) {
        bitboard_t set = 0;
        for (int dr = -1; dr <= 1; dr++)
            for (int df = -1; df <= 1; df++) {
                if ((dr == 0 && df == 0) || (dr != 0 && df != 0) != diagonal) continue;
                for (int r = square / 8 + dr, f = square % 8 + df; r >= 0 && r < 8 && f >= 0 && f < 8; r += dr, f += df) {
                    set |= square_bit(f + 8 * r);
                    if (occupancy & square_bit(f + 8 * r)) break;
                }
            }
        return set;
    };
    for (int square = 0; square < 64; square++)
        for (int i = 0; i < 300; i++) {
            bitboard_t occupancy = random();
            if (i % 3 == 1) occupancy &= random();
            if (i % 3 == 2) occupancy &= random() & random();
            ASSERT_EQ(bishop_attacks_from(square, occupancy), walk(square, occupancy, true)) << square << " " << occupancy;
            ASSERT_EQ(rook_attacks_from(square, occupancy), walk(square, occupancy, false)) << square << " " << occupancy;
        }
}

// Far more than the 100 entries the original lists had room for.
TEST(Generation, CrowdedPositionFitsTheList)
{
    const auto p = from_fen("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
    const std::size_t total = quiet_moves(*p).size() + capture_moves(*p).size();
    EXPECT_GT(total, 200u);
    EXPECT_LE(total, static_cast<std::size_t>(MAX_MOVES));
    EXPECT_EQ(legal_moves(*p).size(), 218u);
}

// The last ply of perft counts from pins, checks and target sets; every position must
// agree with making each generated move and testing the king.
void expect_set_count_agrees(position_t& p, int ply, const std::string& where)
{
    const auto before = clone(p);
    const int expected = popcount(p.pieces[p.side * 6 + KING]) == 1 ? static_cast<int>(legal_moves(p, ply).size()) : -1;
    ASSERT_EQ(count_legal_moves_by_sets(&p, ply), expected) << where;
    ASSERT_EQ(std::memcmp(&p.pieces, &before->pieces, offsetof(position_t, key_history)), 0) << "position not restored: " << where;
}

TEST(LegalCount, SetsAgreeWithMakingEveryMove)
{
    const char* const cases[] = {
        START_FEN, KIWIPETE,
        "4k3/8/8/8/1b6/8/3P4/4K3 w - - 0 1",           // pawn pinned on a diagonal it cannot use
        "4k3/8/8/8/8/2b5/3P4/4K3 w - - 0 1",           // pinned pawn takes its pinner
        "4k3/4r3/8/8/8/8/4P3/4K3 w - - 0 1",           // pinned pawn pushes once and twice along the pin
        "4k3/8/8/8/4r3/8/4P3/4K3 w - - 0 1",           // ... and once only when the pinner is close
        "4k3/8/8/8/8/8/8/r2BK3 w - - 0 1",             // pinned bishop has no move
        "4k3/8/8/8/8/8/8/r2RK3 w - - 0 1",             // pinned rook slides along the pin
        "4k3/8/8/8/8/2q5/3Q4/4K3 w - - 0 1",           // pinned queen on a diagonal
        "4k3/8/8/8/8/5n2/8/r3K3 w - - 0 1",            // double check: knight and rook
        "4k3/8/8/8/1b6/8/8/4K1Nr w - - 0 1",           // double check with blocks on offer
        "4k3/8/8/8/8/8/3n4/R3K2R w KQ - 0 1",          // knight check: capture or step away
        "4k3/8/8/8/8/8/8/r3K3 w - - 0 1",              // the king cannot retreat along the checking rank
        "rr2k3/P7/8/8/8/8/8/K7 w - - 0 1",             // pawn on the seventh pinned on its file
        "5b1k/4P3/3K4/8/8/8/8/8 w - - 0 1",            // pinned promotion takes the pinner, four ways
        "4k3/1P6/8/8/8/8/8/4K2r w - - 0 1",            // promotions while in check do not count
        "r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1",          // promotions by push and capture
        "4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1",            // black promotions
        "8/8/8/K2pP2q/8/8/8/7k w - d6 0 1",            // en passant would uncover the rank
        "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",           // en passant removes the checking pawn
        "4k3/8/8/2KpP3/8/8/8/8 w - d6 0 1",            // en passant while the pawn gives check
        "4k3/8/8/8/1Pp5/8/8/4K1b1 b - b3 0 1",         // two captures of one kind, en passant among them
        "r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1",      // castling through an attacked square
        "r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1",      // no castling out of check
        "r3k2r/8/8/8/8/8/1r6/R3K2R w KQkq - 0 1",      // only b1 attacked: both castlings
        "r3k2r/8/8/8/8/8/8/R3K1R1 b kq - 0 1",         // black castling, g8 attacked
        "7k/8/6Q1/8/8/8/8/K7 b - - 0 1",               // stalemate
        "6rk/5Npp/8/8/8/8/8/K7 b - - 0 1",             // smothered mate
        "KP6/PP6/8/8/8/8/8/7k w - - 0 1",              // no pseudo-legal move at all
        "4k3/8/8/8/8/8/8/P3K2p w - - 0 1",             // pawns on their first and last rank
        "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",
        "8/8/8/8/8/8/8/R6k w - - 0 1",                 // no king of the side to move
        "4k3/8/8/8/8/8/8/K3K3 w - - 0 1",              // two of them
    };
    for (const char* fen : cases) {
        const auto p = from_fen(fen);
        expect_set_count_agrees(*p, 0, fen);
    }
}

// Every position of the suite file and the positions `games` random games of up to 80
// plies reach from it, each visited before its move is chosen; stops at a fatal failure.
void walk_suite_games(int games, std::mt19937& random, const std::function<void(position_t&, int, const std::string&)>& visit)
{
    std::ifstream suite(QUORVIN_SOURCE_DIR "/perftsuite.epd");
    ASSERT_TRUE(suite.is_open());
    for (std::string line; std::getline(suite, line);) {
        const std::string fen = line.substr(0, line.find(';'));
        if (fen.empty()) continue;
        for (int game = 0; game < games; game++) {
            const auto p = from_fen(fen.c_str());
            std::vector<move_t> played;
            for (int ply = 0; ply < 80; ply++) {
                visit(*p, ply, fen + " after " + joined(played));
                if (::testing::Test::HasFatalFailure()) return;
                const std::vector<move_t> moves = legal_moves(*p, ply);
                if (moves.empty()) break;
                played.push_back(moves[random() % moves.size()]);
                make_move(p.get(), played.back(), ply);
            }
        }
    }
}

TEST(LegalCount, SetsAgreeOverSuiteGames)
{
    std::mt19937 random(13);
    int positions = 0;
    walk_suite_games(4, random, [&](position_t& p, int ply, const std::string& where) {
        expect_set_count_agrees(p, ply, where);
        positions++;
    });
    EXPECT_GT(positions, 10000);
}

// A move kept from elsewhere passes exactly when the generators list that word here.
// Candidates: this position's moves, the moves of positions met before, and this
// position's moves with another captured piece or promotion.
TEST(Generation, PlayableMovesAreExactlyTheGeneratedOnes)
{
    std::mt19937 random(29);
    std::vector<move_t> seen;
    long accepted = 0, refused = 0;
    walk_suite_games(2, random, [&](position_t& p, int, const std::string& where) {
        std::vector<move_t> generated = quiet_moves(p);
        for (move_t m : capture_moves(p)) generated.push_back(m);
        std::vector<move_t> candidates = generated;
        for (int i = 0; i < 64 && !seen.empty(); i++) candidates.push_back(seen[random() % seen.size()]);
        for (move_t m : generated) {
            candidates.push_back(m ^ static_cast<move_t>(1 + random() % 7) << 15);
            candidates.push_back(m ^ static_cast<move_t>(1 + random() % 7) << 18);
        }
        for (move_t m : candidates) {
            const bool listed = std::find(generated.begin(), generated.end(), m) != generated.end();
            ASSERT_EQ(is_move_playable(&p, m) != 0, listed) << where << ": " << m;
            (listed ? accepted : refused)++;
        }
        for (move_t m : generated) seen.push_back(m);
    });
    EXPECT_GT(accepted, 100000);
    EXPECT_GT(refused, 100000);
}

// The tables must judge every move they are asked about as making it and testing both
// kings does, along random games from the suite positions: pins, discovered checks,
// promotions that check through the square they left, captures of pinning pieces.
// The quick legality pass never lets through a move that leaves its king attacked: in or
// out of check, over suite games, and for an en passant capture that uncovers a line
// the capturing pawn never stood on.
TEST(Legality, MovesPassedAsKeepingTheKingSafeAreLegal)
{
    std::ifstream suite(QUORVIN_SOURCE_DIR "/perftsuite.epd");
    ASSERT_TRUE(suite.is_open());
    std::vector<std::string> fens = {"8/8/1b6/2pP4/8/4K3/8/7k w - c6 0 1"};
    for (std::string line; std::getline(suite, line);)
        if (line.find(';') != 0) fens.push_back(line.substr(0, line.find(';')));
    std::mt19937 random(37);
    int passed = 0, tested = 0, illegal = 0, in_check_nodes = 0;
    for (const std::string& fen : fens) {
        const auto p = from_fen(fen.c_str());
        for (int ply = 0; ply < 40; ply++) {
            const int us = p->side;
            const bool in_check = is_square_attacked(p.get(), p->king_square[us], us ^ 1);
            in_check_nodes += in_check;
            std::vector<move_t> all = quiet_moves(*p);
            const std::vector<move_t> captures = capture_moves(*p);
            all.insert(all.end(), captures.begin(), captures.end());
            for (move_t m : all) {
                const bool legal = is_legal_move(p.get(), m, ply) != 0;
                if (keeps_king_safe(p.get(), m, in_check)) {
                    ASSERT_TRUE(legal) << fen << " ply " << ply << " move " << move_text(m);
                    passed++;
                } else {
                    tested++;
                    illegal += !legal;
                }
            }
            const std::vector<move_t> moves = legal_moves(*p, ply);
            if (moves.empty()) break;
            make_move(p.get(), moves[random() % moves.size()], ply);
        }
    }
    const auto uncovering = from_fen(fens[0].c_str());
    EXPECT_FALSE(keeps_king_safe(uncovering.get(), parse_move("d5c6", uncovering.get()), false));
    EXPECT_GT(passed, 10000);
    EXPECT_GT(tested, 1000);
    EXPECT_GT(illegal, 0);
    EXPECT_GT(in_check_nodes, 0);
}

TEST(Legality, TablesJudgeLegalityAndCheckAsMakingTheMoveDoes)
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

TEST(Generation, KillerIsOfferedOnlyWhenStillPlayableAsAQuietMove)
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

} // namespace
