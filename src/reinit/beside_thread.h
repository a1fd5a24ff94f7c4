// Work on a thread of its own beside the caller's stages (beside_thread.cpp):
// a plan's making copies the coordinates while its checks and incidence run.
#ifndef THARNWICK_SRC_REINIT_BESIDE_THREAD_H
#define THARNWICK_SRC_REINIT_BESIDE_THREAD_H

#include <thread>

namespace tharnwick {

// work(context) started by start_beside and finished by finish_beside; the
// destructor joins a thread still running, and leaves work that has no
// thread unrun. work must not throw: it keeps what it fails with for the
// caller to read after finish_beside.
struct BesideThread {
  void (*work)(void*) = nullptr;
  void* context = nullptr;
  std::thread thread;
  bool finished = true;

  BesideThread() = default;
  BesideThread(const BesideThread&) = delete;
  BesideThread& operator=(const BesideThread&) = delete;
  ~BesideThread();
};

// Starts work(context) on a thread of its own; where none can be started,
// finish_beside runs it on the caller's thread.
void start_beside(BesideThread* beside, void (*work)(void*), void* context) noexcept;

// Returns once the work has run to its end.
void finish_beside(BesideThread* beside) noexcept;

}  // namespace tharnwick

#endif
