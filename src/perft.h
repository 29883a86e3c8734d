// The perft kernel: the leaves of the move tree counted with the transposition table's
// perft entries, on one thread or split over the helper threads (divide). The drivers of
// the stand-alone modes, "go perft" and quorvin-perft count through it.
#pragma once

#include <atomic>
#include <cstdint>

#include "board.h"
#include "memory.h"
#include "movegen.h"

// One count's record, handed down the tree as a search hands its worker: the table's hits
// and misses as the count probes it, and the caller's stop test.
struct perft_counter_t {
    probe_counts_t table;
    // Asked at nodes three plies or more above the leaves; true ends the count (its
    // figures are then meaningless). Null: the count always runs to its end.
    bool (*interrupted)() = nullptr;
};

// The moves perft walks at a node, in the order divide prints them: the quiet moves, then
// the captures. Returns how many.
inline int generate_perft_moves(const position_t* position, move_t* list)
{
    int quiets = 0, captures = 0;
    generate_quiets(position, list, &quiets);
    generate_captures(position, list + quiets, &captures);
    return quiets + captures;
}

// The leaves `depth` plies below `position`; with `divide`, each root move's count is
// printed as it is done.
std::uint64_t perft(perft_counter_t* counter, position_t* position, int depth, int divide);
// Divide split over the calling thread and the helper threads: the count of each root
// move, in generation order, to `counts` (0 for an illegal one) and the moves to `moves`;
// returns how many root moves there are. Stored counts go to the shared table; every
// thread's probes add to `counter`, and each asks its stop test. `progress`, when given,
// is kept up to date as tasks end, for a reader on any thread.
struct divide_progress_t;
int parallel_divide(perft_counter_t* counter, const position_t* position, int depth, move_t* moves, std::uint64_t* counts,
                    divide_progress_t* progress = nullptr);
// How far a parallel divide has come: set up when its tasks are dealt, then counted up.
struct divide_progress_t {
    std::atomic<int> moves{0};       // legal root moves
    std::atomic<int> moves_done{0};  // of them, those counted whole
    std::atomic<std::uint64_t> tasks{0}, tasks_done{0};
    std::atomic<std::uint64_t> leaves{0};  // below the tasks done
};
