// The process's search record and the counts the main thread adds up from its helpers.
#include "search_types.h"

search_limits_t search_limits;

std::uint64_t helper_nodes_total(const search_limits_t* limits)
{
    std::uint64_t total = 0;
    // Helpers are numbered from 1, so a count of 3 reads slots 1 to 3, and helper_count must stay
    // below MAX_THREADS; a null slot adds nothing.
    for (int i = 1; i <= limits->helper_count; i++)
        if (const search_worker_t* helper = limits->helpers[i].load(std::memory_order_acquire))
            total += helper->published_nodes.load(std::memory_order_relaxed);
    return total;
}

std::uint64_t search_nodes_total(const search_worker_t* main)
{
    // The main worker's counters are plain fields: while it searches, only its own thread may call
    // this.
    return main->search_state.nodes + main->search_state.qnodes + helper_nodes_total(main->limits);
}

std::uint64_t search_tbhits_total(const search_worker_t* main)
{
    const search_limits_t* limits = main->limits;
    std::uint64_t total = main->tbhits;
    // Relaxed loads give a running figure, which may trail what a helper has counted since.
    for (int i = 1; i <= limits->helper_count; i++)
        if (const search_worker_t* helper = limits->helpers[i].load(std::memory_order_acquire))
            total += helper->published_tbhits.load(std::memory_order_relaxed);
    return total;
}
