// The terminal and Ctrl-C on POSIX systems: isatty, write(2), and SIGINT.
#include "progress_display.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace tharnwick {
namespace {

// What the handler may touch: static storage and sig_atomic_t alone.
volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_exit_at_once = 0;
const char* g_line = nullptr;
std::size_t g_line_size = 0;
int g_exit_status = 0;
bool g_caught = false;
struct sigaction g_previous {};

extern "C" void note_interrupt(int) {
  g_interrupted = 1;
  if (g_exit_at_once) {
    if (g_line) {
      const ssize_t ignored = ::write(STDERR_FILENO, g_line, g_line_size);
      (void)ignored;
    }
    ::_exit(g_exit_status);
  }
}

}  // namespace

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_to_standard_error(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to show it: the work goes on
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void catch_interrupt(InterruptAction action, const char* line, int exit_status) {
  g_interrupted = 0;
  g_line = line;
  g_line_size = line ? std::strlen(line) : 0;
  g_exit_status = exit_status;
  g_exit_at_once = action == InterruptAction::exit_at_once;
  if (::sigaction(SIGINT, nullptr, &g_previous) != 0) return;
  // Ignored by the parent (a background job of a shell without job
  // control): stays ignored.
  if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler == SIG_IGN) return;
  struct sigaction action_taken {};
  action_taken.sa_handler = note_interrupt;
  sigemptyset(&action_taken.sa_mask);
  // Once: a second Ctrl-C finds the default action back.
  action_taken.sa_flags = SA_RESETHAND;
  g_caught = ::sigaction(SIGINT, &action_taken, nullptr) == 0;
}

void release_interrupt() {
  if (g_caught) ::sigaction(SIGINT, &g_previous, nullptr);
  g_caught = false;
  g_exit_at_once = 0;
}

bool interrupt_requested() { return g_interrupted != 0; }

}  // namespace tharnwick
