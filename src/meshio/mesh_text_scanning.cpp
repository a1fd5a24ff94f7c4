// Numbers as the standard streams extract them in the classic locale
// (libstdc++'s num_get, which the reader used before and whose results it
// keeps): an int is an optional sign and decimal digits, and fails outside
// the 32-bit range; a real is an optional sign, digits with at most one
// point, then, if a digit came before it, an exponent mark 'e' or 'E' with
// an optional sign and digits. The characters that fit are taken even when
// they do not make a number ("1e" is taken whole and fails), and the first
// one that does not fit ends the number.
#include "meshio/mesh_text_scanning.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <ios>
#include <system_error>

namespace tharnwick {
namespace {

// The classic locale's white space: blank, \t, \n, \v, \f and \r.
constexpr bool is_space_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// White space within a line: all of it but the line feed.
constexpr bool is_blank_byte(char c) { return c != '\n' && is_space_byte(c); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A byte after which a plain decimal needs a closer look: one that may
// continue a number in some form.
constexpr bool is_number_byte(char c) {
  return is_digit(c) || c == '.' || c == '+' || c == '-' || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Longer plain forms are rare in files and go to the stream.
constexpr std::ptrdiff_t kMaxPlainRealLength = 64;

// A token and the byte after it, which tells whether it is longer.
constexpr std::size_t kHeldTokenBytes = kMaxTokenBytes + 1;

// Reads more of the source behind what the window holds from `begin` on,
// moving that to the front. The window is never full from `begin` here: it
// holds less than a token there (hold_token makes the room) or nothing.
// False when nothing more came: the source has ended or failed.
bool read_more(TextWindow& window) {
  if (window.source_ended) return false;
  const std::size_t kept = window.end - window.begin;
  if (window.begin > 0) {
    std::memmove(window.bytes.get(), window.bytes.get() + window.begin, kept);
    window.begin = 0;
    window.end = kept;
  }
  try {
    const std::streamsize got = window.source->sgetn(
        window.bytes.get() + window.end,
        static_cast<std::streamsize>(window.capacity - window.end));
    if (got <= 0) {
      window.source_ended = true;
      return false;
    }
    window.end += static_cast<std::size_t>(got);
    return true;
  } catch (const std::ios_base::failure&) {
    if (!window.swallow_read_errors) throw;
    window.source_ended = true;
    window.read_failed = true;
    return false;
  }
}

// At least kHeldTokenBytes bytes from `begin` on in the window, or all that
// is left of the input; a smaller window grows to that size first.
void hold_token(TextWindow& window) {
  if (window.capacity < kHeldTokenBytes) {
    const std::size_t kept = window.end - window.begin;
    std::unique_ptr<char[]> larger(new char[kHeldTokenBytes]);
    std::memcpy(larger.get(), window.bytes.get() + window.begin, kept);
    window.bytes = std::move(larger);
    window.capacity = kHeldTokenBytes;
    window.begin = 0;
    window.end = kept;
  }
  while (window.end - window.begin < kHeldTokenBytes && read_more(window)) {
  }
}

// The window's next byte, or false at the end of the input.
bool peek(TextWindow& window, char& c) {
  if (window.begin == window.end && !read_more(window)) return false;
  c = window.bytes[window.begin];
  return true;
}

// At the end of the input: the stream's eofbit, or a failure on a read error.
bool reached_end(TextWindow& window) {
  window.stopped = true;
  return !window.read_failed;
}

// The stream's sentry: false at the end of the input, else the window
// stands on the first byte that is not white space.
bool skip_space(TextWindow& window) {
  for (;;) {
    if (window.begin == window.end && !read_more(window)) {
      reached_end(window);
      return false;
    }
    const char* p = window.bytes.get() + window.begin;
    const char* const e = window.bytes.get() + window.end;
    while (p != e && is_space_byte(*p)) ++p;
    window.begin = static_cast<std::size_t>(p - window.bytes.get());
    if (p != e) return true;
  }
}

// The string stream's sentry on a node line: true when the window stands on
// the next field's first byte, false at the line's end (its line feed, left
// in place, or the end of the input).
bool skip_blanks(TextWindow& window) {
  for (;;) {
    const char* p = window.bytes.get() + window.begin;
    const char* const e = window.bytes.get() + window.end;
    while (p != e && is_blank_byte(*p)) ++p;
    window.begin = static_cast<std::size_t>(p - window.bytes.get());
    if (p != e) return *p != '\n';
    if (!read_more(window)) return false;
  }
}

// Takes the rest of the line and its line feed, unread: false when the input
// ends first.
bool skip_line(TextWindow& window) {
  for (;;) {
    const char* const start = window.bytes.get() + window.begin;
    const void* feed = std::memchr(start, '\n', window.end - window.begin);
    if (feed != nullptr) {
      window.begin = static_cast<std::size_t>(static_cast<const char*>(feed) -
                                              window.bytes.get()) + 1;
      return true;
    }
    window.begin = window.end;
    if (!read_more(window)) return false;
  }
}

// A read error came before the line's end: std::getline fails on it.
bool line_cut_by_read_error(const TextWindow& window) {
  return window.read_failed &&
         std::memchr(window.bytes.get() + window.begin, '\n', window.end - window.begin) ==
             nullptr;
}

// The characters that the stream takes for a real starting at `first`.
struct RealSpan {
  const char* end;  // the first character not taken
  bool complete;    // they form a number: a digit, and one after a mark
  bool negative;    // a leading '-'
  bool signed_;     // a leading '+' or '-'
  bool nonzero;     // a digit other than 0 before the exponent
};

RealSpan scan_real(const char* first, const char* last) {
  RealSpan span{first, false, false, false, false};
  const char* p = first;
  if (p != last && (*p == '+' || *p == '-')) {
    span.negative = *p == '-';
    span.signed_ = true;
    ++p;
  }
  bool mantissa = false;
  bool point = false;
  for (; p != last; ++p) {
    if (is_digit(*p)) {
      mantissa = true;
      span.nonzero = span.nonzero || *p != '0';
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  span.complete = mantissa;
  if (mantissa && p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != last && (*p == '+' || *p == '-')) ++p;
    const char* exponent = p;
    while (p != last && is_digit(*p)) ++p;
    span.complete = p != exponent;
  }
  span.end = p;
  return span;
}

// The value of a complete span when it is a plain decimal whose conversion
// is certain to be the stream's: a normal double, or zero from zero digits.
// Both round correctly to nearest, so they agree there. Overflow (which
// fails in the stream), underflow, subnormals and long forms are left to
// the stream.
bool convert_plain_real(const char* first, const RealSpan& span, double& value) {
  const char* digits = first + (span.signed_ ? 1 : 0);
  if (span.end - digits > kMaxPlainRealLength) return false;
  double magnitude = 0.0;
  const fast_float::from_chars_result result =
      fast_float::from_chars(digits, span.end, magnitude);
  if (result.ec != std::errc() || result.ptr != span.end) return false;
  if (magnitude == 0.0 ? span.nonzero : !(magnitude >= DBL_MIN && magnitude <= DBL_MAX)) {
    return false;
  }
  value = span.negative ? -magnitude : magnitude;
  return true;
}

// A zero written as zero ("0", "0.0", ".00"), which every conversion gives
// exactly; a zero from underflow ("1e-400") is the stream's to decide.
bool only_zeros_and_point(const char* first, const char* end) {
  for (; first != end; ++first) {
    if (*first != '0' && *first != '.') return false;
  }
  return true;
}

enum class Field { value, absent, failed, too_long };

// `fields >> value` for the next field of a node line: absent at the line's
// end, too_long when the characters of the real run past kMaxTokenBytes.
Field next_field(TextWindow& window, std::istringstream& fields, double& value) {
  if (!skip_blanks(window)) return Field::absent;
  hold_token(window);
  const char* const first = window.bytes.get() + window.begin;
  const std::size_t held = window.end - window.begin;
  // Fewer bytes are held only at the end of the input.
  const char* const limit = first + std::min(held, kHeldTokenBytes);
  // The common real first: a plain decimal that fast_float reads up to a
  // byte the stream stops at too (white space, most often). Its end is the
  // stream's unless an exponent mark follows, which the stream would take.
  const char* digits = first + (*first == '+' || *first == '-' ? 1 : 0);
  if (digits != limit && (is_digit(*digits) || *digits == '.')) {
    double magnitude = 0.0;
    const fast_float::from_chars_result result =
        fast_float::from_chars(digits, limit, magnitude);
    if (result.ec == std::errc() && result.ptr - digits <= kMaxPlainRealLength &&
        (result.ptr == limit || !is_number_byte(*result.ptr)) &&
        ((magnitude >= DBL_MIN && magnitude <= DBL_MAX) ||
         (magnitude == 0.0 && only_zeros_and_point(digits, result.ptr)))) {
      value = *first == '-' ? -magnitude : magnitude;
      window.begin += static_cast<std::size_t>(result.ptr - first);
      return Field::value;
    }
  }
  const RealSpan span = scan_real(first, limit);
  if (static_cast<std::size_t>(span.end - first) > kMaxTokenBytes) return Field::too_long;
  // Incomplete: the stream's conversion fails on what it took.
  if (!span.complete) return Field::failed;
  if (convert_plain_real(first, span, value)) {
    window.begin += static_cast<std::size_t>(span.end - first);
    return Field::value;
  }
  // The stream itself, on what the window holds of the line and after it:
  // it decides the value and where the number ends (before the line feed).
  fields.str(std::string(first, limit));
  fields.clear();
  if (!(fields >> value)) return Field::failed;
  const std::size_t taken = fields.eof() ? static_cast<std::size_t>(limit - first)
                                         : static_cast<std::size_t>(fields.tellg());
  if (taken > kMaxTokenBytes) return Field::too_long;
  window.begin += taken;
  return Field::value;
}

}  // namespace

TextWindow open_text_window(std::streambuf* source, std::size_t bytes,
                            bool swallow_read_errors, bool stream_good) {
  TextWindow window;
  window.source = source;
  window.swallow_read_errors = swallow_read_errors;
  window.capacity = bytes < 1 ? 1 : bytes;
  window.bytes.reset(new char[window.capacity]);
  window.stopped = !stream_good;
  return window;
}

bool next_token(TextWindow& window, std::string& token) {
  token.clear();
  if (window.stopped || !skip_space(window)) return false;
  hold_token(window);
  const char* const start = window.bytes.get() + window.begin;
  const std::size_t held = window.end - window.begin;
  const char* const limit = start + std::min(held, kHeldTokenBytes);
  const char* p = start;
  while (p != limit && !is_space_byte(*p)) ++p;
  token.assign(start, p);
  window.begin += static_cast<std::size_t>(p - start);
  // The token runs to the end of the input: the stream's eofbit.
  if (p == start + held && held < kHeldTokenBytes) return reached_end(window);
  return true;
}

bool next_int_by_bytes(TextWindow& window, int& value) {
  if (window.stopped || !skip_space(window)) return false;
  char c = window.bytes[window.begin];
  const bool negative = c == '-';
  std::size_t length = 0;  // bytes taken: the sign and the digits
  if (negative || c == '+') {
    ++window.begin;
    length = 1;
  }
  // Digits go on being taken past the range; the value then fails.
  const std::uint64_t limit = negative ? std::uint64_t{2147483648u} : 2147483647u;
  std::uint64_t magnitude = 0;
  bool digits = false;
  for (;;) {
    const char* p = window.bytes.get() + window.begin;
    const char* const e = window.bytes.get() + window.end;
    while (p != e && is_digit(*p)) {
      if (length == kMaxTokenBytes) {
        window.begin = static_cast<std::size_t>(p - window.bytes.get());
        return false;
      }
      ++length;
      digits = true;
      if (magnitude <= limit) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    window.begin = static_cast<std::size_t>(p - window.bytes.get());
    if (p != e) break;
    if (!peek(window, c)) {
      if (!reached_end(window)) return false;
      break;
    }
  }
  if (!digits || magnitude > limit) return false;
  const std::int64_t signed_value = negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude);
  value = static_cast<int>(signed_value);
  return true;
}

NodeLine next_node_line(TextWindow& window, std::istringstream& fields, double& x,
                        double& y, double& z, double& phi) {
  if (window.stopped) return NodeLine::missing;
  // std::getline extracts nothing at the end of the input.
  if (window.begin == window.end && !read_more(window)) {
    reached_end(window);
    return NodeLine::missing;
  }
  double* const coordinates[] = {&x, &y, &z};
  for (double* coordinate : coordinates) {
    if (next_field(window, fields, *coordinate) != Field::value) {
      return line_cut_by_read_error(window) ? NodeLine::missing : NodeLine::malformed;
    }
  }
  const Field last = next_field(window, fields, phi);
  if (last == Field::too_long) {
    return line_cut_by_read_error(window) ? NodeLine::missing : NodeLine::malformed;
  }
  // A line that ends the input without a line feed sets the stream's eofbit;
  // a read error before its end fails std::getline.
  if (!skip_line(window) && !reached_end(window)) return NodeLine::missing;
  return last == Field::value ? NodeLine::with_phi : NodeLine::without_phi;
}

}  // namespace tharnwick
