// A plan's kept threads (run_threads.h) and the hand-out for_each_run uses.
#include "run_threads.h"

#include "parallel_runs.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace tharnwick {
namespace {

// The threads lent to this thread, or null.
thread_local RunThreads* lent_to_this_thread = nullptr;

// How long a thread watches for the next hand-out, or the lending thread for
// the helpers' return, before it sleeps: about the gap between two stages of
// a step, far less than waking a sleeping thread costs.
constexpr std::chrono::microseconds kWatchTime{200};

// Watches until done() holds or kWatchTime has passed; whether it holds.
template <typename Done>
bool watch_for(Done&& done) {
  const auto until = std::chrono::steady_clock::now() + kWatchTime;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (done()) return true;
      std::this_thread::yield();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

void wait_for_work(RunThreads* threads, RunThreads::Helper* helper) {
  std::uint64_t seen = 0;
  for (;;) {
    const auto handed_out = [&] {
      return threads->quitting.load(std::memory_order_acquire) ||
             helper->handed.load(std::memory_order_acquire) != seen;
    };
    if (!watch_for(handed_out)) {
      std::unique_lock<std::mutex> lock(threads->mutex);
      ++threads->sleeping;
      threads->wake.wait(lock, handed_out);
      --threads->sleeping;
    }
    if (threads->quitting.load(std::memory_order_acquire)) return;
    seen = helper->handed.load(std::memory_order_acquire);
    threads->help(threads->context);
    if (threads->helpers_running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(threads->mutex);
      if (threads->caller_asleep) threads->finished.notify_one();
    }
  }
}

}  // namespace

RunThreads::~RunThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    quitting.store(true, std::memory_order_release);
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void add_run_threads(RunThreads* threads, std::size_t count) {
  threads->threads.reserve(count);
  while (threads->threads.size() < count) {
    threads->helpers.emplace_back();
    try {
      threads->threads.emplace_back(wait_for_work, threads, &threads->helpers.back());
    } catch (const std::system_error&) {
      threads->helpers.pop_back();
      return;
    }
  }
}

std::unique_ptr<RunThreads> start_call_threads(int thread_count) noexcept {
  std::unique_ptr<RunThreads> threads;
  try {
    threads = std::make_unique<RunThreads>();
    add_run_threads(threads.get(), static_cast<std::size_t>(std::max(thread_count, 1) - 1));
  } catch (const std::bad_alloc&) {
  }
  return threads;
}

LentRunThreads::LentRunThreads(RunThreads* threads) : previous(lent_to_this_thread) {
  lent_to_this_thread = threads;
}

LentRunThreads::~LentRunThreads() { lent_to_this_thread = previous; }

bool lend_run_threads(std::size_t helpers, void (*help)(void*), void* context) {
  RunThreads* threads = lent_to_this_thread;
  // A for_each_run within a run of the caller's finds them lent out already
  // and starts threads of its own.
  if (!threads || threads->lent_out || threads->threads.empty() || helpers == 0) return false;
  threads->lent_out = true;
  // Every helper of the hand-out before has returned (wait_for_lent_runs):
  // no thread reads these now.
  const std::size_t count = std::min(helpers, threads->threads.size());
  threads->help = help;
  threads->context = context;
  threads->helpers_running.store(count, std::memory_order_relaxed);
  ++threads->hand_outs;
  bool asleep;
  {
    // Under the mutex, so that a thread going to sleep sees its hand-out
    // either before it sleeps or by being woken.
    std::lock_guard<std::mutex> lock(threads->mutex);
    for (std::size_t t = 0; t < count; ++t) {
      threads->helpers[t].handed.store(threads->hand_outs, std::memory_order_release);
    }
    asleep = threads->sleeping > 0;
  }
  if (asleep) threads->wake.notify_all();
  return true;
}

void wait_for_lent_runs() {
  RunThreads* threads = lent_to_this_thread;
  const auto returned = [&] {
    return threads->helpers_running.load(std::memory_order_acquire) == 0;
  };
  if (!watch_for(returned)) {
    std::unique_lock<std::mutex> lock(threads->mutex);
    threads->caller_asleep = true;
    threads->finished.wait(lock, returned);
    threads->caller_asleep = false;
  }
  threads->lent_out = false;
}

}  // namespace tharnwick
