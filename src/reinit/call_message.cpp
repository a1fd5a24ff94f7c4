#include "call_message.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tharnwick {

void write_message(const CallMessage& message, const char* format, ...) {
  if (!message.text || message.size == 0) return;
  std::va_list arguments;
  va_start(arguments, format);
  // vsnprintf cuts to size - 1 and terminates; a failure leaves "".
  if (std::vsnprintf(message.text, message.size, format, arguments) < 0) message.text[0] = '\0';
  va_end(arguments);
}

NumberText number_text(double value) {
  NumberText number{};
  // printf's spelling of a NaN or an infinity differs between C libraries.
  if (std::isnan(value)) {
    std::strcpy(number.text, "nan");
  } else if (std::isinf(value)) {
    std::strcpy(number.text, value > 0 ? "inf" : "-inf");
  } else {
    const std::to_chars_result written =
        std::to_chars(number.text, number.text + sizeof number.text - 1, value);
    *written.ptr = '\0';
  }
  return number;
}

}  // namespace tharnwick
