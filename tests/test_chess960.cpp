// Castling in any starting array (Chess960, double Fischer random): the FEN castling
// field, the castling rules, move text in both forms, and perft over the 960 arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>

#include "board_checks.h"
#include "perft.h"
#include "playable.h"

namespace {

std::unique_ptr<position_t> from_960_fen(const char* fen)
{
    auto p = std::make_unique<position_t>();
    std::string reason;
    EXPECT_TRUE(read_checked_fen(fen, p.get(), &reason)) << fen << ": " << reason;
    return p;
}

std::uint64_t count_leaves(position_t* p, int depth)
{
    perft_counter_t counter{};
    return perft(&counter, p, depth, 0);
}

std::string text_960(move_t m)
{
    char out[8];
    move_to_string(m, out, true);
    return out;
}

std::string fen_of(const position_t& p, bool chess960)
{
    char out[96];
    position_to_fen(&p, out, chess960);
    return out;
}

std::string castling_field(const std::string& fen)
{
    std::istringstream fields(fen);
    std::string placement, side, castling;
    fields >> placement >> side >> castling;
    return castling;
}

// The legal castling moves of the side to move, king-takes-rook text.
std::string castlings(position_t& p)
{
    std::vector<move_t> found;
    for (move_t m : legal_moves(p))
        if (is_castling(m)) found.push_back(m);
    std::string out;
    for (move_t m : found) {
        if (!out.empty()) out += ' ';
        out += text_960(m);
    }
    return out;
}

// Standard chess is one case of the geometry, with its familiar squares.
TEST(Chess960, StandardArrayGeometry)
{
    const auto p = from_fen(START_FEN);
    const auto bits = [](std::initializer_list<int> squares) {
        bitboard_t set = 0;
        for (int s : squares) set |= square_bit(s);
        return set;
    };
    const castling_path_t& h_side = p->castle[WHITE][1];
    EXPECT_EQ(h_side.rook_from, 7);
    EXPECT_EQ(h_side.king_to, 6);
    EXPECT_EQ(h_side.rook_to, 5);
    EXPECT_EQ(h_side.must_be_empty, bits({5, 6}));
    EXPECT_EQ(h_side.must_be_safe, bits({4, 5, 6}));
    const castling_path_t& a_side = p->castle[BLACK][0];
    EXPECT_EQ(a_side.rook_from, 56);
    EXPECT_EQ(a_side.king_to, 58);
    EXPECT_EQ(a_side.rook_to, 59);
    EXPECT_EQ(a_side.must_be_empty, bits({57, 58, 59}));
    EXPECT_EQ(a_side.must_be_safe, bits({58, 59, 60}));
    // The strict reading of KQkq gives the same record.
    const auto strict = from_960_fen(START_FEN);
    EXPECT_EQ(std::memcmp(strict->castle, p->castle, sizeof(p->castle)), 0);
    EXPECT_EQ(strict->key, p->key);
}

TEST(Chess960, CastlingRulesForAnyArrangement)
{
    const struct {
        const char* name;
        const char* fen;
        const char* castlings; // legal castling moves, king takes rook
        const char* after;     // the position after the first of them
    } cases[] = {
        {"king beside its rook (a-side)", "1k6/8/8/8/8/8/8/RK6 w A - 0 1", "b1a1", "1k6/8/8/8/8/8/8/2KR4 b - - 0 1"},
        {"king already on g1, the rook moves alone", "1k6/8/8/8/8/8/8/6KR w H - 0 1", "g1h1", "1k6/8/8/8/8/8/8/5RK1 b - - 0 1"},
        {"king and rook swap squares", "1k6/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1", "1k6/8/8/8/8/8/8/5RK1 b - - 0 1"},
        {"rook between king and target", "1k6/8/8/8/8/8/8/1K1R4 w D - 0 1", "b1d1", "1k6/8/8/8/8/8/8/5RK1 b - - 0 1"},
        {"a piece on the king's way", "1k6/8/8/8/8/8/8/1K1R1N2 w D - 0 1", "", nullptr},
        {"a piece on the rook's way", "1k6/8/8/8/8/8/8/R1BK4 w A - 0 1", "", nullptr},
        {"rook and king stay put: a-side king on c1", "1k6/8/8/8/8/8/8/2KR4 w - - 0 1", "", nullptr},
        {"king crosses an attacked square", "1k3r2/8/8/8/8/8/8/1K5R w H - 0 1", "", nullptr},
        {"the rook's path may be attacked", "1k5r/8/8/8/8/8/8/1K5R w H - 0 1", "b1h1", "1k5r/8/8/8/8/8/8/5RK1 b - - 0 1"},
        {"the shielding rook: queen a1, rook b1, king c1", "4k3/8/8/8/8/8/8/qRK5 w B - 0 1", "", nullptr},
        {"no castling out of check", "2r1k3/8/8/8/8/8/8/1RK4R w BH - 0 1", "", nullptr},
        {"black, both sides", "rk5r/8/8/8/8/8/8/4K3 b ah - 0 1", "b8h8 b8a8", "r4rk1/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"standard array in Shredder letters", "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "e1h1 e1a1", "r3k2r/8/8/8/8/8/8/R4RK1 b ha - 0 1"},
    };
    for (const auto& c : cases) {
        auto p = from_960_fen(c.fen);
        EXPECT_EQ(castlings(*p), c.castlings) << c.name;
        if (!c.after) continue;
        move_t first = 0;
        for (move_t m : legal_moves(*p))
            if (is_castling(m) && !first) first = m;
        ASSERT_NE(first, 0u) << c.name;
        const auto before = clone(*p);
        make_move(p.get(), first, 0);
        expect_consistent(*p);
        EXPECT_EQ(fen_of(*p, true), c.after) << c.name;
        EXPECT_EQ(p->key, compute_key(p.get())) << c.name;
        unmake_move(p.get(), first, 0);
        expect_restored(*before, *p, 0);
    }
}

TEST(Chess960, CastlingFieldReadings)
{
    const struct {
        const char* fen;
        const char* shredder; // castling field written in 960 mode
        const char* xfen;     // and in standard mode
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", "HAha", "KQkq"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "HAha", "KQkq"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w qkQK - 0 1", "HAha", "KQkq"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1", "-", "-"},
        // X-FEN: K is the outermost rook; the inner one is named by its file.
        {"4k3/8/8/8/8/8/8/R3K1RR w G - 0 1", "G", "G"},
        {"4k3/8/8/8/8/8/8/R3K1RR w K - 0 1", "H", "K"},
        // Double Fischer random: each colour its own files.
        {"1r2k1r1/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "HAgb", "KQkq"},
        {"rk5r/8/8/8/8/8/8/2R1K1R1 w GCha - 0 1", "GCha", "KQkq"},
    };
    for (const auto& c : cases) {
        auto p = from_960_fen(c.fen);
        const std::string shredder = fen_of(*p, true), xfen = fen_of(*p, false);
        EXPECT_EQ(castling_field(shredder), c.shredder) << c.fen;
        EXPECT_EQ(castling_field(xfen), c.xfen) << c.fen;
        // What is written reads back as the same rights.
        auto again = from_960_fen(shredder.c_str());
        EXPECT_EQ(again->castling, p->castling) << c.fen;
        EXPECT_EQ(again->key, p->key) << c.fen;
    }
    // The lenient reader keeps reading standard rights as before.
    position_t lenient;
    parse_fen(&lenient, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(lenient.castling, square_bit(0) | square_bit(7) | square_bit(56) | square_bit(63));
}

TEST(Chess960, RefusedRightsSayWhy)
{
    const struct {
        const char* fen;
        const char* reason_part;
    } cases[] = {
        {"4k3/8/8/8/8/8/4K3/R6R w K - 0 1", "white king is not on its back rank"},
        {"4k3/8/8/8/8/8/8/R3K3 w K - 0 1", "no white rook on the h-side"},
        {"4k3/8/8/8/8/8/8/R3K2R w B - 0 1", "no white rook on b1"},
        {"4k3/8/8/8/8/8/8/R3K2R w E - 0 1", "no white rook on e1"},
        {"4k3/8/8/8/8/8/8/R3K2R w k - 0 1", "no black rook on the h-side"},
        {"4k3/8/8/8/8/8/8/R3K2R w KH - 0 1", "right on that side already"},
        {"4k3/8/8/8/8/8/8/R3K2R w KX - 0 1", "'X' is not a castling right"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkqK - 0 1", "one to four letters"},
        // The board and the side are read strictly too: nothing becomes a pawn or black.
        {"4k3/8/8/8/8/8/3X4/4K3 w - - 0 1", "the character 'X'"},
        {"4k3/8/8/8/8/8/8/3K3 w - - 0 1", "eight ranks of eight squares"},
        {"4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", "eight ranks of eight squares"},
        {"4k3/8/8/8/8/8/8/4K3 x - - 0 1", "must be w or b"},
        // So are the other fields, and what the position allows.
        {"4k3/8/8/8/8/8/8/4K3 w -", "four to six fields"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1 2", "four to six fields"},
        {"4k3/8/8/8/4P3/8/8/4K3 w - e3 0 1", "square of rank 6"},
        {"4k3/8/8/8/8/8/8/4K3 w - - -1 1", "whole numbers"},
        {"4k2R/8/8/8/8/8/8/4K3 w - - 0 1", "side not to move is in check"},
    };
    for (const auto& c : cases) {
        position_t p;
        std::string reason;
        EXPECT_FALSE(read_checked_fen(c.fen, &p, &reason)) << c.fen;
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.fen << ": " << reason;
    }
}

TEST(Chess960, MoveTextInEachModesForm)
{
    auto p = from_960_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    const move_t king_side = castling_move(p.get(), WHITE, 1);
    EXPECT_EQ(parse_move("e1h1", p.get(), true), king_side);
    EXPECT_EQ(parse_move("e1g1", p.get(), false), king_side);
    EXPECT_EQ(text_960(king_side), "e1h1");
    EXPECT_EQ(move_text(king_side), "e1g1");
    // The other mode's form names no legal move.
    EXPECT_EQ(legal_move_matching(p.get(), parse_move("e1g1", p.get(), true)), 0u);
    EXPECT_EQ(legal_move_matching(p.get(), parse_move("e1h1", p.get(), false)), 0u);
    // A king beside its rook: b1a1 castles, b1c1 is a king step, in either mode.
    auto q = from_960_fen("1k6/8/8/8/8/8/8/RK6 w A - 0 1");
    EXPECT_TRUE(is_castling(legal_move_matching(q.get(), parse_move("b1a1", q.get(), true))));
    EXPECT_FALSE(is_castling(legal_move_matching(q.get(), parse_move("b1c1", q.get(), true))));
    EXPECT_FALSE(is_castling(legal_move_matching(q.get(), parse_move("b1c1", q.get(), false))));
    // A king that castles one file or not at all names its rook in either mode: its own
    // target would read g1g1, or as the king's step.
    for (const char* fen : {"4k3/8/8/8/8/8/8/6KR w K - 0 1", "4k3/8/8/8/8/8/8/5K1R w K - 0 1"}) {
        auto r = from_960_fen(fen);
        const move_t castle = castling_move(r.get(), WHITE, 1);
        const std::string text = text_960(castle);
        EXPECT_EQ(move_text(castle), text) << fen;
        EXPECT_EQ(legal_move_matching(r.get(), parse_move(text.c_str(), r.get(), false)), castle) << fen;
    }
}

// The table's move and the killers: a castling word from another position is played only
// when this position lists exactly it.
TEST(Chess960, StoredCastlingWordsAreCheckedAgainstThisPosition)
{
    auto p = from_960_fen("1k6/8/8/8/8/8/8/R2K3R w AH - 0 1");
    const move_t a_side = castling_move(p.get(), WHITE, 0), h_side = castling_move(p.get(), WHITE, 1);
    EXPECT_TRUE(is_move_playable(p.get(), a_side));
    EXPECT_TRUE(is_move_playable(p.get(), h_side));
    EXPECT_FALSE(is_killer_playable(p.get(), h_side));
    auto other = from_960_fen("k7/8/8/8/8/8/8/1R1K3R w BH - 0 1");
    EXPECT_FALSE(is_move_playable(other.get(), a_side)); // its a-side rook stands on b1
    EXPECT_TRUE(is_move_playable(other.get(), h_side));
    auto without = from_960_fen("1k6/8/8/8/8/8/8/R2K3R w A - 0 1");
    EXPECT_FALSE(is_move_playable(without.get(), h_side));
}

// Random games from the 960 arrays: after every move the record holds (sets, mailbox,
// sums, key), and taking every move back restores the start.
TEST(Chess960, RandomGamesKeepTheRecordAndTakeBackExactly)
{
    std::ifstream in(std::string(QUORVIN_SOURCE_DIR) + "/tests/chess960-perft.epd");
    ASSERT_TRUE(in);
    std::mt19937 random(960);
    int castled = 0, games = 0;
    for (std::string line; std::getline(in, line) && games < 120; games++) {
        auto p = from_960_fen(line.substr(0, line.find(';')).c_str());
        const auto start = clone(*p);
        std::vector<move_t> played;
        for (int ply = 0; ply < 60; ply++) {
            std::vector<move_t> moves = legal_moves(*p, ply);
            if (moves.empty()) break;
            // Castling whenever it is there, so that games reach it often.
            move_t m = moves[random() % moves.size()];
            for (move_t candidate : moves)
                if (is_castling(candidate)) m = candidate;
            castled += is_castling(m);
            make_move(p.get(), m, ply);
            played.push_back(m);
            expect_consistent(*p);
            ASSERT_EQ(p->key, compute_key(p.get())) << line << " after " << joined(played);
        }
        for (int ply = static_cast<int>(played.size()) - 1; ply >= 0; ply--) unmake_move(p.get(), played[ply], ply);
        EXPECT_EQ(std::memcmp(&p->pieces, &start->pieces, offsetof(position_t, key_history)), 0) << line;
    }
    EXPECT_GT(castled, 100);
}

// Public Chess960 perft results, as kept in the open-source engine Ethereal
// (src/perft/fischer.epd): the 960 starting arrays a few moves in.
class Chess960Perft : public ::testing::Test {
protected:
    void SetUp() override { resize_hash_table(16); }
    void TearDown() override { resize_hash_table(0); }
};

TEST_F(Chess960Perft, EveryArrayMatchesThePublishedCounts)
{
    std::ifstream in(std::string(QUORVIN_SOURCE_DIR) + "/tests/chess960-perft.epd");
    ASSERT_TRUE(in) << "tests/chess960-perft.epd";
    int positions = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string fen;
        std::getline(fields, fen, ';');
        std::uint64_t counts[7] = {};
        for (std::string field; std::getline(fields, field, ';');) {
            int depth = 0;
            unsigned long long count = 0;
            if (std::sscanf(field.c_str(), "D%d %llu", &depth, &count) == 2 && depth >= 1 && depth <= 6) counts[depth] = count;
        }
        auto p = from_960_fen(fen.c_str());
        // Depth 3 for every array, 4 for one in twenty: a few seconds under the sanitizers.
        const int deepest = positions % 20 == 0 ? 4 : 3;
        for (int depth = 1; depth <= deepest; depth++) ASSERT_EQ(count_leaves(p.get(), depth), counts[depth]) << fen << " depth " << depth;
        positions++;
    }
    EXPECT_EQ(positions, 960);
}

// Double Fischer random: each colour its own array, back ranks thinned so that castling
// comes early. Counts from Stockfish's go perft with UCI_Chess960.
TEST_F(Chess960Perft, DoubleRandomArraysMatchTheReference)
{
    const struct {
        const char* fen;
        std::uint64_t depth4;
    } cases[] = {
        {"n1rk2r1/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/RNB1KBR1 w GAgc - 0 1", 292242},
        {"2r3kr/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/R2K2R1 w GAhc - 0 1", 292562},
        {"1rk1nr2/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/2NRK2R w HDfb - 0 1", 175969},
        {"3r2kr/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/2QNRNKR w HEhd - 0 1", 220904},
        {"r1k3qr/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/NR1KQ2R w HBha - 0 1", 273439},
        {"r1b1kr1b/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/R3BKQR w HAfa - 0 1", 197856},
        {"rk3qr1/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/2RKNR2 w FCga - 0 1", 336367},
        {"1r1k1qr1/pp1ppp1p/8/2p3p1/2P3P1/8/PP1PPP1P/BBRQKR2 w FCgb - 0 1", 435593},
    };
    for (int megabytes : {16, 0}) {
        resize_hash_table(megabytes);
        for (const auto& c : cases) EXPECT_EQ(count_leaves(from_960_fen(c.fen).get(), 4), c.depth4) << c.fen << " with " << megabytes << " MB";
    }
}

} // namespace
