// Static evaluation: material, piece-square values, doubled pawns and the king table,
// with a direct-mapped cache of results by position key.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "board.h"
#include "memory.h"
#include "psqt.h"

// One word a slot, read and written as a relaxed atomic, so that no reader sees half of
// another thread's entry: the key above the 20 bits that index the process's cache, and
// the score plus 2^19 in the low 20 bits (an evaluation never reaches 2^19 either way).
// A zero word is a slot never written. A helper's smaller cache is indexed by fewer bits,
// so it tells keys apart by 58 of their 64 bits.
struct eval_entry_t {
    std::atomic<std::uint64_t> word;
};

constexpr int EVAL_CACHE_ENTRIES = 1 << 20;
constexpr std::size_t EVAL_CACHE_BYTES = EVAL_CACHE_ENTRIES * sizeof(eval_entry_t);
static_assert(EVAL_CACHE_BYTES == 8388608, "half the memory of a key and a score side by side: more of it stays in cache");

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


// The process's cache lives for the whole process: made once (a failed allocation ends
// the process with a message), emptied on request, released at exit with the helpers'.
void init_eval_cache();
void clear_eval_cache();
void free_eval_cache();
// A search helper switches to a cache of its own, kept for its index across searches
// and thread pools; it stays on the process's when that cannot be had.
void use_helper_eval_cache(int index);

// Asks for a key's slot of this thread's cache ahead of its probe.
void prefetch_eval_slot(std::uint64_t key);
// This thread's cache: 1 with the score on a hit, 0 on a miss.
int eval_cache_probe(std::uint64_t key, int* score);
void eval_cache_store(std::uint64_t key, int score);
// Both read the cache first and count its hit or miss into `counts` when given.
int evaluate_material(const position_t* position, probe_counts_t* counts = nullptr);
int evaluate(const position_t* position, probe_counts_t* counts = nullptr);
// The search's evaluate: the cache's probe, count and store are done a few evaluations
// later, in the same order, so that they find the slot arrived. `counts` must live until
// settle_eval_cache, which the search calls as it ends and every other use of this
// thread's cache calls first.
int evaluate_deferred(const position_t* position, probe_counts_t* counts);
void settle_eval_cache();
