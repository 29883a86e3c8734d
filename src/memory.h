// Large zeroed tables (the transposition table, the evaluation cache): from the kernel,
// aligned to 2 MB and offered as huge pages, since their probes land anywhere and small
// pages would make most of them a TLB miss.
#pragma once

#include <cstdint>

struct populate_job_t;

struct table_memory_t {
    void* table;        // aligned start, zeroed; null when nothing is held
    void* mapping;      // what was mapped, or null for a small table from the allocator
    std::uint64_t mapped_bytes;
    populate_job_t* populating = nullptr; // the thread bringing the pages in, while it may run
};

// Hits and misses of a table's probes, kept by the thread that probes: the probe tells
// its caller which it was. 64 bits: a long analysis counts billions.
struct probe_counts_t {
    std::uint64_t hits;
    std::uint64_t misses;
};

// Zeroed memory of `bytes`, table null when it cannot be had. With `fault_in` every
// page is faulted in now. Without, the table is returned at once and a thread of its own
// faults the pages in (leaving what they hold alone, so the table may be in use
// meanwhile) until it is done or the table is released; where the kernel cannot do that,
// each page comes at its first use.
table_memory_t allocate_table_memory(std::uint64_t bytes, bool fault_in = true);
void release_table_memory(table_memory_t* memory);
// What the machine can give now in bytes: the kernel's estimate of available memory,
// less when a control group's limit leaves less; 0 when neither can be read.
std::uint64_t available_memory_bytes();
// The largest table in MB the machine can surely give: three quarters of its memory and
// of what is available now (other processes, a container's limit).
std::int64_t table_cap_mb();
