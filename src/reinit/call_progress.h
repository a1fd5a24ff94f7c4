// What a call tells its caller's progress callback, and whether the callback
// cancelled it: one record a call, used on the caller's thread only.
#ifndef THARNWICK_SRC_REINIT_CALL_PROGRESS_H
#define THARNWICK_SRC_REINIT_CALL_PROGRESS_H

#include "reinit_call.h"

#include <cstddef>

namespace tharnwick {

struct CallProgress {
  int (*callback)(double fraction, void* user_data) = nullptr;
  void* user_data = nullptr;
  // The part of the whole call that the running stage stands for: its
  // runs' fractions go from span_begin to span_end.
  double span_begin = 0.0;
  double span_end = 1.0;
  double told = -1.0;  // the last fraction passed; below 0 before the first
  bool cancelled = false;
};

// Tells the callback that the call has come to fraction (a stage's end),
// unless it was told as much already. False once the callback has
// cancelled, and then it is not called again. Null progress: true.
bool report_progress(CallProgress* progress, double fraction);

// The running stage stands for the fractions begin to end of the call.
void enter_progress_span(CallProgress* progress, double begin, double end);

// done of total runs of the running stage are finished: tells the callback
// when that has moved a thousandth of the call or more since it was last
// told, or when the stage is done. False once the callback has cancelled.
bool report_runs_done(CallProgress* progress, std::size_t done, std::size_t total);

// Whether the callback has cancelled the call (false for null progress).
inline bool progress_cancelled(const CallProgress* progress) {
  return progress && progress->cancelled;
}

// Code 6 explained: where the call was when the callback cancelled it.
int explain_cancel(const CallProgress& progress, const CallMessage& message, const char* doing);

// report_progress at a stage's end: 0 to go on, or code 6 explained as
// cancelled after <done>.
int progress_after(CallProgress* progress, const CallMessage& message, double fraction,
                   const char* done);

}  // namespace tharnwick

#endif
