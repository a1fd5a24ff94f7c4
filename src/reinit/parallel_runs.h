// Splitting work into fixed runs over threads of the call's own, started and
// joined here, or over the threads a plan keeps for its calls when it lends
// them (run_threads.h); no process-wide setting. Which thread takes which run
// varies; what each run computes must not depend on it.
#ifndef THARNWICK_SRC_REINIT_PARALLEL_RUNS_H
#define THARNWICK_SRC_REINIT_PARALLEL_RUNS_H

#include "call_progress.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tharnwick {

// Threads kept by a plan and lent to this thread (run_threads.h): hands
// help(context) to up to `helpers` of them and returns true, or false when
// none are lent to this thread or they are in use; then
// wait_for_lent_runs() returns once every one has returned from help.
bool lend_run_threads(std::size_t helpers, void (*help)(void*), void* context);
void wait_for_lent_runs();

// Calls work(run) for the runs 0 to run_count - 1 on up to thread_count
// threads, the caller's included, with at least runs_per_thread runs for
// each thread started. work returns false to stop the handing out of further
// runs. When a call of work throws, no further run starts, and the first
// exception is thrown again on the caller's thread once every thread has
// joined, so that the caller's stage can say what failed.
// With progress (not null), the caller's thread tells it after each of its
// runs how many runs are finished (report_runs_done); a cancel stops the
// handing out of runs as work's false does, so the threads stop after the
// runs they are in. No thread started here ever calls the callback.
template <typename Work>
void for_each_run(int thread_count, std::size_t run_count, std::size_t runs_per_thread,
                  Work&& work, CallProgress* progress = nullptr) {
  std::atomic<std::size_t> next_run{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> threw{false};
  std::exception_ptr first_exception;
  auto worker = [&](bool on_caller) noexcept {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t run = next_run.fetch_add(1, std::memory_order_relaxed);
        if (run >= run_count) return;
        if (!work(run)) stop = true;
        if (progress) {
          const std::size_t done = finished.fetch_add(1, std::memory_order_relaxed) + 1;
          if (on_caller && !report_runs_done(progress, done, run_count)) stop = true;
        }
      }
    } catch (...) {
      // Only the first thread to throw keeps its exception.
      if (!threw.exchange(true)) first_exception = std::current_exception();
      stop = true;
    }
  };
  const std::size_t useful = (run_count + runs_per_thread - 1) / std::max<std::size_t>(runs_per_thread, 1);
  const std::size_t wanted = std::min(useful, static_cast<std::size_t>(std::max(thread_count, 1)));
  auto helper = [&worker] { worker(false); };
  using Helper = decltype(helper);
  if (wanted > 1 &&
      lend_run_threads(wanted - 1, [](void* h) { (*static_cast<Helper*>(h))(); }, &helper)) {
    worker(true);
    wait_for_lent_runs();
    if (first_exception) std::rethrow_exception(first_exception);
    return;
  }
  std::vector<std::thread> threads;
  try {
    threads.reserve(wanted > 0 ? wanted - 1 : 0);
    for (std::size_t t = 1; t < wanted; ++t) threads.emplace_back(worker, false);
  } catch (...) {
    // Fewer threads than asked for: the ones started and this one finish.
  }
  worker(true);
  for (std::thread& thread : threads) thread.join();
  if (first_exception) std::rethrow_exception(first_exception);
}

}  // namespace tharnwick

#endif
