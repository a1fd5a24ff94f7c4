// A plan's kept threads (run_threads.h) and the hand-out for_each_run uses.
#include "run_threads.h"

#include "parallel_runs.h"

#include <algorithm>
#include <system_error>

namespace tharnwick {
namespace {

// The threads lent to this thread, or null.
thread_local RunThreads* lent_to_this_thread = nullptr;

// seen: the hand-outs made before the thread was started, which are not
// its to take.
void wait_for_work(RunThreads* threads, std::size_t index, std::uint64_t seen) {
  std::unique_lock<std::mutex> lock(threads->mutex);
  for (;;) {
    threads->wake.wait(lock, [&] { return threads->quitting || threads->hand_out != seen; });
    if (threads->quitting) return;
    seen = threads->hand_out;
    if (index >= threads->helpers) continue;
    void (*help)(void*) = threads->help;
    void* context = threads->context;
    lock.unlock();
    help(context);
    lock.lock();
    if (--threads->helpers_running == 0) threads->finished.notify_one();
  }
}

}  // namespace

RunThreads::~RunThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    quitting = true;
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void add_run_threads(RunThreads* threads, std::size_t count) {
  threads->threads.reserve(count);
  while (threads->threads.size() < count) {
    try {
      threads->threads.emplace_back(wait_for_work, threads, threads->threads.size(),
                                    threads->hand_out);
    } catch (const std::system_error&) {
      return;
    }
  }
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
  {
    std::lock_guard<std::mutex> lock(threads->mutex);
    threads->helpers = std::min(helpers, threads->threads.size());
    threads->helpers_running = threads->helpers;
    threads->help = help;
    threads->context = context;
    ++threads->hand_out;
  }
  threads->lent_out = true;
  threads->wake.notify_all();
  return true;
}

void wait_for_lent_runs() {
  RunThreads* threads = lent_to_this_thread;
  {
    std::unique_lock<std::mutex> lock(threads->mutex);
    threads->finished.wait(lock, [&] { return threads->helpers_running == 0; });
  }
  threads->lent_out = false;
}

}  // namespace tharnwick
