// Large zeroed tables (the transposition table, the evaluation cache): from the kernel,
// aligned to 2 MB and offered as huge pages, since their probes land anywhere and small
// pages would make most of them a TLB miss.
#pragma once

#include <cstdint>

struct table_memory_t {
    void* table;        // aligned start, zeroed; null when nothing is held
    void* mapping;      // what was mapped, or null for a small table from the allocator
    std::uint64_t mapped_bytes;
};

// Hits and misses of a table's probes, kept by the thread that probes: the probe tells
// its caller which it was. 64 bits: a long analysis counts billions.
struct probe_counts_t {
    std::uint64_t hits;
    std::uint64_t misses;
};

// Zeroed memory of `bytes`, every page faulted in; table null when it cannot be had.
table_memory_t allocate_table_memory(std::uint64_t bytes);
void release_table_memory(table_memory_t* memory);
