// The Zobrist keys: one random key per piece on a square, the side to move, each en
// passant target and each castling right (by its rook's square). Below the board, which
// keeps its key with every change.
#pragma once

#include <cstdint>

#include "cache.h"

// Layout: a block of 64 square keys per piece index, the side key, 64 en passant keys
// and 64 castling keys by rook square.
constexpr int ZOBRIST_SIDE = 2 * PIECE_TYPES * 64;
constexpr int ZOBRIST_EN_PASSANT = ZOBRIST_SIDE + 1;
constexpr int ZOBRIST_CASTLING = ZOBRIST_EN_PASSANT + 64;
constexpr int ZOBRIST_SIZE = ZOBRIST_CASTLING + 64;
static_assert(ZOBRIST_SIDE == 768 && ZOBRIST_SIZE == 897);

extern std::uint64_t* zobrist;

constexpr int zobrist_piece(int colour, int type, int square) { return piece_index(colour, type) * 64 + square; }

std::uint64_t random64();
// Draws the keys from rand(), which the caller has seeded; made once (a failed
// allocation ends the process with a message), released at exit.
void init_zobrist();
void free_zobrist();
