// The console and Ctrl-C on Windows: _isatty, stderr, and the console's
// control handler (which Windows runs on a thread of its own).
#include "progress_display.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tharnwick {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_exit_at_once{false};
std::atomic<bool> g_caught{false};
const char* g_line = nullptr;
int g_exit_status = 0;

BOOL WINAPI note_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // A second one: what Windows does without the tool.
  if (g_interrupted.exchange(true)) return FALSE;
  if (g_exit_at_once) {
    if (g_line) {
      DWORD written = 0;
      ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), g_line,
                  static_cast<DWORD>(std::strlen(g_line)), &written, nullptr);
    }
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(g_exit_status));
  }
  return TRUE;
}

}  // namespace

bool standard_error_is_terminal() { return ::_isatty(::_fileno(stderr)) != 0; }

void write_to_standard_error(const char* text, std::size_t size) {
  std::fwrite(text, 1, size, stderr);
  std::fflush(stderr);
}

void catch_interrupt(InterruptAction action, const char* line, int exit_status) {
  g_interrupted = false;
  g_line = line;
  g_exit_status = exit_status;
  g_exit_at_once = action == InterruptAction::exit_at_once;
  g_caught = ::SetConsoleCtrlHandler(note_interrupt, TRUE) != 0;
}

void release_interrupt() {
  if (g_caught) ::SetConsoleCtrlHandler(note_interrupt, FALSE);
  g_caught = false;
  g_exit_at_once = false;
}

bool interrupt_requested() { return g_interrupted; }

}  // namespace tharnwick
