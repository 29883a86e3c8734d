// A fixed set of std::threads, each waiting on a condition variable for the next job.
#include "threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

// Runs one job at a time on a resizable set of helper threads. The caller publishes the job under
// pool_mutex and bumps job_number; each helper compares that number with the last one it saw, runs
// the job unlocked and counts unfinished down. The last one to finish wakes the waiter. A job must
// be waited for before the next start or a resize, since both reuse the same shared state.
static std::mutex pool_mutex;
static std::condition_variable job_posted;
static std::condition_variable job_done;
static std::vector<std::thread> helpers;
static helper_job_t current_job = nullptr;
static void* current_context = nullptr;
static unsigned long job_number = 0;   // bumped for every job; 0 never runs
static int unfinished = 0;
static bool quitting = false;

static void helper_main(int index, unsigned long seen)
{
    for (;;) {
        helper_job_t job;
        void* context;
        {
            std::unique_lock<std::mutex> lock(pool_mutex);
            // The quit test comes first, so a helper told to quit skips a job it has not yet
            // picked up.
            job_posted.wait(lock, [&] { return quitting || job_number != seen; });
            if (quitting) return;
            seen = job_number;
            job = current_job;
            context = current_context;
        }
        job(index, context);
        std::lock_guard<std::mutex> lock(pool_mutex);
        if (--unfinished == 0) job_done.notify_all();
    }
}

static void join_helpers()
{
    {
        std::lock_guard<std::mutex> lock(pool_mutex);
        quitting = true;
    }
    job_posted.notify_all();
    for (std::thread& helper : helpers) helper.join();
    helpers.clear();
    // Without this reset, newly made helpers would leave at once.
    quitting = false;
}

void set_helper_threads(int count)
{
    if (count < 0) count = 0;
    if (count > MAX_THREADS - 1) count = MAX_THREADS - 1;
    if (count == static_cast<int>(helpers.size())) return;
    join_helpers();
#ifdef __GLIBC__
    // std::thread takes the process's default attributes: give every helper the same
    // explicit stack, not whatever the shell's limit happens to be.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, HELPER_STACK_BYTES);
        // Process-wide: later threads created with default attributes get this stack too.
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
#endif
    // Starting from the current number, say 3, a new helper sleeps until job 4; starting from 0 it
    // would rerun job 3.
    for (int i = 1; i <= count; i++) helpers.emplace_back(helper_main, i, job_number);
}

int helper_thread_count() { return static_cast<int>(helpers.size()); }

void start_helper_job(helper_job_t job, void* context)
{
    // unfinished stays 0 here, so a following wait returns at once.
    if (helpers.empty()) return;
    {
        std::lock_guard<std::mutex> lock(pool_mutex);
        current_job = job;
        current_context = context;
        unfinished = static_cast<int>(helpers.size());
        job_number++;
    }
    job_posted.notify_all();
}

void wait_helper_job()
{
    std::unique_lock<std::mutex> lock(pool_mutex);
    job_done.wait(lock, [] { return unfinished == 0; });
}

bool wait_helper_job_for(int milliseconds)
{
    std::unique_lock<std::mutex> lock(pool_mutex);
    // On a timeout this returns the predicate's value, and the job keeps running.
    return job_done.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return unfinished == 0; });
}
