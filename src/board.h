// The position record and everything that reads or changes it directly: FEN set-up,
// the board diagram, the move word and its coordinate text, make/unmake and the
// repetition test over the key history.
#pragma once

#include <cstdint>

#include "cache.h"

using move_t = std::uint32_t;

// Undo stacks and per-ply search arrays hold this many plies (indexes 0..255).
constexpr int MAX_PLY = 256;
// Keys of the game and the search line on top of it; games are refused before they
// leave fewer than MAX_PLY free entries, so the search can never overrun it.
constexpr int KEY_HISTORY_SIZE = 4096;
constexpr int MAX_GAME_PLIES = KEY_HISTORY_SIZE - MAX_PLY;

constexpr const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct position_t {
    bitboard_t pieces[12];
    std::int32_t side;
    bitboard_t castling;
    bitboard_t en_passant;
    bitboard_t occupied[2];
    bitboard_t occupied_all;
    std::uint64_t key;
    std::int32_t king_square[2];
    std::int32_t board[64];
    std::int32_t irreversible;
    // Each colour's material and piece-square sum (kings count 0 in both), kept by make
    // and unmake so that the evaluation does not walk the piece sets.
    std::int32_t material[2];
    std::int32_t placement[2];
    std::uint64_t key_history[KEY_HISTORY_SIZE];
    std::int32_t history_count;
    bitboard_t undo_castling[MAX_PLY];
    bitboard_t undo_en_passant[MAX_PLY];
    std::uint64_t undo_key[MAX_PLY];
    std::int64_t undo_irreversible[MAX_PLY];
};

// Move word fields: from 0-5, to 6-11, piece 12-14, captured 15-17, promotion 18-20.
constexpr int move_from(move_t m) { return m & 63; }
constexpr int move_to(move_t m) { return (m >> 6) & 63; }
constexpr int move_piece(move_t m) { return (m >> 12) & 7; }
constexpr int move_captured(move_t m) { return (m >> 15) & 7; }
constexpr int move_promotion(move_t m) { return (m >> 18) & 7; }
// Castling is the king's two-file move.
constexpr bool is_castling(move_t m) { return move_piece(m) == KING && (move_from(m) - move_to(m) == 2 || move_to(m) - move_from(m) == 2); }
// A mailbox entry as a move word's piece field: an empty square reads as NO_PIECE.
constexpr int mailbox_piece(int entry) { return entry & NO_PIECE; }
static_assert(mailbox_piece(EMPTY_SQUARE) == NO_PIECE);
constexpr move_t make_move_word(int from, int to, int piece, int captured, int promotion)
{
    return static_cast<move_t>(from | to << 6 | piece << 12 | captured << 15 | promotion << 18);
}

int parse_fen(position_t* position, const char* fen);
void print_board(const position_t* position);
// The position as FEN text (at most 90 characters); the clocks read "0 1", since the
// record keeps neither.
void position_to_fen(const position_t* position, char* out);

int letter_to_piece(char ch);
char piece_to_letter(int colour, int type);
int letter_to_colour(char ch);
// -1 when the text does not start with a file a-h (either case) and a rank 1-8.
int parse_square(const char* text);

// 0 (no move) for text that is not two squares on the board.
move_t parse_move(const char* text, const position_t* position);
void square_to_string(int square, char* out);
void move_to_string(move_t move, char* out);

void make_move(position_t* position, move_t move, int ply);
void unmake_move(position_t* position, move_t move, int ply);
// The same without the evaluation's sums, for perft, which never evaluates: a pair
// leaves the sums as they were.
void perft_make_move(position_t* position, move_t move, int ply);
void perft_unmake_move(position_t* position, move_t move, int ply);
// The key make_move would give, without making the move.
std::uint64_t key_after_move(const position_t* position, move_t move);
void make_null_move(position_t* position, int ply);
void unmake_null_move(position_t* position, int ply);
int is_repetition(const position_t* position);
