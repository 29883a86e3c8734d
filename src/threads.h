// Helper threads for the parallel search and the parallel perft: started once, asleep
// between jobs, joined when their number changes or the process ends. The calling
// thread is thread 0 and never one of them.
#pragma once

constexpr int MAX_THREADS = 256;
// Room for the deepest search line and its quiescence on every helper.
constexpr unsigned long HELPER_STACK_BYTES = 64ul << 20;

// Makes `count` helpers (0..MAX_THREADS-1), joining the ones there were.
void set_helper_threads(int count);
int helper_thread_count();
// A job gets its thread's index and what the caller handed it: the records it works
// from, which stay put until wait_helper_job has returned.
using helper_job_t = void (*)(int index, void* context);
// Runs job(index, context) on every helper, index 1..count, and returns at once.
void start_helper_job(helper_job_t job, void* context);
// Returns when every helper has finished the job.
void wait_helper_job();
// Waits at most `milliseconds` for every helper to finish the job; whether they have.
bool wait_helper_job_for(int milliseconds);
