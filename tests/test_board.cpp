// The position record: FEN reading and its quirks, the diagram, move text, make and
// unmake, castling rights and the repetition test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <random>
#include <ostream>
#include <string>

#include "board_checks.h"

namespace {

constexpr int E3 = 20, D3 = 19, E6 = 44, D6 = 43;

TEST(Fen, InitialPosition)
{
    position_t p;
    EXPECT_EQ(parse_fen(&p, START_FEN), 56);
    EXPECT_EQ(p.side, WHITE);
    EXPECT_EQ(p.castling, square_bit(0) | square_bit(7) | square_bit(56) | square_bit(63));
    EXPECT_EQ(p.en_passant, 0u);
    EXPECT_EQ(p.king_square[WHITE], 4);
    EXPECT_EQ(p.king_square[BLACK], 60);
    EXPECT_EQ(p.board[0], ROOK);
    EXPECT_EQ(p.board[4], KING);
    for (int s = 8; s < 16; s++) EXPECT_EQ(p.board[s], PAWN);
    for (int s = 16; s < 48; s++) EXPECT_EQ(p.board[s], -1);
    EXPECT_EQ(p.occupied[WHITE], 0xffffull);
    EXPECT_EQ(p.occupied[BLACK], 0xffffull << 48);
    EXPECT_EQ(p.history_count, 0);
    EXPECT_EQ(p.irreversible, 0);
    expect_consistent(p);
}

TEST(Fen, SideLetter)
{
    const struct {
        const char* fen;
        int side;
    } cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", WHITE},
        {"4k3/8/8/8/8/8/8/4K3 W - - 0 1", WHITE},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", BLACK},
        {"4k3/8/8/8/8/8/8/4K3 B - - 0 1", BLACK},
        {"4k3/8/8/8/8/8/8/4K3 x - - 0 1", BLACK},
    };
    for (const auto& c : cases) EXPECT_EQ(from_fen(c.fen)->side, c.side) << c.fen;
}

TEST(Fen, CastlingField)
{
    const bitboard_t a1 = square_bit(0), h1 = square_bit(7), a8 = square_bit(56), h8 = square_bit(63);
    const struct {
        const char* fen;
        bitboard_t castling;
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", 0},
        {"r3k2r/8/8/8/8/8/8/R3K2R w kq - 0 1", a8 | h8},
        {"r3k2r/8/8/8/8/8/8/R3K2R w qk - 0 1", a8 | h8},
        {"r3k2r/8/8/8/8/8/8/R3K2R w QkxK - 0 1", a1 | h1 | h8},
        // Rights whose king or rook is not at home are dropped.
        {"r3k3/8/8/8/8/8/8/R3K2R w KQkq - 0 1", a1 | h1 | a8},
        {"r3k2r/8/8/8/8/8/8/R2K3R w KQkq - 0 1", a8 | h8},
        {"r3k2r/8/8/8/8/8/8/N3K2R w KQkq - 0 1", h1 | a8 | h8},
    };
    for (const auto& c : cases) {
        const auto p = from_fen(c.fen);
        EXPECT_EQ(p->castling, c.castling) << c.fen;
        EXPECT_EQ(p->key, compute_key(p.get()));
    }
}

TEST(Fen, EnPassantField)
{
    const struct {
        const char* fen;
        bitboard_t en_passant;
    } cases[] = {
        {"4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", square_bit(E3)},
        {"4k3/8/8/8/4P3/8/8/4K3 b - E3 0 1", square_bit(E3)},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", square_bit(D6)},
        // Targets that no just-double-pushed pawn explains are dropped.
        {"4k3/8/8/8/8/8/8/4K3 b - e3 0 1", 0},
        {"4k3/8/8/8/4P3/8/8/4K3 w - e3 0 1", 0},
        {"4k3/8/8/8/4p3/8/8/4K3 b - e3 0 1", 0},
        {"4k3/8/8/8/4P3/4N3/8/4K3 b - e3 0 1", 0},
        {"4k3/8/8/8/4P3/8/8/4K3 b - e4 0 1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(from_fen(c.fen)->en_passant, c.en_passant) << c.fen;
}

// The UCI reader continues after the returned count, so it must end exactly at the end
// of the sixth field and never beyond the text.
TEST(Fen, ReturnedLength)
{
    const struct {
        const char* fen;
        int length;
    } cases[] = {
        {START_FEN, 56},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4", 56},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - - -", 56},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 12 345", 59},
        // A token starting with "-" is one character long, whatever follows it.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - -5 7", 56},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2", 61},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", 43},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", 45},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", 50},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 52},
        {"", 0},
    };
    for (const auto& c : cases) {
        position_t p;
        EXPECT_EQ(parse_fen(&p, c.fen), c.length) << c.fen;
        EXPECT_EQ(p.key, compute_key(&p));
    }
}

TEST(Fen, TextCutShortLeavesTheRestEmpty)
{
    const auto p = from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR");
    EXPECT_EQ(p->side, WHITE);
    EXPECT_EQ(p->castling, 0u);
    EXPECT_EQ(p->occupied_all, from_fen(START_FEN)->occupied_all);
}

TEST(Fen, PlacementQuirks)
{
    // Unknown letters are pawns, coloured by their case.
    const auto x = from_fen("4k3/8/8/3x4/8/8/2X5/4K3 w - - 0 1");
    EXPECT_EQ(x->pieces[6 + PAWN], square_bit(35));
    EXPECT_EQ(x->pieces[PAWN], square_bit(10));
    expect_consistent(*x);

    // Ten pawns on the eighth rank: two fall off the board; the next rank then starts on c7
    // and its last two rooks would land on the occupied a8 and b8, which are left alone.
    const auto wide = from_fen("pppppppppp/RRRRRRRR/8/8/8/8/8/8 w - - 0 1");
    EXPECT_EQ(wide->pieces[6 + PAWN], 0xffull << 56);
    EXPECT_EQ(wide->pieces[ROOK], 0x3full << 50);
    expect_consistent(*wide);

    // Ranks beyond the eighth go below a1 and are dropped.
    const auto tall = from_fen("8/8/8/8/8/8/8/8/KKKK/kkkk w - - 0 1");
    EXPECT_EQ(tall->occupied_all, 0u);
    // A 9 runs past h8: the king is dropped and every later rank starts two files on.
    const auto digits = from_fen("9k/8/8/8/8/8/8/K7 w - - 0 1");
    EXPECT_EQ(digits->pieces[6 + KING], 0u);
    EXPECT_EQ(digits->pieces[KING], square_bit(2));
    EXPECT_EQ(from_fen("k99999999999999999999999999999999999K w - - 0 1")->occupied_all, square_bit(56));
}

TEST(Fen, ParsingAgainForgetsTheOldPosition)
{
    position_t fresh, reused;
    parse_fen(&fresh, "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    parse_fen(&reused, KIWIPETE);
    make_move(&reused, legal_moves(reused)[0], 3);
    parse_fen(&reused, "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    EXPECT_EQ(std::memcmp(&fresh, &reused, sizeof(position_t)), 0);
}

TEST(Fen, LetterConversions)
{
    EXPECT_EQ(letter_to_piece('x'), 0);
    EXPECT_EQ(letter_to_piece('k'), KING);
    EXPECT_EQ(letter_to_piece('Q'), QUEEN);
    EXPECT_EQ(letter_to_piece(static_cast<char>(0xe9)), 0);
    EXPECT_EQ(letter_to_colour('N'), WHITE);
    EXPECT_EQ(letter_to_colour('n'), BLACK);
    EXPECT_EQ(letter_to_colour('-'), BLACK);
    EXPECT_EQ(piece_to_letter(BLACK, QUEEN), 'q');
    EXPECT_EQ(piece_to_letter(WHITE, KNIGHT), 'N');
}

TEST(Diagram, InitialPosition)
{
    const auto p = from_fen(START_FEN);
    EXPECT_EQ(printed([&] { print_board(p.get()); }),
              "+---+---+---+---+---+---+---+---+\n"
              "| r*| n | b | q | k | b | n | r*|\n"
              "+---+---+---+---+---+---+---+---+\n"
              "| p | p | p | p | p | p | p | p |\n"
              "+---+---+---+---+---+---+---+---+\n"
              "|   | . |   | . |   | . |   | . |\n"
              "+---+---+---+---+---+---+---+---+\n"
              "| . |   | . |   | . |   | . |   |\n"
              "+---+---+---+---+---+---+---+---+\n"
              "|   | . |   | . |   | . |   | . |\n"
              "+---+---+---+---+---+---+---+---+\n"
              "| . |   | . |   | . |   | . |   |\n"
              "+---+---+---+---+---+---+---+---+\n"
              "| P | P | P | P | P | P | P | P |\n"
              "+---+---+---+---+---+---+---+---+\n"
              "| R*| N | B | Q | K | B | N | R*|\n"
              "+---+---+---+---+---+---+---+---+\n"
              "Turn: White\n");
}

TEST(Diagram, MarksEnPassantTargetAndRights)
{
    const auto p = from_fen("r3k3/8/8/8/3pP3/8/8/4K2R b Kq e3 0 1");
    const std::string text = printed([&] { print_board(p.get()); });
    EXPECT_NE(text.find("\n| r*| . |   | . | k | . |   | . |\n"), std::string::npos) << text;
    // e3 is a dark square: its dot keeps the mark beside it.
    EXPECT_NE(text.find("\n| . |   | . |   | .*|   | . |   |\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n| . |   | . |   | K |   | . | R*|\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 12), "Turn: Black\n");
}

TEST(MoveText, WordsFromText)
{
    const auto start = from_fen(START_FEN);
    EXPECT_EQ(parse_move("e2e4", start.get()), make_move_word(12, 28, PAWN, 7, 7));
    EXPECT_EQ(parse_move("E2E4", start.get()), make_move_word(12, 28, PAWN, 7, 7));
    EXPECT_EQ(move_text(make_move_word(12, 28, PAWN, 7, 7)), "e2e4");

    // The king's two-file step castles with the right; without it, it is a king move no
    // generator lists.
    EXPECT_EQ(parse_move("e1g1", from_fen("4k3/8/8/8/8/8/8/4K2R w K - 0 1").get()), make_move_word(4, 6, KING, 7, 7) | CASTLING_FLAG | move_t{7} << 22);
    EXPECT_EQ(parse_move("e1g1", from_fen("4k3/8/8/8/8/8/8/4K2R w - - 0 1").get()), make_move_word(4, 6, KING, 7, 7));

    const auto promote = from_fen("3k4/4P3/8/8/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(parse_move("e7e8q", promote.get()), make_move_word(52, 60, PAWN, 7, QUEEN));
    EXPECT_EQ(parse_move("e7e8Q", promote.get()), make_move_word(52, 60, PAWN, 7, QUEEN));
    EXPECT_EQ(parse_move("e7e8n", promote.get()), make_move_word(52, 60, PAWN, 7, KNIGHT));
    EXPECT_EQ(move_text(parse_move("e7e8Q", promote.get())), "e7e8q");
    EXPECT_EQ(move_text(make_move_word(8, 0, PAWN, 7, KNIGHT)), "a2a1n");

    const auto en_passant = from_fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    EXPECT_EQ(parse_move("e5d6", en_passant.get()), make_move_word(36, 43, PAWN, PAWN, 7));
    EXPECT_EQ(parse_move("e5e6", en_passant.get()), make_move_word(36, 44, PAWN, 7, 7));
    // Only a pawn takes en passant: a king stepping onto the target captures nothing.
    const auto king_beside_target = from_fen("4k3/8/8/2KpP3/8/8/8/8 w - d6 0 1");
    EXPECT_EQ(parse_move("c5d6", king_beside_target.get()), make_move_word(34, 43, KING, 7, 7));

    // parse_move reads the mailbox only: an own piece on the target is "captured".
    EXPECT_EQ(parse_move("d1e1", start.get()), make_move_word(3, 4, QUEEN, KING, 7));
    EXPECT_EQ(parse_move("e4e5", start.get()), make_move_word(28, 36, 7, 7, 7));
    EXPECT_EQ(move_text(0), "a1a1p");

    char square[3] = {};
    square_to_string(63, square);
    EXPECT_STREQ(square, "h8");
    EXPECT_EQ(parse_square("E3"), 20);
    EXPECT_EQ(parse_square("h8"), 63);
}

TEST(MoveText, RefusesTextThatIsNotTwoSquares)
{
    const auto start = from_fen(START_FEN);
    for (const char* text : {"", "e", "e2", "e2e", "i2e4", "e2i4", "e0e4", "e2e9", "`2e4", "e2-4", "--", "0000", "\xff\xff\xff\xff"})
        EXPECT_EQ(parse_move(text, start.get()), 0u) << text;
    for (const char* text : {"", "a", "a0", "a9", "i1", "@1", "1a"}) EXPECT_EQ(parse_square(text), -1) << text;
}

// Every legal move of these positions reads back from its own text as the same word:
// the generators and parse_move agree on captured and promotion fields.
TEST(MoveText, GeneratedMovesRoundTrip)
{
    for (const char* fen : {START_FEN, KIWIPETE, "r3k2r/1P4P1/8/2pP4/8/8/1p4p1/R3K2R w KQkq c6 0 1",
                            "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"}) {
        const auto p = from_fen(fen);
        const std::vector<move_t> moves = legal_moves(*p);
        ASSERT_FALSE(moves.empty()) << fen;
        for (move_t move : moves) EXPECT_EQ(parse_move(move_text(move).c_str(), p.get()), move) << fen << " " << move_text(move);
    }
}

struct make_case {
    const char* name;
    const char* fen;
    const char* move;
};

const make_case make_cases[] = {
    {"quiet", START_FEN, "g1f3"},
    {"double push", START_FEN, "e2e4"},
    {"capture", KIWIPETE, "e5f7"},
    {"pawn capture", KIWIPETE, "d5e6"},
    {"king capture of a piece", "4k3/8/8/8/8/8/3n4/4K3 w - - 0 1", "e1d2"},
    {"promotion", "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q"},
    {"under-promotion with capture on a rook home", "r3k3/1P6/8/8/8/8/8/4K3 w q - 0 1", "b7a8n"},
    {"black promotion with capture", "4k3/8/8/8/8/8/6p1/4K2R b K - 0 1", "g2h1q"},
    {"white en passant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6"},
    {"black en passant", "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "e4d3"},
    {"white king side castling", KIWIPETE, "e1g1"},
    {"white queen side castling", KIWIPETE, "e1c1"},
    {"black king side castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8g8"},
    {"black queen side castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8"},
    {"rook takes rook on both homes", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8"},
    {"king move", KIWIPETE, "e1f1"},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const make_case& c, std::ostream* out) { *out << c.name; }

class MakeUnmake : public ::testing::TestWithParam<make_case> {};

TEST_P(MakeUnmake, RestoresEveryField)
{
    const make_case& c = GetParam();
    for (int ply : {0, 7, 255}) {
        const auto p = from_fen(c.fen);
        // Earlier moves of a game: unmake must bring back a history count and an
        // irreversible index that are not zero.
        for (int i = 0; i < 3; i++) p->key_history[i] = 1000 + i;
        p->key_history[3] = p->key;
        p->history_count = 4;
        p->irreversible = 2;
        const auto before = clone(*p);
        const move_t move = parse_move(c.move, p.get());
        ASSERT_NE(move, 0u);
        make_move(p.get(), move, ply);
        expect_consistent(*p);
        EXPECT_EQ(p->side, before->side ^ 1);
        EXPECT_EQ(p->history_count, before->history_count + 1);
        EXPECT_FALSE(is_square_attacked(p.get(), p->king_square[p->side ^ 1], p->side)) << "the case should be legal";
        unmake_move(p.get(), move, ply);
        expect_restored(*before, *p, ply);
    }
}

TEST_P(MakeUnmake, KeyAfterMoveWithoutMaking)
{
    const make_case& c = GetParam();
    const auto p = from_fen(c.fen);
    const move_t move = parse_move(c.move, p.get());
    const std::uint64_t predicted = key_after_move(p.get(), move);
    make_move(p.get(), move, 0);
    EXPECT_EQ(predicted, p->key);
}

INSTANTIATE_TEST_SUITE_P(Moves, MakeUnmake, ::testing::ValuesIn(make_cases), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// Perft fetches the table slots of all children from their predicted keys: each must be
// the key make_move gives, for every generated move, legal or not, along random games.
TEST(MakeUnmake, KeyAfterEveryGeneratedMove)
{
    std::mt19937 random(77);
    for (const char* fen : {START_FEN, KIWIPETE, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                            "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", "r3k2r/1P4P1/8/8/8/8/1p4p1/R3K2R w KQkq - 0 1",
                            "4k3/8/8/2KpP3/8/8/8/8 w - d6 0 1"}) {
        for (int game = 0; game < 10; game++) {
            const auto p = from_fen(fen);
            for (int ply = 0; ply < 100; ply++) {
                std::vector<move_t> moves = quiet_moves(*p);
                const std::vector<move_t> captures = capture_moves(*p);
                moves.insert(moves.end(), captures.begin(), captures.end());
                for (move_t move : moves) {
                    const std::uint64_t predicted = key_after_move(p.get(), move);
                    make_move(p.get(), move, ply);
                    ASSERT_EQ(predicted, p->key) << fen << " ply " << ply << " move " << move_text(move);
                    unmake_move(p.get(), move, ply);
                }
                const std::vector<move_t> legal = legal_moves(*p, ply);
                if (legal.empty()) break;
                make_move(p.get(), legal[random() % legal.size()], ply);
            }
        }
    }
}

TEST(MakeUnmake, EnPassantTakesThePawnBesideTheTarget)
{
    const auto p = from_fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    make_move(p.get(), parse_move("e5d6", p.get()), 0);
    EXPECT_EQ(p->board[35], -1);
    EXPECT_EQ(p->board[D6], PAWN);
    EXPECT_EQ(p->pieces[6 + PAWN], 0u);
    EXPECT_EQ(p->pieces[PAWN], square_bit(D6));
}

TEST(MakeUnmake, CastlingMovesTheRook)
{
    const auto p = from_fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    make_move(p.get(), parse_move("e8c8", p.get()), 0);
    EXPECT_EQ(p->pieces[6 + ROOK], square_bit(59) | square_bit(63));
    EXPECT_EQ(p->board[56], -1);
    EXPECT_EQ(p->board[59], ROOK);
    EXPECT_EQ(p->king_square[BLACK], 58);
    EXPECT_EQ(p->castling, square_bit(0) | square_bit(7));
}

TEST(MakeUnmake, DoublePushSetsTheTargetAndTheNextMoveClearsIt)
{
    const auto p = from_fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    make_move(p.get(), parse_move("e2e4", p.get()), 0);
    EXPECT_EQ(p->en_passant, square_bit(E3)) << "set even with no pawn to take it";
    EXPECT_EQ(p->key, compute_key(p.get()));

    make_null_move(p.get(), 1);
    EXPECT_EQ(p->en_passant, 0u);
    EXPECT_EQ(p->key, compute_key(p.get()));
    unmake_null_move(p.get(), 1);
    EXPECT_EQ(p->en_passant, square_bit(E3));

    make_move(p.get(), parse_move("e8d8", p.get()), 1);
    EXPECT_EQ(p->en_passant, 0u);
    EXPECT_EQ(p->key, compute_key(p.get()));
    make_move(p.get(), parse_move("e4e5", p.get()), 2);
    EXPECT_EQ(p->en_passant, 0u) << "a single push sets no target";
}

TEST(MakeUnmake, NullMoveRestoresSideTargetAndKey)
{
    for (const char* fen : {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", KIWIPETE, "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1"}) {
        const auto p = from_fen(fen);
        const auto before = clone(*p);
        make_null_move(p.get(), 5);
        EXPECT_EQ(p->side, before->side ^ 1);
        EXPECT_EQ(p->key, compute_key(p.get()));
        EXPECT_EQ(p->history_count, before->history_count);
        unmake_null_move(p.get(), 5);
        expect_restored(*before, *p, 5);
    }
}

TEST(MakeUnmake, OnlyCapturesMoveTheIrreversibleIndex)
{
    const auto p = from_fen(KIWIPETE);
    make_move(p.get(), parse_move("a2a3", p.get()), 0);
    make_move(p.get(), parse_move("h3g2", p.get()), 1);
    EXPECT_EQ(p->irreversible, 1);
    make_move(p.get(), parse_move("a3a4", p.get()), 2);
    make_move(p.get(), parse_move("e8g8", p.get()), 3);
    EXPECT_EQ(p->irreversible, 1);
    const move_t capture = parse_move("e5f7", p.get());
    make_move(p.get(), capture, 4);
    EXPECT_EQ(p->irreversible, 4);
    unmake_move(p.get(), capture, 4);
    EXPECT_EQ(p->irreversible, 1);
}

// A key kept by exclusive ors drifts away from the true key on the first wrong update;
// long random games reach every kind of move many times.
TEST(MakeUnmake, KeyFollowsLongRandomGames)
{
    std::mt19937 random(12345);
    for (const char* fen : {START_FEN, KIWIPETE, "r3k2r/1P4P1/8/2pP4/8/8/1p4p1/R3K2R w KQkq c6 0 1",
                            "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"}) {
        for (int game = 0; game < 10; game++) {
            const auto p = from_fen(fen);
            const auto original = clone(*p);
            std::vector<move_t> played;
            for (int ply = 0; ply < 250; ply++) {
                const std::vector<move_t> moves = legal_moves(*p, ply);
                if (moves.empty()) break;
                const move_t move = moves[random() % moves.size()];
                make_move(p.get(), move, ply);
                played.push_back(move);
                ASSERT_EQ(p->key, compute_key(p.get())) << fen << " after " << joined(played);
            }
            expect_consistent(*p);
            for (int ply = static_cast<int>(played.size()) - 1; ply >= 0; ply--) unmake_move(p.get(), played[ply], ply);
            EXPECT_EQ(std::memcmp(&p->pieces, &original->pieces, offsetof(position_t, key_history)), 0) << fen;
            EXPECT_EQ(p->history_count, 0);
        }
    }
}

// Perft's make and unmake move the pieces exactly as the search's do and leave the
// evaluation's sums alone; the pair restores the record byte for byte.
TEST(MakeUnmake, PerftPairSkipsOnlyTheSums)
{
    for (const char* fen : {KIWIPETE, "r3k2r/1P4P1/8/2pP4/8/8/1p4p1/R3K2R w KQkq c6 0 1", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"}) {
        const auto p = from_fen(fen);
        std::vector<move_t> all = quiet_moves(*p);
        const std::vector<move_t> captures = capture_moves(*p);
        all.insert(all.end(), captures.begin(), captures.end());
        for (move_t move : all) {
            const auto before = clone(*p);
            const auto searched = clone(*p);
            make_move(searched.get(), move, 3);
            perft_make_move(p.get(), move, 3);
            auto expected = clone(*searched);
            std::memcpy(expected->material, before->material, sizeof(expected->material));
            std::memcpy(expected->placement, before->placement, sizeof(expected->placement));
            EXPECT_EQ(std::memcmp(expected.get(), p.get(), sizeof(position_t)), 0) << fen << " " << move_text(move);
            perft_unmake_move(p.get(), move, 3);
            expect_restored(*before, *p, 3);
        }
    }
}

TEST(CastlingRights, RemovalRules)
{
    const bitboard_t a1 = square_bit(0), h1 = square_bit(7), a8 = square_bit(56), h8 = square_bit(63);
    const bitboard_t all = a1 | h1 | a8 | h8;
    const struct {
        const char* fen;
        const char* move;
        bitboard_t castling;
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1e2", a8 | h8},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", a8 | h8},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h5", all & ~h1},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1b1", all & ~a1},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8d8", a1 | h1},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "h8h1", a1 | a8},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8", h1 | h8},
        {"r3k2r/8/8/8/8/8/1B6/R3K2R w KQkq - 0 1", "b2h8", a1 | h1 | a8},
        // A rook leaving a home whose right is gone, and other pieces moving, change nothing.
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "h1h5", a1 | a8 | h8},
        {"r3k2r/8/8/8/8/8/8/R3K1NR w KQkq - 0 1", "g1f3", all},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a5", all & ~a1},
    };
    for (const auto& c : cases) {
        const auto p = from_fen(c.fen);
        make_move(p.get(), parse_move(c.move, p.get()), 0);
        EXPECT_EQ(p->castling, c.castling) << c.fen << " " << c.move;
        EXPECT_EQ(p->key, compute_key(p.get())) << c.fen << " " << c.move;
    }
}

// Plays the moves at successive ply indexes and returns the repetition flag after each.
std::string repetition_flags(position_t* p, std::initializer_list<const char*> moves)
{
    std::string flags;
    int ply = 0;
    for (const char* move : moves) {
        make_move(p, parse_move(move, p), ply++);
        flags += is_repetition(p) ? '1' : '0';
    }
    return flags;
}

TEST(Repetition, NeedsTenKeys)
{
    const auto p = from_fen(START_FEN);
    // Positions repeat from the fifth move on, but the test only starts at ten keys.
    EXPECT_EQ(repetition_flags(p.get(), {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "b1c3"}),
              "00000000010");
}

TEST(Repetition, StopsAtTheLastCapture)
{
    const auto p = from_fen("4k3/8/8/8/8/7p/8/4K1N1 w - - 0 1");
    const std::string flags = repetition_flags(p.get(), {"e1d1", "e8d8", "d1e1", "d8e8", "g1h3", "e8d8", "h3g1", "d8e8", "g1h3", "e8d8"});
    EXPECT_EQ(p->irreversible, 4);
    EXPECT_EQ(flags, "0000000001");

    // The history itself decides: an equal key below the irreversible index is not seen.
    position_t q = *p;
    for (int i = 0; i < 12; i++) q.key_history[i] = 1000 + i;
    q.history_count = 12;
    q.key = q.key_history[1];
    for (int irreversible : {0, 1}) {
        q.irreversible = irreversible;
        EXPECT_EQ(is_repetition(&q), 1) << irreversible;
    }
    q.irreversible = 2;
    EXPECT_EQ(is_repetition(&q), 0);
    // Only entries with the same side to move count: n-2 is not compared.
    q.irreversible = 0;
    q.key = q.key_history[10];
    EXPECT_EQ(is_repetition(&q), 0);
    // The current key is compared, not the last history entry (they differ after a null move).
    q.key = q.key_history[9];
    EXPECT_EQ(is_repetition(&q), 1);
}

} // namespace
