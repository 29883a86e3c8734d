// Zobrist key table, drawn in a fixed order so that every run gets the same keys.
#include "zobrist.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

std::uint64_t* zobrist = nullptr;

std::uint64_t random64()
{
    const std::uint64_t r1 = static_cast<std::uint64_t>(std::rand());
    const std::uint64_t r2 = static_cast<std::uint64_t>(std::rand());
    const std::uint64_t r3 = static_cast<std::uint64_t>(std::rand());
    const std::uint64_t r4 = static_cast<std::uint64_t>(std::rand());
    const std::uint64_t r5 = static_cast<std::uint64_t>(std::rand());
    return r1 ^ (r2 << 15) ^ (r3 << 30) ^ (r4 << 45) ^ (r5 << 60);
}

void init_zobrist()
{
    // Keys drawn twice would change every key the tables already hold.
    assert(!zobrist);
    zobrist = static_cast<std::uint64_t*>(std::calloc(ZOBRIST_SIZE, sizeof(std::uint64_t)));
    if (!zobrist) {
        std::fprintf(stderr, "Out of memory: cannot allocate the Zobrist key table.\n");
        std::exit(1);
    }
    for (int index = 0; index < ZOBRIST_SIDE; index++) zobrist[index] = random64();
    for (int square = 0; square < 64; square++) {
        zobrist[ZOBRIST_EN_PASSANT + square] = random64();
        zobrist[ZOBRIST_CASTLING + square] = random64();
    }
    zobrist[ZOBRIST_SIDE] = random64();
}

void free_zobrist()
{
    std::free(zobrist);
    zobrist = nullptr;
}
