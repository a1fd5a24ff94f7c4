// The node and element blocks of a mesh file, scanned in a window of the
// file's bytes instead of through the streams' formatted input, with the
// same results: every line, token, int and real ends where the stream's
// extraction ends it, has the value it gives, and fails where it fails
// (libstdc++'s num_get in the classic locale: see mesh_text_scanning.cpp),
// except that no token is taken past kMaxTokenBytes bytes: a longer one
// fails. The plain decimal forms are parsed here; whatever else a node field
// holds is handed to a string stream.
#ifndef THARNWICK_SRC_MESHIO_MESH_TEXT_SCANNING_H
#define THARNWICK_SRC_MESHIO_MESH_TEXT_SCANNING_H

#include "meshio/mesh_reader_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

namespace tharnwick {

// A window onto the rest of a stream's bytes, read in chunks through its
// buffer. It holds one token whole at most, so it grows only when it is
// smaller than kMaxTokenBytes + 1 bytes, and then to that size.
struct TextWindow {
  std::streambuf* source = nullptr;
  // A read error of the source passes on as its exception unless this is
  // set: then the extraction that meets it fails, and every one after it.
  bool swallow_read_errors = false;
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t begin = 0;  // the first byte not yet taken
  std::size_t end = 0;    // one past the last byte read
  bool source_ended = false;
  bool read_failed = false;
  // An extraction reached the end of the input (the stream's eofbit):
  // nothing more is extracted.
  bool stopped = false;
};

// A window of `bytes` (at least 1) on what `source` holds from its current
// position; stopped from the start when the stream that owns it has failed
// or ended.
TextWindow open_text_window(std::streambuf* source, std::size_t bytes,
                            bool swallow_read_errors, bool stream_good);

// `in >> token`: leading white space skipped, then the run of characters up
// to the next white space, of which at most kMaxTokenBytes + 1 are taken (a
// token longer than kMaxTokenBytes is to be refused).
bool next_token(TextWindow& window, std::string& token);

// `in >> value` for an int, byte by byte, reading more as it needs; it fails
// once the sign and digits run past kMaxTokenBytes bytes.
bool next_int_by_bytes(TextWindow& window, int& value);

namespace text_scanning {

// Eight bytes at once, first byte lowest, where the byte order allows.
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || \
    defined(_M_X64) || defined(_M_ARM64)
constexpr bool kEightBytesAtOnce = true;
#else
constexpr bool kEightBytesAtOnce = false;
#endif

// 0x80 in each byte of `t` (bytes less '0') that is not a decimal digit.
inline constexpr std::uint64_t non_digit_bytes(std::uint64_t t) {
  return (((t & 0x7F7F7F7F7F7F7F7Fu) + 0x7676767676767676u) | t) & 0x8080808080808080u;
}

inline int lowest_set_bit(std::uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(bits);
#else
  int position = 0;
  while ((bits & 1) == 0) {
    bits >>= 1;
    ++position;
  }
  return position;
#endif
}

// The value of eight decimal digits, bytes less '0', the first one lowest.
inline std::uint32_t eight_digits(std::uint64_t t) {
  t = t * 10 + (t >> 8);
  t = (((t & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
       (((t >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
      32;
  return static_cast<std::uint32_t>(t);
}

constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace text_scanning

// `in >> value` for up to `count` ints in a row, stopping at the first that
// fails: how many were read. Inline for the element block's sake: the
// common int takes a few instructions.
inline int next_ints(TextWindow& window, int* values, int count) {
  if (window.stopped) return 0;
  int got = 0;
  char* const bytes = window.bytes.get();
  const char* p = bytes + window.begin;
  const char* const e = bytes + window.end;
  // The common int: at most seven digits, all in the window with the byte
  // that ends them. A sign, a failure and longer ints take the careful way.
  while (text_scanning::kEightBytesAtOnce && got < count) {
    while (p != e && text_scanning::is_space(*p)) ++p;
    if (e - p <= 8) break;
    std::uint64_t t = 0;
    std::memcpy(&t, p, sizeof t);
    t ^= 0x3030303030303030u;
    const std::uint64_t ends = text_scanning::non_digit_bytes(t);
    if (ends == 0) break;
    const int length = text_scanning::lowest_set_bit(ends) / 8;
    if (length == 0) break;
    values[got++] = static_cast<int>(text_scanning::eight_digits(t << (64 - 8 * length)));
    p += length;
  }
  window.begin = static_cast<std::size_t>(p - bytes);
  while (got < count && next_int_by_bytes(window, values[got])) ++got;
  return got;
}

inline bool next_int(TextWindow& window, int& value) {
  return next_ints(window, &value, 1) == 1;
}

enum class NodeLine { missing, malformed, without_phi, with_phi };

// One node line, as `std::getline(in, line)` and then `fields >> x >> y >> z`
// and `fields >> phi` on a string stream over the line: missing when no line
// is left, malformed when one of the coordinates does not read, with_phi
// when a fourth real follows. The line is read field by field and never
// held whole, so its blanks and whatever follows its fields cost no memory.
// A field longer than kMaxTokenBytes makes the line malformed, phi's too
// (it is not taken for a missing value). `fields` serves the forms that are
// not parsed here; its exception mask is the caller's.
NodeLine next_node_line(TextWindow& window, std::istringstream& fields, double& x,
                        double& y, double& z, double& phi);

}  // namespace tharnwick

#endif
