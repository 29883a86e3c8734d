// Huge-page tables: an anonymous mapping with room to align its start to 2 MB.
#include "memory.h"

#include <cstdlib>
#include <sys/mman.h>

static constexpr std::uint64_t HUGE_PAGE = 2 * 1048576;

table_memory_t allocate_table_memory(std::uint64_t bytes)
{
    // Fresh pages from the kernel are zero already: no clearing pass.
    if (bytes < HUGE_PAGE) return {std::calloc(1, bytes), nullptr, 0};
    const std::uint64_t mapped = bytes + HUGE_PAGE;
    void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return {nullptr, nullptr, 0};
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
    // Fault every page in now: left to the first probes, the kernel's zeroing would be
    // paid inside the first search, on the clock.
    volatile char* touch = reinterpret_cast<volatile char*>(aligned);
    for (std::uint64_t offset = 0; offset < bytes; offset += 4096) touch[offset] = 0;
    return {reinterpret_cast<void*>(aligned), block, mapped};
}

void release_table_memory(table_memory_t* memory)
{
    if (memory->mapping)
        munmap(memory->mapping, memory->mapped_bytes);
    else
        std::free(memory->table);
    *memory = {nullptr, nullptr, 0};
}
