// The records of the running search that every room reads: its limits (the clock writes
// them from its signal handler, the front ends' input from inside the search), this
// thread's state, the root lines and the helpers' published node counts.
#include "search_types.h"

#include "threads.h"

search_limits_t search_limits;
thread_local search_state_t search_state;
root_line_t root_lines[MAX_MULTIPV];
std::int32_t root_line_count = 0;

struct alignas(64) node_count_t {
    std::atomic<std::uint64_t> nodes;
};
static node_count_t helper_nodes[MAX_THREADS];

void publish_helper_nodes(int index, std::uint64_t nodes) { helper_nodes[index].nodes.store(nodes, std::memory_order_relaxed); }

std::uint64_t search_nodes_total()
{
    std::uint64_t total = search_state.nodes + search_state.qnodes;
    for (int i = 1; i <= helper_thread_count(); i++) total += helper_nodes[i].nodes.load(std::memory_order_relaxed);
    return total;
}
