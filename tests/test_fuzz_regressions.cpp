// Inputs the fuzz targets found, kept so that the faults they showed stay mended.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "board.h"
#include "hash.h"
#include "movegen.h"

namespace {

// Names the first broken invariant, or gives "" when the record is consistent.
std::string inconsistency(const position_t& p)
{
    bitboard_t seen = 0;
    for (int colour = 0; colour < 2; colour++) {
        bitboard_t own = 0;
        for (int type = 0; type < 6; type++) {
            if (seen & p.pieces[colour * 6 + type]) return "two piece sets share a square";
            seen |= p.pieces[colour * 6 + type];
            own |= p.pieces[colour * 6 + type];
        }
        if (p.occupied[colour] != own) return "occupied is not the union of its sets";
        const bitboard_t kings = p.pieces[colour * 6 + KING];
        if (kings && !(square_bit(p.king_square[colour]) & kings)) return "king_square is not a king's square";
    }
    if (p.occupied_all != (p.occupied[WHITE] | p.occupied[BLACK])) return "occupied_all";
    for (int square = 0; square < 64; square++) {
        int type = -1;
        for (int index = 0; index < 12; index++)
            if (p.pieces[index] & square_bit(square)) type = index % 6;
        if (p.board[square] != type) return "mailbox at square " + std::to_string(square);
    }
    if (p.key != compute_key(&p)) return "key differs from compute_key";
    return "";
}

bool same_record(const position_t& a, const position_t& b)
{
    return std::memcmp(a.pieces, b.pieces, sizeof(a.pieces)) == 0 && a.side == b.side && a.castling == b.castling &&
           a.en_passant == b.en_passant && a.key == b.key && a.king_square[0] == b.king_square[0] &&
           a.king_square[1] == b.king_square[1] && std::memcmp(a.board, b.board, sizeof(a.board)) == 0 &&
           a.history_count == b.history_count && a.irreversible == b.irreversible;
}

// Makes and takes back every pseudo-legal move down to `depth`, following the legal
// ones, and reports the first move after which the record is broken.
std::string walk(position_t* p, int depth, int ply, const std::string& line)
{
    if (depth == 0) return "";
    move_t list[MAX_MOVES];
    int quiets = 0, captures = 0;
    generate_quiets(p, list, &quiets);
    generate_captures(p, list + quiets, &captures);
    auto before = std::make_unique<position_t>(*p);
    for (int i = 0; i < quiets + captures; i++) {
        char text[8];
        move_to_string(list[i], text);
        const std::string here = line + " " + text;
        make_move(p, list[i], ply);
        std::string fault = inconsistency(*p);
        const bool legal = !p->pieces[(p->side ^ 1) * 6 + KING] || !is_square_attacked(p, p->king_square[p->side ^ 1], p->side);
        if (fault.empty() && legal) fault = walk(p, depth - 1, ply + 1, here);
        unmake_move(p, list[i], ply);
        if (fault.empty() && !same_record(*before, *p)) fault = "unmake did not restore the record";
        if (!fault.empty()) return fault.find(" after") == std::string::npos ? fault + " after" + here : fault;
    }
    return "";
}

// A board lined with white queens: 274 pseudo-legal moves for white.
constexpr const char* QUEEN_BOARD = "1QQQkQQQ/Q6Q/Q6Q/Q6Q/Q3Q2Q/Q6Q/Q6Q/QQQQKQQ1 w - - 0 1";

// FEN text from the fuzz runs, each of which once left a record broken within two plies.
struct found_fen {
    const char* fault;
    const char* text;
};
const found_fen found_fens[] = {
    {"a stale king square after the tracked one of two kings was captured",
     "rnbqkbnr/pppppppp/8//8/PPPPPP7+8/8/PPPPPPPPrnbqkb/+Rnr"},
    // Reduced from the fuzz input: black starts in check, so d7xe8 takes the king.
    {"castling from the square of a captured king", "r3k2r/3P4/8/8/8/8/8/4K3 w kq - 0 1"},
    {"more pseudo-legal moves than the move lists held", QUEEN_BOARD},
};

TEST(FuzzRegressions, FoundPositionsStayConsistentForTwoPlies)
{
    for (const found_fen& found : found_fens) {
        auto p = std::make_unique<position_t>();
        parse_fen(p.get(), found.text);
        const std::string fault = inconsistency(*p);
        EXPECT_EQ(fault, "") << found.fault << ": " << found.text;
        if (fault.empty()) {
            EXPECT_EQ(walk(p.get(), 2, 0, ""), "") << found.fault << ": " << found.text;
        }
    }
}

TEST(FuzzRegressions, SecondKingOfAColourIsDropped)
{
    auto p = std::make_unique<position_t>();
    parse_fen(p.get(), "4k3/8/8/8/8/2k5/1P6/4K2K w - - 0 1");
    EXPECT_EQ(p->pieces[BLACK * 6 + KING], square_bit(60));
    EXPECT_EQ(p->king_square[BLACK], 60);
    EXPECT_EQ(p->board[18], -1);
    EXPECT_EQ(p->pieces[WHITE * 6 + KING], square_bit(4));
    EXPECT_EQ(p->board[7], -1);
    EXPECT_EQ(p->occupied_all, square_bit(60) | square_bit(4) | square_bit(9));
}

TEST(FuzzRegressions, MoveListsHoldEveryMoveOfACrowdedBoard)
{
    auto p = std::make_unique<position_t>();
    parse_fen(p.get(), QUEEN_BOARD);
    // Room well beyond the lists' size, so that an overflow is counted, not written over the stack.
    static move_t roomy[4 * MAX_MOVES];
    int quiets = 0, captures = 0;
    generate_quiets(p.get(), roomy, &quiets);
    generate_captures(p.get(), roomy + quiets, &captures);
    EXPECT_EQ(quiets + captures, 274);
    EXPECT_LE(quiets + captures, MAX_MOVES);
}

} // namespace
