// The transposition table. It is one direct-mapped array of
// entries sized to a power of two; search results and perft counts share it.
#pragma once

#include <atomic>
#include <cstdint>

#include "board.h"
#include "memory.h"
#include "zobrist.h"


// Scores are centipawns; a side mated at ply p scores p - MATE_SCORE, and any score
// beyond the threshold is a mate.
constexpr int MATE_SCORE = 66666666;
constexpr int MATE_THRESHOLD = 66666409;

// Mate scores count plies from the root of the search. The table keeps them counted from
// the node that stores them, so that an entry reads right at whatever ply it is found.
constexpr bool is_mate_score(std::int64_t score) { return (score > MATE_THRESHOLD && score <= MATE_SCORE) || (score < -MATE_THRESHOLD && score >= -MATE_SCORE); }
constexpr std::int64_t score_to_table(std::int64_t score, int ply) { return is_mate_score(score) ? (score > 0 ? score + ply : score - ply) : score; }
constexpr std::int64_t score_from_table(std::int64_t value, int ply)
{
    return is_mate_score(value) ? (value > 0 ? value - ply : value + ply) : value;
}

// What an entry's value means; the search's bounds are single bits.
enum bound_t : std::int32_t { BOUND_PERFT = 0, BOUND_EXACT = 1, BOUND_UPPER = 2, BOUND_LOWER = 4 };

// Threads share the table without locks: every field is read and written as a relaxed
// atomic, and `key` holds the position's key XOR a check of the other fields, so that an
// entry torn between two writers fails the key compare instead of mixing their data. A
// zeroed slot reads as key 0 with everything 0.
// `generation` says which clearing of the table the entry belongs to: clearing starts a
// new generation, and an entry of an older one reads as a zeroed slot.
struct hash_entry_t {
    std::atomic<std::uint64_t> key;
    std::atomic<std::int64_t> value;
    std::atomic<std::int32_t> depth;
    std::atomic<std::int32_t> bound;
    std::atomic<move_t> move;
    std::atomic<std::uint32_t> generation;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(sizeof(hash_entry_t) == 32, "the generation lives in the entry's spare bytes");

// One consistent reading of a slot.
struct table_entry_t {
    std::uint64_t key;
    std::int64_t value;
    std::int32_t depth;
    std::int32_t bound;
    move_t move;
};
table_entry_t read_entry(const hash_entry_t* slot);

extern hash_entry_t* hash_table;
extern std::uint32_t hash_mask;

// Asks for a key's slot, and its bit of the occupancy map while the search reads it, ahead
// of the search's probe. (Perft asks for its children's slots only: twice the prefetches
// at once overflow what the core can have in flight and it slows to a third.)
void prefetch_table_slot(std::uint64_t key);
// Whether the search still reads the occupancy map (see hash.cpp).
bool hash_map_in_use();

// `fault_in` as for allocate_table_memory.
void resize_hash_table(std::int64_t megabytes, bool fault_in = true);
void clear_hash_tables();
// Which clearing of the table this is: it changes with every clear (a new game, Clear
// Hash, each benchmark position). Read between searches.
std::uint32_t hash_generation();
void free_hash_tables();
// `ply` is the searching node's distance from the root, for mate scores; the probe counts
// a hit (the key with depth enough) or a miss into `counts` when given.
int hash_probe(std::uint64_t key, int depth, int alpha, int beta, int* score_out, int ply = 0, probe_counts_t* counts = nullptr);
void hash_store(std::uint64_t key, std::int64_t value, int depth, int bound, move_t move);
// The entry the table holds for `key` as it was stored (its value still counted from the
// node that stored it); false when the slot holds another position or none.
bool hash_read(std::uint64_t key, table_entry_t* entry);
// A perft count, stored as hash_store would with BOUND_PERFT and no move.
void perft_store(std::uint64_t key, std::uint64_t count, int depth);
move_t hash_best_move(std::uint64_t key);
// How full the table is, in per mille, from its first thousand slots.
int hash_permille();
hash_entry_t* perft_slot(std::uint64_t key);
// The perft count stored for (key, depth): 1 with the count, 0 when the slot holds
// something else (a search result among them), -1 when there is no table.
int perft_lookup(std::uint64_t key, int depth, std::uint64_t* count);
