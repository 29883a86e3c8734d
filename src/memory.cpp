// Huge-page tables: an anonymous mapping with room to align its start to 2 MB.
#include "memory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

static constexpr std::uint64_t HUGE_PAGE = 2 * 1048576;

struct populate_job_t {
    std::atomic<bool> stop{false};
    std::thread thread;
};

#ifdef MADV_POPULATE_WRITE
// A page at a time, so that a release waits for one page at most. The kernel faults each
// in as a write would, without writing: the search's own stores may land meanwhile.
static void populate(populate_job_t* job, char* start, std::uint64_t bytes)
{
    for (std::uint64_t offset = 0; offset < bytes && !job->stop.load(std::memory_order_relaxed); offset += HUGE_PAGE)
        if (madvise(start + offset, std::min(HUGE_PAGE, bytes - offset), MADV_POPULATE_WRITE) != 0) break;
}

// No thread to be had leaves the pages to their first use.
static populate_job_t* start_populating(char* start, std::uint64_t bytes)
{
    populate_job_t* job = new populate_job_t;
    try {
        job->thread = std::thread(populate, job, start, bytes);
    } catch (const std::system_error&) {
        delete job;
        return nullptr;
    }
    return job;
}
#endif

table_memory_t allocate_table_memory(std::uint64_t bytes, bool fault_in)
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
    // Fault every page in: left to the first probes, the kernel's zeroing (and, in a
    // virtual machine, the host's) would be paid inside the first search, on the clock.
    table_memory_t memory = {reinterpret_cast<void*>(aligned), block, mapped};
    if (fault_in) {
        volatile char* touch = reinterpret_cast<volatile char*>(aligned);
        for (std::uint64_t offset = 0; offset < bytes; offset += 4096) touch[offset] = 0;
    } else {
#ifdef MADV_POPULATE_WRITE
        memory.populating = start_populating(reinterpret_cast<char*>(aligned), bytes);
#endif
    }
    return memory;
}

void release_table_memory(table_memory_t* memory)
{
    if (populate_job_t* job = memory->populating) {
        job->stop.store(true, std::memory_order_relaxed);
        job->thread.join();
        delete job;
    }
    if (memory->mapping)
        munmap(memory->mapping, memory->mapped_bytes);
    else
        std::free(memory->table);
    *memory = {nullptr, nullptr, 0, nullptr};
}

// The first number in a file, or 0 when there is none (cgroup v2 writes "max" for none).
static std::uint64_t number_in_file(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) != 1) value = 0;
    std::fclose(file);
    return value;
}

// What the control group's limit leaves, or 0 when there is no limit to read.
static std::uint64_t cgroup_room()
{
    static const char* const files[][2] = {
        {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.usage_in_bytes"},
    };
    for (const auto& pair : files) {
        const std::uint64_t limit = number_in_file(pair[0]);
        // cgroup v1 writes a number near 2^63 for no limit.
        if (limit == 0 || limit >= (std::uint64_t{1} << 62)) continue;
        const std::uint64_t used = number_in_file(pair[1]);
        return limit > used ? limit - used : 1;
    }
    return 0;
}

std::uint64_t available_memory_bytes()
{
    std::uint64_t available = 0;
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kilobytes = 0;
        while (std::fgets(line, sizeof(line), meminfo))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
                available = static_cast<std::uint64_t>(kilobytes) * 1024;
                break;
            }
        std::fclose(meminfo);
    }
    const std::uint64_t room = cgroup_room();
    if (room && (!available || room < available)) available = room;
    return available;
}

std::int64_t table_cap_mb()
{
    std::int64_t cap = INT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) cap = static_cast<std::int64_t>(pages) / 1024 * page_size / 1024 * 3 / 4;
    const std::uint64_t available = available_memory_bytes();
    if (available > 0) cap = std::min(cap, static_cast<std::int64_t>(available >> 20) * 3 / 4);
    return cap;
}
