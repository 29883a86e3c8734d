// Zobrist keys and the transposition table. The table is one direct-mapped array of
// entries sized to a power of two; search results and perft counts share it.
#pragma once

#include <cstdint>

#include "board.h"

constexpr int ZOBRIST_SIZE = 9089;
constexpr int ZOBRIST_SIDE = 768;
constexpr int ZOBRIST_EN_PASSANT = 769;
constexpr int ZOBRIST_CASTLING = 833;
constexpr int ZOBRIST_CASTLE_ROOK = 897;

constexpr int BOUND_PERFT = 0;
constexpr int BOUND_EXACT = 1;
constexpr int BOUND_UPPER = 2;
constexpr int BOUND_LOWER = 4;

struct hash_entry_t {
    std::uint64_t key;
    std::int64_t value;
    std::int32_t depth;
    std::int32_t bound;
    move_t move;
};

extern std::uint64_t* zobrist;
extern hash_entry_t* hash_table;
extern std::uint32_t hash_mask;

constexpr int zobrist_piece(int colour, int type, int square) { return (colour * 6 + type) * 64 + square; }

std::uint64_t random64();
void init_hash();
std::uint64_t compute_key(const position_t* position);

void resize_hash_table(std::int64_t megabytes);
void clear_hash_tables();
void free_hash_tables();
int hash_probe(std::uint64_t key, int depth, int alpha, int beta, int* score_out);
void hash_store(std::uint64_t key, std::int64_t value, int depth, int bound, move_t move);
move_t hash_best_move(std::uint64_t key);
hash_entry_t* perft_slot(std::uint64_t key);
