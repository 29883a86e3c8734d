// The position record and everything that reads or changes it directly: FEN set-up,
// the board diagram, the move word and its coordinate text, make/unmake and the
// repetition test over the key history.
#pragma once

#include <cstdint>

#include "cache.h"
#include "zobrist.h"

using move_t = std::uint32_t;

// Undo stacks and per-ply search arrays hold this many plies (indexes 0..255).
constexpr int MAX_PLY = 256;
// Keys of the game and the search line on top of it; games are refused before they
// leave fewer than MAX_PLY free entries, so the search can never overrun it.
constexpr int KEY_HISTORY_SIZE = 4096;
constexpr int MAX_GAME_PLIES = KEY_HISTORY_SIZE - MAX_PLY;

constexpr const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// One castling right's squares, fixed when the FEN is read: side 0 is the a-side
// (king to the c-file, rook to the d-file), side 1 the h-side (g and f).
struct castling_path_t {
    std::int32_t rook_from;
    std::int32_t king_to;
    std::int32_t rook_to;
    // Squares between the king and its target and between the rook and its target,
    // the king and that rook themselves left out.
    bitboard_t must_be_empty;
    // The squares the king crosses, both ends included.
    bitboard_t must_be_safe;
    // The rook's part of the key change.
    std::uint64_t rook_key;
};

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
    // By colour and side; read only while `castling` holds that right's rook square.
    castling_path_t castle[2][2];
    std::uint64_t key_history[KEY_HISTORY_SIZE];
    std::int32_t history_count;
    bitboard_t undo_castling[MAX_PLY];
    bitboard_t undo_en_passant[MAX_PLY];
    std::uint64_t undo_key[MAX_PLY];
    std::int64_t undo_irreversible[MAX_PLY];
};

// Move word fields: from 0-5, to 6-11, piece 12-14, captured 15-17, promotion 18-20;
// castling sets bit 21 and names its rook's square in 22-27, the king's from and to
// being the king's own squares (which may be one square, or the rook's).
constexpr int move_from(move_t m) { return m & 63; }
constexpr int move_to(move_t m) { return (m >> 6) & 63; }
constexpr int move_piece(move_t m) { return (m >> 12) & 7; }
constexpr int move_captured(move_t m) { return (m >> 15) & 7; }
constexpr int move_promotion(move_t m) { return (m >> 18) & 7; }
constexpr move_t CASTLING_FLAG = move_t{1} << 21;
constexpr bool is_castling(move_t m) { return (m & CASTLING_FLAG) != 0; }
constexpr int castling_rook(move_t m) { return (m >> 22) & 63; }
// Castling's text names the rook's square in Chess960, and wherever the king moves less
// than two files (a king step or no move has no castling text of its own); otherwise
// the king's target.
constexpr bool castling_names_rook(int king_from, int king_to, bool chess960)
{
    return chess960 || (king_to - king_from < 2 && king_from - king_to < 2);
}
// The side of a castling move from its king's target: the g-file is the h-side.
constexpr int castling_side(move_t m) { return (move_to(m) & 7) == 6 ? 1 : 0; }
// A mailbox entry as a move word's piece field: an empty square reads as NO_PIECE.
constexpr int mailbox_piece(int entry) { return entry & NO_PIECE; }
static_assert(mailbox_piece(EMPTY_SQUARE) == NO_PIECE);
constexpr move_t make_move_word(int from, int to, int piece, int captured, int promotion)
{
    return static_cast<move_t>(from | to << 6 | piece << 12 | captured << 15 | promotion << 18);
}
// The castling move of `colour` on `side` (0 a-side, 1 h-side) as the generators list it.
inline move_t castling_move(const position_t* p, int colour, int side)
{
    const castling_path_t& path = p->castle[colour][side];
    return make_move_word(p->king_square[colour], path.king_to, KING, NO_PIECE, NO_PIECE) | CASTLING_FLAG |
           static_cast<move_t>(path.rook_from) << 22;
}

// The lenient reading: castling rights are K, Q, k and q with king and rook on their
// standard squares, and claims the board cannot back are dropped. The checked reading
// of the other programs is read_checked_fen (playable.h).
int parse_fen(position_t* position, const char* fen);
// Grants the rights of a castling field to a position set up without any, for any
// starting array (Chess960, double Fischer random): X-FEN (KQkq, the outermost rook on
// that side) or Shredder-FEN (rook files A-H, a-h) in any order, or "-". A right without
// its king and rook on the back rank refuses the field: false, with the reason.
bool set_castling_rights(position_t* position, const char* field, char* reason, int reason_size);
std::uint64_t compute_key(const position_t* position);
// A colour's back rank, where its castling rights live.
constexpr bitboard_t back_rank(int colour) { return colour == WHITE ? 0xffull : 0xffull << 56; }
void print_board(const position_t* position);
// The position as FEN text (at most 90 characters); the clocks read "0 1", since the
// record keeps neither. Castling rights are Shredder letters (HAha) when `chess960`,
// X-FEN otherwise (KQkq, a file letter for a right whose rook is not the outermost).
void position_to_fen(const position_t* position, char* out, bool chess960 = false);

int letter_to_piece(char ch);
char piece_to_letter(int colour, int type);
int letter_to_colour(char ch);
// -1 when the text does not start with a file a-h (either case) and a rank 1-8.
int parse_square(const char* text);

// 0 (no move) for text that is not two squares on the board. Castling reads as the king
// taking its own rook when `chess960`, as the king's two-file step (e1g1) otherwise.
move_t parse_move(const char* text, const position_t* position, bool chess960 = false);
void square_to_string(int square, char* out);
// Castling is written in the same two forms.
void move_to_string(move_t move, char* out, bool chess960 = false);

void make_move(position_t* position, move_t move, int ply);
void unmake_move(position_t* position, move_t move, int ply);
// The same without the evaluation's sums, for perft and the Full search, which never
// read them: a pair leaves the sums as they were.
void perft_make_move(position_t* position, move_t move, int ply);
void perft_unmake_move(position_t* position, move_t move, int ply);
void make_null_move(position_t* position, int ply);
void unmake_null_move(position_t* position, int ply);
int is_repetition(const position_t* position);

// The pawn taken en passant stands one rank behind the target, towards the side that
// passed: targets exist only on ranks 3 and 6, where that rank differs in bit 3 alone.
constexpr int en_passant_victim(int target) { return target ^ 8; }

// The key make_move would give, without making the move; inline, for the prefetches of
// perft and the search.
inline std::uint64_t key_after_move(const position_t* p, move_t move)
{
    const int from = move_from(move), to = move_to(move), piece = move_piece(move);
    const int captured = move_captured(move), promotion = move_promotion(move);
    const int us = p->side;
    const std::uint64_t* z = zobrist;
    const bitboard_t from_bit = square_bit(from), to_bit = square_bit(to);
    bitboard_t castling = p->castling;
    std::uint64_t key = p->key ^ z[ZOBRIST_SIDE] ^ z[zobrist_piece(us, piece, from)] ^
                        z[zobrist_piece(us, promotion == NO_PIECE ? piece : promotion, to)];
    // Castling adds the rook's move; as a king move it ends the rights below.
    if (is_castling(move)) [[unlikely]]
        key ^= p->castle[us][castling_side(move)].rook_key;
    // Rights live on their rooks' squares: taking or moving that rook ends one, a king
    // move both of its colour.
    if (captured != NO_PIECE) {
        if (castling & to_bit) {
            castling ^= to_bit;
            key ^= z[ZOBRIST_CASTLING + to];
        }
        const int captured_square = piece == PAWN && (p->en_passant & to_bit) ? en_passant_victim(to) : to;
        key ^= z[zobrist_piece(us ^ 1, captured, captured_square)];
    }
    if (p->en_passant) key ^= z[ZOBRIST_EN_PASSANT + forward_scan(p->en_passant)];
    if (piece == ROOK) {
        if (castling & from_bit) key ^= z[ZOBRIST_CASTLING + from];
    } else if (piece == KING) {
        for (bitboard_t removed = castling & back_rank(us); removed; removed &= removed - 1)
            key ^= z[ZOBRIST_CASTLING + forward_scan(removed)];
    } else if (piece == PAWN && (from ^ to) == 16) {
        key ^= z[ZOBRIST_EN_PASSANT + (from + to) / 2];
    }
    return key;
}
