/*
 * Hands work to a new thread and joins it later; finished and thread.joinable() together decide
 * whether finish_beside waits, runs the work itself or returns at once.
 */
#include "beside_thread.h"

#include <new>
#include <system_error>

namespace tharnwick {

BesideThread::~BesideThread() {
  // A caller that returns early wants only its thread back.
  if (thread.joinable()) thread.join();
}

void start_beside(BesideThread* beside, void (*work)(void*), void* context) noexcept {
  // Earlier work must end first: assigning over a joinable std::thread calls std::terminate.
  finish_beside(beside);
  beside->work = work;
  beside->context = context;
  beside->finished = false;
  try {
    beside->thread = std::thread(work, context);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

void finish_beside(BesideThread* beside) noexcept {
  if (beside->finished) return;
  // Unfinished yet not joinable means starting the thread threw, so work has not run.
  if (beside->thread.joinable()) {
    beside->thread.join();
  } else {
    beside->work(beside->context);
  }
  beside->finished = true;
}

}  // namespace tharnwick
