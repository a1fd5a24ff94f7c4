// Threads a plan keeps between its calls, lent to for_each_run
// (parallel_runs.h) while a plan function runs: a step hands its stages' runs
// to threads that are already there instead of starting and joining threads
// for each stage. What a run computes does not depend on the thread that
// takes it, so the results are those of threads started for the call.
#ifndef THARNWICK_SRC_REINIT_RUN_THREADS_H
#define THARNWICK_SRC_REINIT_RUN_THREADS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tharnwick {

// The kept threads, each waiting for work handed to it: for a moment by
// watching its hand-out count (a step's stages follow each other closely),
// then asleep on wake. Made by add_run_threads, stopped and joined by the
// destructor.
struct RunThreads {
  // One a thread: the count of hand-outs given to it, raised by the lending
  // thread after help and context are written.
  struct alignas(64) Helper {
    std::atomic<std::uint64_t> handed{0};
  };
  std::mutex mutex;
  std::condition_variable wake;      // work handed out, or quitting
  std::condition_variable finished;  // the last helper of a hand-out returned
  std::vector<std::thread> threads;
  std::deque<Helper> helpers;        // threads[i]'s is helpers[i]
  std::atomic<std::size_t> helpers_running{0};
  std::atomic<bool> quitting{false};
  std::uint64_t hand_outs = 0;  // the lending thread's count
  // The current hand-out's work, read only by the threads it is handed to.
  void (*help)(void*) = nullptr;
  void* context = nullptr;
  int sleeping = 0;             // threads waiting on wake (under mutex)
  bool caller_asleep = false;   // the lending thread waiting on finished (under mutex)
  bool lent_out = false;        // a for_each_run of the lending thread is using them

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

// Threads for the stages of one call, thread_count - 1 of them started now
// (fewer, or none, when they cannot be had); null when even the list cannot
// be made. Lent for the call's length, they save each stage the starting and
// joining of its own.
std::unique_ptr<RunThreads> start_call_threads(int thread_count) noexcept;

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
