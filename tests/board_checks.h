// Helpers shared by the board, move generation and perft tests: positions from FEN,
// the record's invariants, legal move lists and move text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "eval.h"
#include "hash.h"
#include "movegen.h"

// A position record is about 40 KB; keep it off the test's stack.
inline std::unique_ptr<position_t> from_fen(const char* fen)
{
    auto position = std::make_unique<position_t>();
    parse_fen(position.get(), fen);
    return position;
}

// A byte-for-byte copy, padding included, so records can be compared with memcmp.
inline std::unique_ptr<position_t> clone(const position_t& p)
{
    auto copy = std::make_unique<position_t>();
    std::memcpy(copy.get(), &p, sizeof(position_t));
    return copy;
}

// Board flipped top to bottom with the colours swapped and the other side to move.
inline std::string mirrored(const std::string& fen)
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
    // Castling rights change colour; an en passant square moves to the other side.
    std::istringstream fields(fen.substr(fen.find(' ')));
    std::string side = "w", castling = "-", en_passant = "-";
    fields >> side >> castling >> en_passant;
    for (char& ch : castling) {
        const unsigned char letter = static_cast<unsigned char>(ch);
        ch = static_cast<char>(std::isupper(letter) ? std::tolower(letter) : std::toupper(letter));
    }
    if (en_passant.size() == 2) en_passant[1] = static_cast<char>('1' + '8' - en_passant[1]);
    return out + (side == "w" ? " b " : " w ") + castling + " " + en_passant + " 0 1";
}

inline std::string move_text(move_t move)
{
    char out[8];
    move_to_string(move, out);
    return out;
}

inline std::string joined(const std::vector<move_t>& moves)
{
    std::string text;
    for (move_t move : moves) {
        if (!text.empty()) text += ' ';
        text += move_text(move);
    }
    return text;
}

inline std::vector<move_t> quiet_moves(const position_t& p)
{
    move_t list[MAX_MOVES];
    int count = 0;
    generate_quiets(&p, list, &count);
    return {list, list + count};
}

inline std::vector<move_t> capture_moves(const position_t& p)
{
    move_t list[MAX_MOVES];
    int count = 0;
    generate_captures(&p, list, &count);
    return {list, list + count};
}

// Legal moves in perft's order: quiet moves, then captures.
inline std::vector<move_t> legal_moves(position_t& p, int ply = 0)
{
    std::vector<move_t> all = quiet_moves(p);
    const std::vector<move_t> captures = capture_moves(p);
    all.insert(all.end(), captures.begin(), captures.end());
    std::vector<move_t> legal;
    for (move_t move : all) {
        make_move(&p, move, ply);
        if (!is_square_attacked(&p, p.king_square[p.side ^ 1], p.side)) legal.push_back(move);
        unmake_move(&p, move, ply);
    }
    return legal;
}

// The invariants every make and unmake must keep.
inline void expect_consistent(const position_t& p)
{
    for (int colour = 0; colour < 2; colour++) {
        bitboard_t own = 0;
        for (int type = 0; type < 6; type++) {
            EXPECT_EQ(own & p.pieces[colour * 6 + type], 0u) << "two piece sets share a square";
            own |= p.pieces[colour * 6 + type];
        }
        EXPECT_EQ(p.occupied[colour], own) << "occupied of colour " << colour;
        if (p.pieces[colour * 6 + KING]) {
            EXPECT_EQ(square_bit(p.king_square[colour]), p.pieces[colour * 6 + KING]);
        }
        int material = 0, placement = 0;
        for (int type = 0; type < 6; type++) {
            material += popcount(p.pieces[colour * 6 + type]) * material_value[type];
            for (bitboard_t set = p.pieces[colour * 6 + type]; set; set &= set - 1)
                placement += placement_table.value[colour * 6 + type][forward_scan(set)];
        }
        EXPECT_EQ(p.material[colour], material) << "material of colour " << colour;
        EXPECT_EQ(p.placement[colour], placement) << "piece-square sum of colour " << colour;
    }
    EXPECT_EQ(p.occupied[WHITE] & p.occupied[BLACK], 0u);
    EXPECT_EQ(p.occupied_all, p.occupied[WHITE] | p.occupied[BLACK]);
    for (int square = 0; square < 64; square++) {
        int type = -1;
        for (int index = 0; index < 12; index++)
            if (p.pieces[index] & square_bit(square)) type = index % 6;
        EXPECT_EQ(p.board[square], type) << "mailbox at square " << square;
    }
    EXPECT_EQ(p.key, compute_key(&p));
    if (p.history_count > 0) {
        EXPECT_EQ(p.key_history[p.history_count - 1], p.key);
    }
}

// make/unmake may leave their scratch behind: the undo entries of the ply index and the
// history entry just above the count. Everything else must be as it was.
inline void expect_restored(const position_t& before, const position_t& after, int ply)
{
    auto expected = clone(before);
    expected->undo_castling[ply] = after.undo_castling[ply];
    expected->undo_en_passant[ply] = after.undo_en_passant[ply];
    expected->undo_key[ply] = after.undo_key[ply];
    expected->undo_irreversible[ply] = after.undo_irreversible[ply];
    if (after.history_count < KEY_HISTORY_SIZE) expected->key_history[after.history_count] = after.key_history[after.history_count];
    EXPECT_EQ(after.side, before.side);
    EXPECT_EQ(after.castling, before.castling);
    EXPECT_EQ(after.en_passant, before.en_passant);
    EXPECT_EQ(after.key, before.key);
    EXPECT_EQ(after.history_count, before.history_count);
    EXPECT_EQ(after.irreversible, before.irreversible);
    EXPECT_EQ(std::memcmp(expected.get(), &after, sizeof(position_t)), 0) << "some other field differs";
}

// Runs `body` and returns what it printed on standard output.
template <typename F> std::string printed(F body)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

constexpr const char* KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
