/*
 * Draws the line of the current stage on standard error from two threads that take turns under the
 * display's mutex. The calling thread starts the display, then puts begin_stage and end_stage
 * around each stage, while the second thread wakes about every 100 ms and redraws if a stage is
 * set. The computation's callback hands over its fraction through an atomic, without taking the
 * mutex. The destructor stops and joins the thread.
 */
#include "progress_display.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tharnwick {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// "compute   42%   1.3 s", after a carriage return, blanks over the rest of
// the line drawn before. Under display->mutex.
void draw(ProgressDisplay* display, bool last) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - display->started).count();
  char line[96];
  int length;
  if (display->with_fraction) {
    const double fraction = std::clamp(display->fraction.load(), 0.0, 1.0);
    length = std::snprintf(line, sizeof line, "\r%-8s %3d%% %7.1f s", display->stage,
                           static_cast<int>(100.0 * fraction), seconds);
  } else {
    length = std::snprintf(line, sizeof line, "\r%-8s      %7.1f s", display->stage, seconds);
  }
  std::string text(line, static_cast<std::size_t>(std::max(length, 0)));
  const std::size_t drawn = text.size();
  // A line of 24 bytes after one of 26 gets two blanks; line_length keeps the size without them.
  if (display->line_length > drawn) text.append(display->line_length - drawn, ' ');
  display->line_length = drawn;
  if (last) text += '\n';
  write_to_standard_error(text.data(), text.size());
}

void redraw_until_stopped(ProgressDisplay* display) {
  std::unique_lock<std::mutex> lock(display->mutex);
  while (!display->stopping) {
    // The wait releases the mutex, so stages can begin and end meanwhile.
    display->wake.wait_for(lock, kRedrawEvery);
    if (!display->stopping && display->stage) draw(display, false);
  }
}

}  // namespace

ProgressDisplay::~ProgressDisplay() {
  if (!redrawing.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so that it cannot fall between the thread's test and its wait, where
    // the wake-up would be lost.
    stopping = true;
  }
  wake.notify_all();
  redrawing.join();
}

void start_progress_display(ProgressDisplay* display, bool enabled) {
  display->enabled = enabled;
  if (!enabled) return;
  try {
    display->redrawing = std::thread(redraw_until_stopped, display);
  } catch (...) {
    display->enabled = false;  // no thread: no display, the work goes on
  }
}

void begin_stage(ProgressDisplay* display, const char* name, bool with_fraction) {
  if (!display->enabled) return;
  std::lock_guard<std::mutex> lock(display->mutex);
  display->stage = name;
  display->with_fraction = with_fraction;
  display->fraction = 0.0;
  display->started = std::chrono::steady_clock::now();
  display->line_length = 0;
  draw(display, false);
}

void end_stage(ProgressDisplay* display) {
  if (!display->enabled) return;
  std::lock_guard<std::mutex> lock(display->mutex);
  if (!display->stage) return;
  draw(display, true);
  display->stage = nullptr;
}

extern "C" int report_progress_to_display(double fraction, void* display) {
  static_cast<ProgressDisplay*>(display)->fraction = fraction;
  return interrupt_requested() ? 1 : 0;
}

}  // namespace tharnwick
