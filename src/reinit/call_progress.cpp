#include "call_progress.h"

#include "call_message.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>

namespace tharnwick {
namespace {

// Runs tell the callback at most once per this fraction of the call: often
// enough for a display, seldom enough that a slow callback (a Python one)
// costs nothing measurable.
constexpr double kSmallestStep = 1.0 / 1024;

bool tell(CallProgress* progress, double fraction) {
  progress->told = fraction;
  // A C++ callback that throws breaks its contract; it cancels rather than
  // letting the exception out of a C function.
  try {
    if (progress->callback(fraction, progress->user_data) != 0) progress->cancelled = true;
  } catch (...) {
    progress->cancelled = true;
  }
  return !progress->cancelled;
}

}  // namespace

bool report_progress(CallProgress* progress, double fraction) {
  if (!progress) return true;
  if (progress->cancelled) return false;
  fraction = std::min(1.0, fraction);
  if (!(fraction > progress->told)) return true;  // told already (or NaN)
  return tell(progress, std::max(0.0, fraction));
}

void enter_progress_span(CallProgress* progress, double begin, double end) {
  if (!progress) return;
  progress->span_begin = begin;
  progress->span_end = end;
}

bool report_runs_done(CallProgress* progress, std::size_t done, std::size_t total) {
  if (!progress) return true;
  if (progress->cancelled) return false;
  if (done >= total) return report_progress(progress, progress->span_end);
  const double fraction =
      progress->span_begin + (progress->span_end - progress->span_begin) *
                                 (static_cast<double>(done) / static_cast<double>(total));
  if (fraction < progress->told + kSmallestStep) return true;
  return report_progress(progress, fraction);
}

int explain_cancel(const CallProgress& progress, const CallMessage& message, const char* doing) {
  write_message(message, "cancelled by the progress callback at %.1f%% of the call, %s",
                100.0 * std::max(0.0, progress.told), doing);
  return THARNWICK_CANCELLED;
}

int progress_after(CallProgress* progress, const CallMessage& message, double fraction,
                   const char* done) {
  if (report_progress(progress, fraction)) return THARNWICK_SUCCESS;
  return explain_cancel(*progress, message, done);
}

}  // namespace tharnwick
