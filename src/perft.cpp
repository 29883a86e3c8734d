// Perft and the parallel divide.
#include "perft.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "hash.h"
#include "threads.h"

// The children of a node are mostly table misses: asking for all their slots at
// once lets the memory fetches overlap instead of waiting for each in turn.
static void prefetch_children(const position_t* position, const move_t* list, int count)
{
    for (int i = 0; i < count; i++) __builtin_prefetch(perft_slot(key_after_move(position, list[i])));
}

// Leaf count below one pseudo-legal move; 0 when the move leaves its own king attacked.
static std::uint64_t perft_move(perft_counter_t* counter, position_t* position, move_t move, int depth, int divide)
{
    perft_make_move(position, move, depth);
    const int side = position->side;
    std::uint64_t n = 0;
    if (!is_square_attacked(position, position->king_square[side ^ 1], side)) {
        n = perft(counter, position, depth - 1, 0);
        if (divide && n) {
            char text[16];
            move_to_string(move, text);
            std::printf("%s: %lld\n", text, static_cast<long long>(n));
        }
    }
    perft_unmake_move(position, move, depth);
    return n;
}

std::uint64_t perft(perft_counter_t* counter, position_t* position, int depth, int divide)
{
    if (depth == 0) return 1;
    if (depth >= 3 && counter->interrupted && counter->interrupted()) return 0;
    std::uint64_t stored = 0;
    switch (perft_lookup(position->key, depth, &stored)) {
    case 1: counter->table.hits++; return stored;
    case 0: counter->table.misses++; break;
    default: break;
    }

    if (depth == 1 && !divide) {
        // Most last plies can be counted without listing the moves. A count of 0 goes the
        // long way: a node without a single pseudo-legal move is not stored.
        const int legal = count_legal_moves_by_sets(position, 0);
        if (legal > 0) {
            perft_store(position->key, static_cast<std::uint64_t>(legal), depth);
            return static_cast<std::uint64_t>(legal);
        }
    }

    move_t list[MAX_MOVES];
    const int count = generate_perft_moves(position, list);
    if (count == 0) return 0;

    const std::uint64_t key = position->key;
    std::uint64_t total = 0;
    if (depth == 1 && !divide) {
        // Every legal leaf counts one, so the leaves need not be made.
        total = static_cast<std::uint64_t>(count_legal_moves(position, list, count, 0));
    } else {
        if (hash_mask) prefetch_children(position, list, count);
        for (int i = 0; i < count; i++) total += perft_move(counter, position, list[i], depth, divide);
    }
    perft_store(key, total, depth);
    return total;
}

// A parallel divide hands out the replies to the root moves, so that the threads share
// the work evenly even when one root move holds most of the tree; below depth 3 it
// hands out the root moves themselves. A task with reply 0 counts a whole root move.
struct divide_task_t {
    int root;
    move_t reply;
};

// One parallel divide: the root and its moves, the tasks, the counts and each thread's
// counter. The caller holds it until every thread has finished.
struct divide_job_t {
    position_t root;
    move_t moves[MAX_MOVES];
    std::atomic<std::uint64_t> counts[MAX_MOVES];
    std::vector<divide_task_t> tasks;
    std::atomic<int> tasks_left[MAX_MOVES];  // of each root move
    std::vector<perft_counter_t> counters; // by thread index
    int depth;
    std::atomic<std::size_t> next;
    divide_progress_t* progress;
};

// Each thread counts on a copy of the root of its own, with its own counter.
static void divide_job(int index, void* context)
{
    divide_job_t* job = static_cast<divide_job_t*>(context);
    perft_counter_t* counter = &job->counters[static_cast<std::size_t>(index)];
    auto root = std::make_unique<position_t>();
    position_t* p = root.get();
    std::memcpy(p, &job->root, sizeof(position_t));
    const int depth = job->depth;
    for (std::size_t i; (i = job->next.fetch_add(1)) < job->tasks.size();) {
        if (counter->interrupted && counter->interrupted()) break;
        const divide_task_t task = job->tasks[i];
        const move_t move = job->moves[task.root];
        std::uint64_t n;
        if (task.reply == 0) {
            n = perft_move(counter, p, move, depth, 0);
        } else {
            perft_make_move(p, move, depth);
            n = perft_move(counter, p, task.reply, depth - 1, 0);
            perft_unmake_move(p, move, depth);
        }
        job->counts[task.root].fetch_add(n, std::memory_order_relaxed);
        if (divide_progress_t* progress = job->progress) {
            progress->leaves.fetch_add(n, std::memory_order_relaxed);
            progress->tasks_done.fetch_add(1, std::memory_order_relaxed);
            if (job->tasks_left[task.root].fetch_sub(1, std::memory_order_relaxed) == 1)
                progress->moves_done.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

int parallel_divide(perft_counter_t* counter, const position_t* position, int depth, move_t* moves, std::uint64_t* counts,
                    divide_progress_t* progress)
{
    // Too large for a stack that may already hold a search's.
    std::unique_ptr<divide_job_t> job = std::make_unique<divide_job_t>();
    position_t* root = &job->root;
    std::memcpy(root, position, sizeof(position_t));
    const int count = generate_perft_moves(root, job->moves);
    job->depth = depth;
    int legal = 0, without_tasks = 0;
    for (int i = 0; i < count; i++) {
        job->counts[i].store(0);
        job->tasks_left[i].store(0);
        if (!is_legal_move(root, job->moves[i], depth)) continue;
        legal++;
        const std::size_t before = job->tasks.size();
        if (depth < 3) {
            job->tasks.push_back({i, 0});
        } else {
            perft_make_move(root, job->moves[i], depth);
            move_t replies[MAX_MOVES];
            const int reply_count = generate_perft_moves(root, replies);
            perft_unmake_move(root, job->moves[i], depth);
            for (int j = 0; j < reply_count; j++) job->tasks.push_back({i, replies[j]});
        }
        job->tasks_left[i].store(static_cast<int>(job->tasks.size() - before));
        if (job->tasks.size() == before) without_tasks++;
    }
    job->progress = progress;
    if (progress) {
        progress->moves.store(legal);
        progress->moves_done.store(without_tasks);
        progress->tasks.store(job->tasks.size());
        progress->tasks_done.store(0);
        progress->leaves.store(0);
    }
    job->counters.assign(static_cast<std::size_t>(helper_thread_count()) + 1, perft_counter_t{{}, counter->interrupted});
    job->next.store(0);
    start_helper_job(divide_job, job.get());
    divide_job(0, job.get());
    // With no task left, the calling thread keeps asking the stop test while the helpers
    // finish theirs: a caller that reads its input there would be deaf until the end.
    if (counter->interrupted)
        while (!wait_helper_job_for(1)) counter->interrupted();
    wait_helper_job();
    std::memcpy(moves, job->moves, sizeof(move_t) * static_cast<size_t>(count));
    for (int i = 0; i < count; i++) counts[i] = job->counts[i].load();
    for (const perft_counter_t& thread : job->counters) {
        counter->table.hits += thread.table.hits;
        counter->table.misses += thread.table.misses;
    }
    return count;
}
