// What tharnwick-reinit shows while it works, and how Ctrl-C stops it.
//
// On a terminal, one line per stage (read, compute, write), redrawn in place
// about every tenth of a second: the fraction done where the library gives
// one (the fast function's progress callback), and the seconds elapsed. Off
// (nothing printed, no thread started) with --quiet or when standard error
// is not a terminal.
//
// Ctrl-C during the computation: the fast function's callback answers it by
// cancelling the call, which returns THARNWICK_CANCELLED; the reference
// function takes no callback, so there the process ends at once with the
// given status after one line. Nothing has been written by then: the output
// is opened only after the computation. A second Ctrl-C ends the process as
// it would have without the tool.
#ifndef THARNWICK_TOOLS_PROGRESS_DISPLAY_H
#define THARNWICK_TOOLS_PROGRESS_DISPLAY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace tharnwick {

struct ProgressDisplay {
  bool enabled = false;
  std::mutex mutex;  // guards everything below, and the terminal's line
  std::condition_variable wake;
  std::thread redrawing;
  bool stopping = false;
  const char* stage = nullptr;  // the stage on the line; null between stages
  bool with_fraction = false;
  std::chrono::steady_clock::time_point started;
  std::atomic<double> fraction{0.0};
  std::size_t line_length = 0;  // of the line drawn last, to blank its rest

  ~ProgressDisplay();
};

// Turns the display on when enabled (not --quiet and standard error a
// terminal, standard_error_is_terminal), starting the thread that redraws.
void start_progress_display(ProgressDisplay* display, bool enabled);

// The line of a new stage, drawn at once on the calling thread: its name,
// then the fraction (with_fraction) and the seconds since now.
void begin_stage(ProgressDisplay* display, const char* name, bool with_fraction);

// The stage's line drawn a last time and ended with a line feed; nothing
// when no stage is on the line.
void end_stage(ProgressDisplay* display);

// The fast function's progress callback (user data: the display): keeps
// the fraction for the line, and cancels (returns 1) once Ctrl-C was
// pressed. Called on the caller's thread.
extern "C" int report_progress_to_display(double fraction, void* display);

// ---- The platform half: progress_display_posix.cpp, _windows.cpp ----

bool standard_error_is_terminal();

// All of text to standard error, unbuffered.
void write_to_standard_error(const char* text, std::size_t size);

enum class InterruptAction {
  cancel,        // Ctrl-C is only noted (interrupt_requested)
  exit_at_once,  // Ctrl-C writes line and ends the process with exit_status
};

// From now until release_interrupt, Ctrl-C (SIGINT; on Windows Ctrl-C and
// Ctrl-Break) does what action says, once. An interrupt that the parent
// made the process ignore stays ignored. line must stay valid until then.
void catch_interrupt(InterruptAction action, const char* line, int exit_status);

// Ctrl-C does what it did before catch_interrupt.
void release_interrupt();

// Ctrl-C was pressed since catch_interrupt.
bool interrupt_requested();

}  // namespace tharnwick

#endif
