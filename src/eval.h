// Static evaluation: material, piece-square values, doubled pawns and the king table,
// with a direct-mapped cache of results by position key.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "board.h"
#include "memory.h"
#include "psqt.h"

// Shared by the search threads without locks, as the transposition table is: `key` holds
// the position's key XOR the score, read and written as relaxed atomics.
// As in the transposition table, an entry of an older `generation` reads as a zeroed one.
struct eval_entry_t {
    std::atomic<std::uint64_t> key;
    std::atomic<std::int32_t> score;
    std::atomic<std::uint32_t> generation;
};

constexpr int EVAL_CACHE_ENTRIES = 1 << 20;
constexpr std::size_t EVAL_CACHE_BYTES = EVAL_CACHE_ENTRIES * sizeof(eval_entry_t);
static_assert(EVAL_CACHE_BYTES == 16777216, "the cache is sized by its entry count and a 16-byte entry");
// A helper thread's own cache, small enough to stay in its core's cache: with eight
// threads, helpers sharing the process's cache ran about a tenth slower, waiting on
// memory. Helpers' counts are no figure, so their hit rate may differ.
constexpr int HELPER_EVAL_CACHE_ENTRIES = 1 << 14;
constexpr int ENDGAME_MATERIAL = 1300;

// A direct-mapped cache of a power of two entries.
struct eval_cache_t {
    eval_entry_t* entries;
    std::uint32_t mask;
    table_memory_t memory;
};

// The cache this thread probes: the process's, unless the thread is a search helper.
// Constant-initialised, as the thread record is, so that it is read straight through
// the thread pointer.
extern thread_local constinit eval_cache_t* thread_eval_cache;

// The process's cache lives for the whole process: made once (a failed allocation ends
// the process with a message), emptied on request, released at exit with the helpers'.
void init_eval_cache();
void clear_eval_cache();
void free_eval_cache();
// A search helper switches to a cache of its own, kept for its index across searches
// and thread pools; it stays on the process's when that cannot be had.
void use_helper_eval_cache(int index);

// This thread's cache: 1 with the score on a hit, 0 on a miss.
int eval_cache_probe(std::uint64_t key, int* score);
void eval_cache_store(std::uint64_t key, int score);
// Both read the cache first and count its hit or miss into `counts` when given.
int evaluate_material(const position_t* position, probe_counts_t* counts = nullptr);
int evaluate(const position_t* position, probe_counts_t* counts = nullptr);
