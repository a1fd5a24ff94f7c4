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

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <ios>
#include <system_error>

namespace tharnwick {
namespace {

// The classic locale's white space: blank, \t, \n, \v, \f and \r.
constexpr bool is_space_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A byte after which a plain decimal needs a closer look: one that may
// continue a number in some form.
constexpr bool is_number_byte(char c) {
  return is_digit(c) || c == '.' || c == '+' || c == '-' || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Longer plain forms are rare in files and go to the stream.
constexpr std::ptrdiff_t kMaxPlainRealLength = 64;

// Reads more of the source behind what the window holds from `begin` on,
// moving that to the front and growing the window when it is full. False
// when nothing more came: the source has ended or failed.
bool read_more(TextWindow& window) {
  if (window.source_ended) return false;
  const std::size_t kept = window.end - window.begin;
  if (window.begin > 0) {
    std::memmove(window.bytes.get(), window.bytes.get() + window.begin, kept);
    window.begin = 0;
    window.end = kept;
  }
  if (window.end == window.capacity) {
    std::unique_ptr<char[]> larger(new char[2 * window.capacity]);
    std::memcpy(larger.get(), window.bytes.get(), kept);
    window.bytes = std::move(larger);
    window.capacity *= 2;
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

// A string stream over one node line, in its state after some extractions:
// `next` is where it stands, `ended` its eofbit.
struct LineCursor {
  const char* next;
  const char* end;
  bool ended;
};

// A zero written as zero ("0", "0.0", ".00"), which every conversion gives
// exactly; a zero from underflow ("1e-400") is the stream's to decide.
bool only_zeros_and_point(const char* first, const char* end) {
  for (; first != end; ++first) {
    if (*first != '0' && *first != '.') return false;
  }
  return true;
}

// `fields >> value` at the cursor.
bool extract_real(LineCursor& at, std::istringstream& fields, double& value) {
  if (at.ended) return false;
  const char* first = at.next;
  while (first != at.end && is_space_byte(*first)) ++first;
  if (first == at.end) {
    at.ended = true;
    return false;
  }
  // The common real first: a plain decimal that fast_float reads up to a
  // byte the stream stops at too (white space, most often). Its end is the
  // stream's unless an exponent mark follows, which the stream would take.
  const char* digits = first + (*first == '+' || *first == '-' ? 1 : 0);
  if (digits != at.end && (is_digit(*digits) || *digits == '.')) {
    double magnitude = 0.0;
    const fast_float::from_chars_result result =
        fast_float::from_chars(digits, at.end, magnitude);
    if (result.ec == std::errc() && result.ptr - digits <= kMaxPlainRealLength &&
        (result.ptr == at.end || !is_number_byte(*result.ptr)) &&
        ((magnitude >= DBL_MIN && magnitude <= DBL_MAX) ||
         (magnitude == 0.0 && only_zeros_and_point(digits, result.ptr)))) {
      value = *first == '-' ? -magnitude : magnitude;
      at.next = result.ptr;
      at.ended = result.ptr == at.end;
      return true;
    }
  }
  const RealSpan span = scan_real(first, at.end);
  // Incomplete: the stream's conversion fails on what it took.
  if (!span.complete) return false;
  if (convert_plain_real(first, span, value)) {
    at.next = span.end;
    at.ended = span.end == at.end;
    return true;
  }
  // The stream itself, on the rest of the line: it decides the value and
  // where the number ends.
  fields.str(std::string(first, at.end));
  fields.clear();
  if (!(fields >> value)) return false;
  if (fields.eof()) {
    at.next = at.end;
    at.ended = true;
  } else {
    at.next = first + static_cast<std::ptrdiff_t>(fields.tellg());
  }
  return true;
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

bool next_line(TextWindow& window, const char*& first, const char*& last) {
  if (window.stopped) return false;
  std::size_t scanned = 0;  // bytes from `begin` known to hold no line feed
  for (;;) {
    const char* start = window.bytes.get() + window.begin;
    const std::size_t held = window.end - window.begin;
    const void* feed = std::memchr(start + scanned, '\n', held - scanned);
    if (feed != nullptr) {
      first = start;
      last = static_cast<const char*>(feed);
      window.begin += static_cast<std::size_t>(last - start) + 1;
      return true;
    }
    scanned = held;
    if (!read_more(window)) {
      if (!reached_end(window)) return false;
      if (held == 0) return false;  // nothing extracted
      first = window.bytes.get() + window.begin;
      last = first + held;
      window.begin = window.end;
      return true;
    }
  }
}

bool next_token(TextWindow& window, std::string& token) {
  token.clear();
  if (window.stopped || !skip_space(window)) return false;
  for (;;) {
    const char* start = window.bytes.get() + window.begin;
    const char* const e = window.bytes.get() + window.end;
    const char* p = start;
    while (p != e && !is_space_byte(*p)) ++p;
    token.append(start, p);
    window.begin = static_cast<std::size_t>(p - window.bytes.get());
    if (p != e) return true;
    if (!read_more(window)) return reached_end(window);
  }
}

bool next_int_by_bytes(TextWindow& window, int& value) {
  if (window.stopped || !skip_space(window)) return false;
  char c = window.bytes[window.begin];
  const bool negative = c == '-';
  if (negative || c == '+') ++window.begin;
  // Digits go on being taken past the range; the value then fails.
  const std::uint64_t limit = negative ? std::uint64_t{2147483648u} : 2147483647u;
  std::uint64_t magnitude = 0;
  bool digits = false;
  for (;;) {
    const char* p = window.bytes.get() + window.begin;
    const char* const e = window.bytes.get() + window.end;
    while (p != e && is_digit(*p)) {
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

NodeFields parse_node_fields(const char* first, const char* last,
                             std::istringstream& fields, double& x, double& y,
                             double& z, double& phi) {
  LineCursor at{first, last, false};
  if (!extract_real(at, fields, x) || !extract_real(at, fields, y) ||
      !extract_real(at, fields, z)) {
    return NodeFields::malformed;
  }
  return extract_real(at, fields, phi) ? NodeFields::with_phi : NodeFields::without_phi;
}

}  // namespace tharnwick
