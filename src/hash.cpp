// The transposition table.
#include "hash.h"

#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval.h"
#include "memory.h"

hash_entry_t* hash_table = nullptr;
std::uint32_t hash_mask = 0;
// One bit a slot, set once the search stores an entry of the current generation there. A
// young table is mostly empty, and this map, small enough to stay in cache, answers the
// search's probes of an empty slot without waiting for the slot to come from memory.
static std::atomic<std::uint64_t>* hash_occupied = nullptr;

static table_memory_t table_memory = {nullptr, nullptr, 0};
static table_memory_t occupied_memory = {nullptr, nullptr, 0};
// Whether the search reads and keeps the map: every entry of this generation has its bit.
// Perft's entries have none, and a table past MAP_RETIRE_PERMILLE full has so many bits set
// that the map only delays the slot's read (and with threads, each bit set sends its line
// away from every other core); either ends the map's use until the table is cleared. A
// thread that has not yet seen it fall reads an entry stored since as a miss, as it would
// one overwritten by another thread.
static std::atomic<bool> map_in_use = true;
static constexpr std::uint32_t MAP_RETIRE_PERMILLE = 500;
// Bits a thread sets between two looks at how full the map is.
static constexpr std::uint32_t MAP_LOOK_EVERY = 4096;
static thread_local std::uint32_t bits_until_look = MAP_LOOK_EVERY;

static std::uint64_t occupied_bytes() { return ((static_cast<std::uint64_t>(hash_mask) >> 6) + 1) * sizeof(std::uint64_t); }
// Changes only while no search runs (the search's threads start after it is set).
static std::uint32_t table_generation = 0;

static void release_table()
{
    release_table_memory(&table_memory);
    release_table_memory(&occupied_memory);
    hash_table = nullptr;
    hash_mask = 0;
    hash_occupied = nullptr;
    map_in_use.store(true, std::memory_order_relaxed);
}

bool hash_map_in_use() { return map_in_use.load(std::memory_order_relaxed); }

void prefetch_table_slot(std::uint64_t key)
{
    if (const std::uint32_t mask = hash_mask) {
        const std::uint32_t index = static_cast<std::uint32_t>(key) & mask;
        if (map_in_use.load(std::memory_order_relaxed)) __builtin_prefetch(&hash_occupied[index >> 6]);
        __builtin_prefetch(&hash_table[index]);
    }
}

void resize_hash_table(std::int64_t megabytes, bool fault_in)
{
    release_table();
    // Sizes are computed in 64 bits so that 4096 MB and more keep the power-of-two rule.
    const std::uint64_t bytes = megabytes > 0 ? static_cast<std::uint64_t>(megabytes) * 1048576u : 0;
    const std::uint64_t fitting = bytes / sizeof(hash_entry_t);
    std::uint64_t entries = fitting ? std::bit_floor(fitting) : 1;
    // The mask is 32 bits wide: more entries than it can address would never be used.
    if (entries > (std::uint64_t{1} << 32)) entries = std::uint64_t{1} << 32;
    table_memory = allocate_table_memory(entries * sizeof(hash_entry_t), fault_in);
    hash_table = static_cast<hash_entry_t*>(table_memory.table);
    if (hash_table) {
        occupied_memory = allocate_table_memory((entries + 63) / 64 * sizeof(std::uint64_t), fault_in);
        if (occupied_memory.table) {
            hash_occupied = static_cast<std::atomic<std::uint64_t>*>(occupied_memory.table);
            hash_mask = static_cast<std::uint32_t>(entries - 1);
        } else {
            release_table();
        }
    }
    // The new table is zero already; only the evaluation cache still holds old results.
    clear_eval_cache();
}

// A new generation empties the table without touching it; only when the count wraps
// round are the old entries zeroed for real.
void clear_hash_tables()
{
    if (++table_generation == 0 && hash_table)
        std::memset(static_cast<void*>(hash_table), 0, (static_cast<std::uint64_t>(hash_mask) + 1) * sizeof(hash_entry_t));
    if (hash_occupied) std::memset(static_cast<void*>(hash_occupied), 0, occupied_bytes());
    map_in_use.store(true, std::memory_order_relaxed);
    clear_eval_cache();
}

std::uint32_t hash_generation() { return table_generation; }

void free_hash_tables()
{
    release_table();
}

static inline hash_entry_t* slot_of(std::uint64_t key) { return &hash_table[static_cast<std::uint32_t>(key) & hash_mask]; }

// What the key word is XORed with: the value and the other fields times an odd constant,
// a one-to-one scramble. With a plain XOR of all four, fields torn from two writers
// could cancel each other out. A move word takes bits 0-27 (castling's rook square
// included), the bound 28-31, the depth the upper half.
static inline std::uint64_t entry_check(std::int64_t value, std::int32_t depth, std::int32_t bound, move_t move)
{
    const std::uint64_t fields = static_cast<std::uint64_t>(static_cast<std::uint32_t>(depth)) << 32 | static_cast<std::uint64_t>(bound & 0xf) << 28 | move;
    return static_cast<std::uint64_t>(value) ^ fields * 0x9e3779b97f4a7c15ull;
}

table_entry_t read_entry(const hash_entry_t* slot)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    if (slot->generation.load(relaxed) != table_generation) return table_entry_t{0, 0, 0, 0, 0};
    table_entry_t e{slot->key.load(relaxed), slot->value.load(relaxed), slot->depth.load(relaxed), slot->bound.load(relaxed),
                    slot->move.load(relaxed)};
    e.key ^= entry_check(e.value, e.depth, e.bound, e.move);
    return e;
}

// The search's probes: a slot whose bit is clear reads as empty without being touched. A
// set bit means an entry of this generation (the bits are cleared with each one), so the
// answers are read_entry's.
static inline table_entry_t read_probed_entry(const hash_entry_t* slot)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    if (map_in_use.load(relaxed)) {
        const std::uint64_t index = static_cast<std::uint64_t>(slot - hash_table);
        if (!(hash_occupied[index >> 6].load(relaxed) >> (index & 63) & 1)) return table_entry_t{0, 0, 0, 0, 0};
    }
    return read_entry(slot);
}

static inline void write_entry(hash_entry_t* slot, std::uint64_t key, std::int64_t value, std::int32_t depth, std::int32_t bound, move_t move)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    slot->key.store(key ^ entry_check(value, depth, bound, move), relaxed);
    slot->value.store(value, relaxed);
    slot->depth.store(depth, relaxed);
    slot->bound.store(bound, relaxed);
    slot->move.store(move, relaxed);
    slot->generation.store(table_generation, relaxed);
}

static inline void mark_occupied(const hash_entry_t* slot)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    // A plain load and store, not a locked or: that would wait for the slot's own write
    // to reach memory. Threads setting bits of one word at once may lose one; until its
    // slot is stored again it reads as empty, a miss, as when another thread has
    // overwritten it, and so does a slot read before its bit is set.
    const std::uint64_t index = static_cast<std::uint64_t>(slot - hash_table);
    const std::uint64_t bit = std::uint64_t{1} << (index & 63);
    std::atomic<std::uint64_t>& word = hash_occupied[index >> 6];
    const std::uint64_t held = word.load(relaxed);
    if (held & bit) return;
    word.store(held | bit, relaxed);
    if (--bits_until_look == 0) {
        bits_until_look = MAP_LOOK_EVERY;
        // The first 1024 slots stand for the table, as for hashfull.
        const std::uint32_t words = hash_mask >= 1023 ? 16 : 1;
        int set = 0;
        for (std::uint32_t w = 0; w < words; w++) set += std::popcount(hash_occupied[w].load(relaxed));
        if (static_cast<std::uint32_t>(set) * 1000 > MAP_RETIRE_PERMILLE * 64 * words) map_in_use.store(false, relaxed);
    }
}

int hash_probe(std::uint64_t key, int depth, int alpha, int beta, int* score_out, int ply, probe_counts_t* counts)
{
    if (hash_mask == 0) {
        if (counts) counts->misses++;
        return 0;
    }
    const table_entry_t slot = read_probed_entry(slot_of(key));
    if (slot.key != key || slot.depth < depth) {
        if (counts) counts->misses++;
        return 0;
    }
    if (counts) counts->hits++;
    const std::int64_t value = score_from_table(slot.value, ply);
    switch (slot.bound) {
    case BOUND_EXACT:
        *score_out = static_cast<int>(value);
        return BOUND_EXACT;
    case BOUND_UPPER:
        if (value <= alpha) {
            *score_out = alpha;
            return BOUND_UPPER;
        }
        return 0;
    case BOUND_LOWER:
        if (value >= beta) {
            *score_out = beta;
            return BOUND_LOWER;
        }
        return 0;
    default:
        return 0;
    }
}

void hash_store(std::uint64_t key, std::int64_t value, int depth, int bound, move_t move)
{
    if (hash_mask == 0) return;
    hash_entry_t* slot = slot_of(key);
    const table_entry_t held = read_probed_entry(slot);
    if (held.key == key && held.depth > depth) return;
    write_entry(slot, key, value, depth, bound, move);
    if (map_in_use.load(std::memory_order_relaxed)) mark_occupied(slot);
}

// Perft stores a count at nearly every node of a table that fills up: the map's bit would
// cost a read of the map at each. Its entries go unmapped instead, and until the table is
// cleared the search's probes read every slot.
void perft_store(std::uint64_t key, std::uint64_t count, int depth)
{
    if (hash_mask == 0) return;
    hash_entry_t* slot = slot_of(key);
    const table_entry_t held = read_entry(slot);
    if (held.key == key && held.depth > depth) return;
    write_entry(slot, key, static_cast<std::int64_t>(count), depth, BOUND_PERFT, 0);
    if (map_in_use.load(std::memory_order_relaxed)) map_in_use.store(false, std::memory_order_relaxed);
}

bool hash_read(std::uint64_t key, table_entry_t* entry)
{
    if (hash_mask == 0) return false;
    *entry = read_probed_entry(slot_of(key));
    return entry->key == key;
}

move_t hash_best_move(std::uint64_t key)
{
    if (hash_mask == 0) return 0;
    const table_entry_t slot = read_probed_entry(slot_of(key));
    return slot.key == key ? slot.move : 0;
}

int perft_lookup(std::uint64_t key, int depth, std::uint64_t* count)
{
    if (hash_mask == 0) return -1;
    const table_entry_t slot = read_entry(slot_of(key));
    // Search results share the table: only a count may be read as one.
    if (slot.key != key || slot.depth != depth || slot.bound != BOUND_PERFT) return 0;
    *count = static_cast<std::uint64_t>(slot.value);
    return 1;
}

int hash_permille()
{
    if (hash_mask == 0) return 0;
    const std::uint32_t sample = hash_mask + 1 < 1000 ? hash_mask + 1 : 1000;
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < sample; i++) used += read_entry(&hash_table[i]).key != 0;
    return static_cast<int>(used * 1000 / sample);
}

hash_entry_t* perft_slot(std::uint64_t key)
{
    return hash_mask == 0 ? nullptr : slot_of(key);
}
