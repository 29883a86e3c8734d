// Table memory: pages a thread of its own brings in behind a table already in use.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/mman.h>
#include <thread>

#include "memory.h"

namespace {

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

} // namespace
