// The transposition table: its size, slot, replacement and bound rules, torn entries, the
// occupancy map, and perft's counts beside the search's entries.
#include <gtest/gtest.h>

#include "board_checks.h"
#include "hash.h"

namespace {

// Each test starts with an empty 1 MB table and zeroed counters, and ends by resizing the table to
// 0 so that nothing carries over. The tests write through hash_store or perft_store, then read the
// same slot back by several routes: the search's probe, the best move lookup, the perft lookup and
// the raw slot. The globals hash_mask and hash_table tie these together, since a key's low bits
// under the mask choose its slot. The probe helper adds to the shared counts, so expected hits and
// misses are totals since the last SetUp.
class Table : public ::testing::Test {
protected:
    void SetUp() override
    {
        resize_hash_table(1);
        counts = {};
    }
    static inline probe_counts_t counts{};
    void TearDown() override { resize_hash_table(0); }

    static int probe(std::uint64_t key, int depth, int alpha, int beta, int* score)
    {
        *score = -12345;
        return hash_probe(key, depth, alpha, beta, score, 0, &counts);
    }
};

TEST_F(Table, SizeIsTheLargestPowerOfTwoThatFits)
{
    // Any entry size from 17 to 32 bytes gives the same masks for the sizes below: 1 MB holds
    // 61680 entries of 17 bytes or 32768 of 32, and both round down to 32768 slots, mask 32767.
    ASSERT_LE(sizeof(hash_entry_t), 32u);
    ASSERT_GE(sizeof(hash_entry_t), 17u);
    const struct {
        std::int64_t megabytes;
        std::uint32_t mask;
    } cases[] = {
        {1, 32767},
        {256, 8388607},
        {0, 0},
        {-1, 0},
        {-100000, 0},
    };
    for (const auto& c : cases) {
        resize_hash_table(c.megabytes);
        EXPECT_EQ(hash_mask, c.mask) << c.megabytes << " MB";
    }
    // These sizes are not powers of two, so the result depends on the exact entry size. With 32
    // bytes, 100 MB holds 3276800 entries, which rounds down to 2097152; with 24 bytes it would be
    // 4194304.
    if (sizeof(hash_entry_t) == 32) {
        resize_hash_table(100);
        EXPECT_EQ(hash_mask, 2097151u);
        resize_hash_table(3);
        EXPECT_EQ(hash_mask, 65535u);
    }
}

TEST_F(Table, ResizeAndClearEmptyTheTable)
{
    hash_store(99, 5, 3, BOUND_EXACT, 77);
    resize_hash_table(1);
    EXPECT_EQ(hash_best_move(99), 0u);
    hash_store(99, 5, 3, BOUND_EXACT, 77);
    clear_hash_tables();
    EXPECT_EQ(hash_best_move(99), 0u);
    // The mask is the slot count less one, so the bound is inclusive.
    for (std::uint32_t i = 0; i <= hash_mask; i++) {
        const table_entry_t e = read_entry(&hash_table[i]);
        ASSERT_EQ(e.key | static_cast<std::uint64_t>(e.value) | static_cast<std::uint64_t>(e.depth) | static_cast<std::uint64_t>(e.bound) | e.move, 0u)
            << "slot " << i << " reads as a zeroed one";
    }
    // Starting from 1 proves that the lookup wrote the 0 expected below.
    std::uint64_t count = 1;
    EXPECT_EQ(perft_lookup(0, 0, &count), 1) << "as a zeroed slot, it matches key 0 at depth 0";
    EXPECT_EQ(count, 0u);
}

// A slot reads its entry only while its bit in the occupancy map is set: each store must
// set its own slot's bit, whatever word and place in the word the bit has, and no other.
TEST_F(Table, StoredSlotsAndOnlyThoseReadBackAcrossTheMap)
{
    resize_hash_table(1);
    // Neighbours such as 63 and 64 or 127 and 128 lie on either side of a multiple of 64, and the
    // list also takes in both ends of the table.
    const std::uint32_t slots[] = {0, 1, 62, 63, 64, 65, 127, 128, 4097, hash_mask - 1, hash_mask};
    for (int pass = 0; pass < 2; pass++) {
        // The shift binds before the OR, so slot 63 gets key 64 << 40 | 63 and move 64. The high
        // part keeps the key nonzero even for slot 0, and the move is nonzero because 0 is what a
        // miss returns.
        for (std::uint32_t slot : slots) hash_store((std::uint64_t{slot} + 1) << 40 | slot, 5, 3, BOUND_EXACT, slot + 1);
        std::uint32_t readable = 0;
        // Counting over the whole table catches a store that makes some other slot readable, which
        // checking the listed slots alone would not.
        for (std::uint32_t i = 0; i <= hash_mask; i++) readable += read_entry(&hash_table[i]).key != 0;
        EXPECT_EQ(readable, std::size(slots)) << "pass " << pass;
        for (std::uint32_t slot : slots) EXPECT_EQ(hash_best_move((std::uint64_t{slot} + 1) << 40 | slot), slot + 1) << slot;
        // A cleared table reads empty, and stores after it read back again.
        clear_hash_tables();
        for (std::uint32_t slot : slots) EXPECT_EQ(hash_best_move((std::uint64_t{slot} + 1) << 40 | slot), 0u) << slot;
    }
}

// Past half full the search stops reading and setting the map; stores made after that
// must read back all the same, and a clear brings the map back.
TEST_F(Table, StoresReadBackAfterTheMapIsRetired)
{
    resize_hash_table(1);
    const auto key_of = [](std::uint32_t slot) { return (std::uint64_t{slot} + 1) << 40 | slot; };
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_TRUE(hash_map_in_use()) << "pass " << pass;
        // One store per slot fills the table completely, so the map goes out of use partway
        // through and entries from before and after that point are both checked below.
        for (std::uint32_t slot = 0; slot <= hash_mask; slot++) hash_store(key_of(slot), 5, 3, BOUND_EXACT, slot + 1);
        EXPECT_FALSE(hash_map_in_use()) << "pass " << pass;
        std::uint32_t found = 0;
        for (std::uint32_t slot = 0; slot <= hash_mask; slot++) found += hash_best_move(key_of(slot)) == slot + 1;
        EXPECT_EQ(found, hash_mask + 1) << "pass " << pass;
        clear_hash_tables();
        EXPECT_EQ(hash_best_move(key_of(hash_mask)), 0u);
    }
}

TEST_F(Table, MaskZeroMeansNoTable)
{
    resize_hash_table(0);
    int score;
    hash_store(42, 7, 9, BOUND_EXACT, 123);
    EXPECT_EQ(probe(42, 0, -100, 100, &score), 0);
    // Key 0 must miss here, although it matches a zeroed slot when a table exists.
    EXPECT_EQ(probe(0, 0, -100, 100, &score), 0);
    EXPECT_EQ(counts.misses, 2);
    EXPECT_EQ(counts.hits, 0);
    EXPECT_EQ(hash_best_move(42), 0u);
    EXPECT_EQ(perft_slot(42), nullptr);
}

TEST_F(Table, ProbeByBound)
{
    // Every row is stored at depth 4, and the depth in the row is the one probed with. A bound
    // that cuts off returns the window's edge, not the stored value: an upper bound of -80 with
    // alpha -50 scores -50. A hit only means that key and depth sufficed, so a row can count a hit
    // and still return 0.
    const struct {
        const char* name;
        int bound;
        std::int64_t value;
        int depth;
        int alpha, beta;
        int result;
        int score;  // -12345: left alone
        int hits, misses;
    } cases[] = {
        {"exact inside", BOUND_EXACT, 30, 4, -50, 50, BOUND_EXACT, 30, 1, 0},
        {"exact outside the window", BOUND_EXACT, 900, 4, -50, 50, BOUND_EXACT, 900, 1, 0},
        {"exact at greater depth", BOUND_EXACT, 30, 2, -50, 50, BOUND_EXACT, 30, 1, 0},
        {"too shallow", BOUND_EXACT, 30, 5, -50, 50, 0, -12345, 0, 1},
        {"upper at alpha", BOUND_UPPER, -50, 4, -50, 50, BOUND_UPPER, -50, 1, 0},
        {"upper below alpha", BOUND_UPPER, -80, 4, -50, 50, BOUND_UPPER, -50, 1, 0},
        {"upper above alpha", BOUND_UPPER, -20, 3, -50, 50, 0, -12345, 1, 0},
        {"lower at beta", BOUND_LOWER, 50, 4, -50, 50, BOUND_LOWER, 50, 1, 0},
        {"lower above beta", BOUND_LOWER, 70, 4, -50, 50, BOUND_LOWER, 50, 1, 0},
        {"lower below beta", BOUND_LOWER, 10, 4, -50, 50, 0, -12345, 1, 0},
        {"perft count", BOUND_PERFT, 10, 4, -50, 50, 0, -12345, 1, 0},
    };
    for (const auto& c : cases) {
        // Rows share one key, so each needs an empty table and fresh counters.
        SetUp();
        hash_store(0x1234567800000042ull, c.value, 4, c.bound, 5);
        int score;
        EXPECT_EQ(probe(0x1234567800000042ull, c.depth, c.alpha, c.beta, &score), c.result) << c.name;
        EXPECT_EQ(score, c.score) << c.name;
        EXPECT_EQ(counts.hits, c.hits) << c.name;
        EXPECT_EQ(counts.misses, c.misses) << c.name;
    }
}

TEST_F(Table, SlotIsTheLowKeyBitsAndKeysMustMatch)
{
    const std::uint64_t key = 0xabcdef0000000007ull;
    hash_store(key, 11, 2, BOUND_EXACT, 99);
    EXPECT_EQ(perft_slot(key), &hash_table[7]);
    EXPECT_EQ(perft_slot(key ^ (std::uint64_t{1} << 40)), &hash_table[7]) << "high bits do not choose the slot";
    EXPECT_EQ(hash_best_move(key), 99u);
    EXPECT_EQ(hash_best_move(key ^ (std::uint64_t{1} << 40)), 0u);
    int score;
    EXPECT_EQ(probe(key ^ (std::uint64_t{1} << 40), 0, -100, 100, &score), 0);
    EXPECT_EQ(counts.misses, 1);
}

TEST_F(Table, Replacement)
{
    // The keys differ only in bit 16, while the mask 32767 keeps bits 0 to 14, so both land in
    // slot 0x500.
    const std::uint64_t key = 0x500, other = 0x10500;  // same slot
    hash_store(key, 1, 5, BOUND_EXACT, 10);
    hash_store(key, 2, 3, BOUND_EXACT, 20);
    EXPECT_EQ(perft_slot(key)->value, 1) << "a shallower result of the same position does not replace";
    hash_store(key, 3, 5, BOUND_LOWER, 30);
    EXPECT_EQ(perft_slot(key)->value, 3) << "equal depth replaces";
    EXPECT_EQ(perft_slot(key)->bound, BOUND_LOWER);
    EXPECT_EQ(hash_best_move(key), 30u);
    // The deeper result carries no move, and the earlier move 30 is not kept for it.
    hash_store(key, 4, 6, BOUND_UPPER, 0);
    EXPECT_EQ(perft_slot(key)->depth, 6);
    EXPECT_EQ(hash_best_move(key), 0u);
    hash_store(other, 5, 0, BOUND_EXACT, 50);
    EXPECT_EQ(read_entry(perft_slot(key)).key, other) << "another position always replaces";
    EXPECT_EQ(hash_best_move(other), 50u);
    EXPECT_EQ(hash_best_move(key), 0u);
}

// Threads write slots without locks; a slot holding one writer's key and another's data
// must read as a miss, never as that key with the wrong score or move.
TEST_F(Table, TornEntryReadsAsAMiss)
{
    const std::uint64_t key = 0x1234500;
    hash_store(key, 77, 9, BOUND_EXACT, 123);
    int score = 0;
    ASSERT_EQ(probe(key, 9, -100, 100, &score), BOUND_EXACT);
    ASSERT_EQ(score, 77);
    const struct {
        const char* field;
        void (*tear)(hash_entry_t*);
    } tears[] = {
        {"value", [](hash_entry_t* e) { e->value.store(-5); }},
        {"depth", [](hash_entry_t* e) { e->depth.store(20); }},
        {"bound", [](hash_entry_t* e) { e->bound.store(BOUND_LOWER); }},
        {"move", [](hash_entry_t* e) { e->move.store(456); }},
        // Two fields of another writer whose differences would cancel in a plain XOR.
        {"value and move", [](hash_entry_t* e) { e->value.store(77 ^ 64); e->move.store(123 ^ 64); }},
        {"value and depth", [](hash_entry_t* e) { e->value.store(77 ^ (std::int64_t{1} << 32)); e->depth.store(9 ^ 1); }},
    };
    for (const auto& t : tears) {
        hash_store(0, 0, 0, 0, 0);
        // The row before left this slot torn, so the whole entry is written again first.
        hash_store(key, 77, 9, BOUND_EXACT, 123);
        t.tear(perft_slot(key));
        // Probing at depth 0 rules out a miss for lack of depth, even where the tear lowers the
        // depth from 9 to 8.
        EXPECT_EQ(probe(key, 0, -100, 100, &score), 0) << t.field;
        EXPECT_EQ(hash_best_move(key), 0u) << t.field;
        std::uint64_t count = 0;
        EXPECT_EQ(perft_lookup(key, 9, &count), 0) << t.field;
    }
}

TEST_F(Table, NeverWrittenSlotMatchesKeyZeroWithoutCutoff)
{
    int score;
    EXPECT_EQ(probe(0, 0, -100, 100, &score), 0);
    // A zeroed slot has key 0 and depth 0, which is enough for a hit, but its zero bound settles
    // nothing.
    EXPECT_EQ(counts.hits, 1);
    EXPECT_EQ(hash_best_move(0), 0u);
}

TEST_F(Table, PerftCountsStayWhole)
{
    // None of these fits a signed 32-bit integer; cut to 32 bits, the second would read as 5. Each
    // store replaces the last because the depth is equal.
    for (std::int64_t value : {std::int64_t{1} << 31, (std::int64_t{1} << 32) + 5, std::int64_t{3195901860}, INT64_MAX}) {
        hash_store(0x77, value, 6, BOUND_PERFT, 0);
        EXPECT_EQ(perft_slot(0x77)->value, value);
    }
}

} // namespace

// Perft's counts go in without their bits in the occupancy map; the search's probes must
// still find them (as entries that settle nothing), until a clear makes the map whole.
TEST_F(Table, PerftCountsStayVisibleToTheSearch)
{
    perft_store(0x1234, 197281, 4);
    std::uint64_t count = 0;
    EXPECT_EQ(perft_lookup(0x1234, 4, &count), 1);
    EXPECT_EQ(count, 197281u);
    int score;
    // The count was stored at depth 4, so a probe at depth 3 finds it deep enough.
    EXPECT_EQ(probe(0x1234, 3, -100, 100, &score), 0);
    EXPECT_EQ(counts.hits, 1u) << "a key match with depth enough counts as a hit";
    hash_store(0x5678, 7, 2, BOUND_EXACT, 33);
    EXPECT_EQ(hash_best_move(0x5678), 33u);
    clear_hash_tables();
    EXPECT_EQ(probe(0x1234, 3, -100, 100, &score), 0);
    EXPECT_EQ(counts.misses, 1u);
    hash_store(0x5678, 7, 2, BOUND_EXACT, 33);
    EXPECT_EQ(hash_best_move(0x5678), 33u);
}
