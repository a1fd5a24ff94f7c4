// Writing the one line that explains a failed call into the caller's buffer.
#ifndef THARNWICK_SRC_REINIT_CALL_MESSAGE_H
#define THARNWICK_SRC_REINIT_CALL_MESSAGE_H

#include "reinit_call.h"

namespace tharnwick {

// printf-style text into message, cut to message.size - 1 bytes and always
// terminated; nothing when no message is wanted. Allocates nothing, so it
// also serves a call that ran out of memory.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 2, 3)))
#endif
void write_message(const CallMessage& message, const char* format, ...);

// A number as messages show it: the shortest text that reads back as the
// same double, and "nan", "inf" or "-inf" on every platform.
struct NumberText {
  char text[32];
};
NumberText number_text(double value);

}  // namespace tharnwick

#endif
