// Threads a plan keeps between its calls, lent to for_each_run
// (parallel_runs.h) while a plan function runs: a step hands its stages' runs
// to threads that are already there instead of starting and joining threads
// for each stage. What a run computes does not depend on the thread that
// takes it, so the results are those of threads started for the call.
#ifndef THARNWICK_SRC_REINIT_RUN_THREADS_H
#define THARNWICK_SRC_REINIT_RUN_THREADS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tharnwick {

// The kept threads, each waiting for the next work handed out. Made by
// add_run_threads, stopped and joined by its destructor.
struct RunThreads {
  std::mutex mutex;
  std::condition_variable wake;      // work handed out, or quitting
  std::condition_variable finished;  // the last helper of a hand-out returned
  std::vector<std::thread> threads;
  std::uint64_t hand_out = 0;        // counts the hand-outs
  std::size_t helpers = 0;           // threads 0 to helpers - 1 take the current one
  std::size_t helpers_running = 0;
  void (*help)(void*) = nullptr;
  void* context = nullptr;
  bool quitting = false;
  bool lent_out = false;  // a for_each_run of the borrowing thread is using them

  RunThreads() = default;
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  ~RunThreads();
};

// Starts threads until *threads holds `count`; a thread that cannot be
// started leaves fewer (for_each_run then runs on fewer threads, as it does
// when it cannot start its own). Throws std::bad_alloc when the list
// cannot grow.
void add_run_threads(RunThreads* threads, std::size_t count);

// While a LentRunThreads lives, for_each_run on the thread that made it
// hands runs to *threads (null: starts its own again). Scopes nest; each
// restores the one before.
struct LentRunThreads {
  explicit LentRunThreads(RunThreads* threads);
  ~LentRunThreads();
  LentRunThreads(const LentRunThreads&) = delete;
  LentRunThreads& operator=(const LentRunThreads&) = delete;
  RunThreads* previous;
};

}  // namespace tharnwick

#endif
