// The records of the running search that every room reads: its limits (the clock writes
// them from its signal handler, the front ends' input from inside the search), each
// thread's record and the root lines.
#include "search_types.h"

search_limits_t search_limits;
// Constant-initialised, so that other files reach it without a per-access init check.
constinit thread_local search_worker_t this_thread{};
std::atomic<search_worker_t*> search_threads[MAX_THREADS];
root_line_t root_lines[MAX_MULTIPV];
std::int32_t root_line_count = 0;

std::uint64_t helper_nodes_total()
{
    std::uint64_t total = 0;
    for (int i = 1; i <= helper_thread_count(); i++)
        if (const search_worker_t* helper = search_threads[i].load(std::memory_order_acquire))
            total += helper->published_nodes.load(std::memory_order_relaxed);
    return total;
}

std::uint64_t search_nodes_total(const search_worker_t* main)
{
    return main->search_state.nodes + main->search_state.qnodes + helper_nodes_total();
}

std::uint64_t search_tbhits_total(const search_worker_t* main)
{
    std::uint64_t total = main->tbhits;
    for (int i = 1; i <= helper_thread_count(); i++)
        if (const search_worker_t* helper = search_threads[i].load(std::memory_order_acquire))
            total += helper->published_tbhits.load(std::memory_order_relaxed);
    return total;
}
