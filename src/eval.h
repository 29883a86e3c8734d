// Static evaluation: material, piece-square values, doubled pawns and the king table,
// with a direct-mapped cache of results by position key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board.h"

struct eval_entry_t {
    std::uint64_t key;
    std::int32_t score;
};

constexpr int EVAL_CACHE_ENTRIES = 1 << 20;
constexpr std::size_t EVAL_CACHE_BYTES = 16777216;
constexpr int ENDGAME_MATERIAL = 1300;

extern const std::int32_t material_value[6];
extern eval_entry_t* eval_cache;

int eval_cache_probe(std::uint64_t key, int* score);
void eval_cache_store(std::uint64_t key, int score);
int evaluate_material(const position_t* position);
int evaluate(const position_t* position);
