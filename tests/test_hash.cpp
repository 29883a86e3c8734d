// Zobrist keys, the transposition table's slot, replacement and bound rules, and its memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/mman.h>
#include <thread>

#include "board_checks.h"
#include "hash.h"
#include "memory.h"
#include "search.h"

namespace {

TEST(Keys, EmptyPositionHasKeyZero)
{
    EXPECT_EQ(from_fen("8/8/8/8/8/8/8/8 w - - 0 1")->key, 0u);
}

TEST(Keys, SideAndEnPassantEachAddOneKey)
{
    EXPECT_EQ(from_fen("4k3/8/8/8/8/8/8/4K3 w - - 0 1")->key ^ from_fen("4k3/8/8/8/8/8/8/4K3 b - - 0 1")->key, zobrist[ZOBRIST_SIDE]);
    EXPECT_EQ(from_fen("4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1")->key ^ from_fen("4k3/8/8/8/4P3/8/8/4K3 b - - 0 1")->key,
              zobrist[ZOBRIST_EN_PASSANT + 20]);
}

TEST(Keys, InitialPositionIsItsPiecesAndFourRights)
{
    const char* rows[8] = {"RNBQKBNR", "PPPPPPPP", "", "", "", "", "pppppppp", "rnbqkbnr"};
    std::uint64_t expected = 0;
    for (int rank = 0; rank < 8; rank++) {
        for (int file = 0; rows[rank][file]; file++) {
            const char letter = rows[rank][file];
            const int colour = letter >= 'a' ? BLACK : WHITE;
            expected ^= zobrist[zobrist_piece(colour, letter_to_piece(letter), file + 8 * rank)];
        }
    }
    expected ^= zobrist[ZOBRIST_CASTLING + 0] ^ zobrist[ZOBRIST_CASTLING + 7] ^ zobrist[ZOBRIST_CASTLING + 56] ^
                zobrist[ZOBRIST_CASTLING + 63];
    EXPECT_EQ(from_fen(START_FEN)->key, expected);
    EXPECT_NE(expected, 0u);
}

// Castling changes the key by the rook's move, kept with each right.
TEST(Keys, CastlingRookKeysAreTheRooksMove)
{
    const auto p = from_fen(START_FEN);
    const auto rook = [](int colour, int square) { return zobrist[zobrist_piece(colour, ROOK, square)]; };
    EXPECT_EQ(p->castle[WHITE][1].rook_key, rook(WHITE, 7) ^ rook(WHITE, 5));
    EXPECT_EQ(p->castle[WHITE][0].rook_key, rook(WHITE, 0) ^ rook(WHITE, 3));
    EXPECT_EQ(p->castle[BLACK][1].rook_key, rook(BLACK, 63) ^ rook(BLACK, 61));
    EXPECT_EQ(p->castle[BLACK][0].rook_key, rook(BLACK, 56) ^ rook(BLACK, 59));
}

// Every run draws the same keys: the table is random64 after srand(5), in a fixed order.
TEST(Keys, SameTableOnEveryRun)
{
    std::srand(77);
    const std::uint64_t r[5] = {static_cast<std::uint64_t>(std::rand()), static_cast<std::uint64_t>(std::rand()),
                                static_cast<std::uint64_t>(std::rand()), static_cast<std::uint64_t>(std::rand()),
                                static_cast<std::uint64_t>(std::rand())};
    std::srand(77);
    EXPECT_EQ(random64(), r[0] ^ (r[1] << 15) ^ (r[2] << 30) ^ (r[3] << 45) ^ (r[4] << 60));

    std::srand(5);
    for (int i = 0; i < 768; i++) ASSERT_EQ(zobrist[i], random64()) << i;
    for (int square = 0; square < 64; square++) {
        ASSERT_EQ(zobrist[ZOBRIST_EN_PASSANT + square], random64()) << square;
        ASSERT_EQ(zobrist[ZOBRIST_CASTLING + square], random64()) << square;
    }
    EXPECT_EQ(zobrist[ZOBRIST_SIDE], random64());
}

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
    for (std::uint32_t i = 0; i <= hash_mask; i++) {
        const table_entry_t e = read_entry(&hash_table[i]);
        ASSERT_EQ(e.key | static_cast<std::uint64_t>(e.value) | static_cast<std::uint64_t>(e.depth) | static_cast<std::uint64_t>(e.bound) | e.move, 0u)
            << "slot " << i << " reads as a zeroed one";
    }
    std::uint64_t count = 1;
    EXPECT_EQ(perft_lookup(0, 0, &count), 1) << "as a zeroed slot, it matches key 0 at depth 0";
    EXPECT_EQ(count, 0u);
}

// A slot reads its entry only while its bit in the occupancy map is set: each store must
// set its own slot's bit, whatever word and place in the word the bit has, and no other.
TEST_F(Table, StoredSlotsAndOnlyThoseReadBackAcrossTheMap)
{
    resize_hash_table(1);
    const std::uint32_t slots[] = {0, 1, 62, 63, 64, 65, 127, 128, 4097, hash_mask - 1, hash_mask};
    for (int pass = 0; pass < 2; pass++) {
        for (std::uint32_t slot : slots) hash_store((std::uint64_t{slot} + 1) << 40 | slot, 5, 3, BOUND_EXACT, slot + 1);
        std::uint32_t readable = 0;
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
    EXPECT_EQ(probe(0, 0, -100, 100, &score), 0);
    EXPECT_EQ(counts.misses, 2);
    EXPECT_EQ(counts.hits, 0);
    EXPECT_EQ(hash_best_move(42), 0u);
    EXPECT_EQ(perft_slot(42), nullptr);
}

TEST_F(Table, ProbeByBound)
{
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
    const std::uint64_t key = 0x500, other = 0x10500;  // same slot
    hash_store(key, 1, 5, BOUND_EXACT, 10);
    hash_store(key, 2, 3, BOUND_EXACT, 20);
    EXPECT_EQ(perft_slot(key)->value, 1) << "a shallower result of the same position does not replace";
    hash_store(key, 3, 5, BOUND_LOWER, 30);
    EXPECT_EQ(perft_slot(key)->value, 3) << "equal depth replaces";
    EXPECT_EQ(perft_slot(key)->bound, BOUND_LOWER);
    EXPECT_EQ(hash_best_move(key), 30u);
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
        hash_store(key, 77, 9, BOUND_EXACT, 123);
        t.tear(perft_slot(key));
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
    EXPECT_EQ(counts.hits, 1);
    EXPECT_EQ(hash_best_move(0), 0u);
}

TEST_F(Table, PerftCountsStayWhole)
{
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

// Whether this kernel faults pages in for a caller without writing to them.
static bool kernel_populates()
{
#ifdef MADV_POPULATE_WRITE
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool done = page != MAP_FAILED && madvise(page, 4096, MADV_POPULATE_WRITE) == 0;
    if (page != MAP_FAILED) munmap(page, 4096);
    return done;
#else
    return false;
#endif
}

constexpr std::uint64_t POPULATED_BYTES = 64u << 20;

static bool all_resident(void* start)
{
    static unsigned char pages[POPULATED_BYTES / 4096];
    if (mincore(start, POPULATED_BYTES, pages) != 0) return false;
    for (std::uint64_t i = 0; i < POPULATED_BYTES / 4096; i++)
        if (!(pages[i] & 1)) return false;
    return true;
}

// A table handed out before its pages are in is in use at once: what is written to it
// meanwhile must survive the pages coming in, and releasing it must not wait for them all.
TEST(TableMemory, PagesComeInBehindTheTableInUse)
{
    if (!kernel_populates()) GTEST_SKIP() << "this kernel does not fault pages in on request";
    constexpr std::uint64_t BYTES = POPULATED_BYTES;
    table_memory_t memory = allocate_table_memory(BYTES, false);
    ASSERT_NE(memory.table, nullptr);
    unsigned char* bytes = static_cast<unsigned char*>(memory.table);
    for (std::uint64_t offset = 0; offset < BYTES; offset += 1 << 20) bytes[offset + 7] = 0xa5;
    // However loaded the machine, 64 MB come in well within two minutes; past that, a page never will.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!all_resident(memory.table) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(all_resident(memory.table));
    for (std::uint64_t offset = 0; offset < BYTES; offset += 4096)
        ASSERT_EQ(bytes[offset + 7], offset % (1 << 20) == 0 ? 0xa5 : 0) << offset;
    release_table_memory(&memory);
    EXPECT_EQ(memory.table, nullptr);

    // Released before its pages are in, as a quick run of Hash changes does.
    for (int i = 0; i < 8; i++) {
        memory = allocate_table_memory(BYTES, false);
        ASSERT_NE(memory.table, nullptr);
        bytes = static_cast<unsigned char*>(memory.table);
        bytes[BYTES - 1] = 1;
        release_table_memory(&memory);
    }
}
