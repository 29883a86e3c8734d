// Material values and piece-square tables, constants below the board: make and unmake
// keep each colour's running sums of them, and the evaluation reads those sums.
#pragma once

#include <cstdint>

#include "cache.h"

extern const std::int32_t material_value[6];
// A piece's piece-square value by piece index (colour * 6 + type) and square, black's
// read mirrored; the king's is 0 (its table depends on the material, so the evaluation
// adds it).
struct placement_table_t {
    std::int32_t value[12][64];
};
extern const placement_table_t placement_table;
