// A legacy .vtk file walked whole before VTK's reader takes it, for the
// reason below. Built with VTK only, beside mesh_input_vtk.cpp.
#include "mesh_input_formats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tharnwick {
namespace mesh_input {
namespace {

// VTK 9.1's legacy reader takes an array that the file cuts short as read:
// what is missing keeps whatever the array's fresh memory holds, and the
// reader's only word is a warning to the output window, which the tool keeps
// quiet. So before VTK reads a .vtk file the tool walks its sections as that
// reader walks them (vtkDataReader, vtkUnstructuredGridReader), and checks
// that each holds what its header declares: the bytes that the counts and
// the value type take in a BINARY file, that many numbers that VTK's reader
// takes in an ASCII one.

// The blanks of `istream >>` in the C locale.
bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The file's bytes through a buffer that can look a few bytes ahead and skip
// far without reading what it skips.
class ByteWindow {
 public:
  bool open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) return false;
    struct stat status;
    if (::fstat(::fileno(file_.get()), &status) == 0 && S_ISREG(status.st_mode)) {
      size_ = static_cast<std::uint64_t>(status.st_size);
      seekable_ = true;
    }
    return true;
  }

  // The byte `ahead` places on, or -1 past the end of the file.
  int peek(std::size_t ahead = 0) {
    if (begin_ + ahead >= end_ && !fill(ahead + 1)) return -1;
    return static_cast<unsigned char>(buffer_[begin_ + ahead]);
  }
  int get() {
    const int c = peek();
    if (c >= 0) ++begin_;
    return c;
  }
  bool at_end() { return peek() < 0; }
  bool read_failed() const { return read_failed_; }

  // Passes over blanks; then takes up to `longest` bytes up to the next
  // blank into *word (the ASCII values' hot path, so on the buffer itself).
  void skip_blanks() {
    for (;;) {
      while (begin_ < end_ && is_blank(buffer_[begin_])) ++begin_;
      if (begin_ < end_ || !fill(1)) return;
    }
  }
  void take_word(std::string* word, std::size_t longest) {
    word->clear();
    for (;;) {
      std::size_t stop = begin_;
      const std::size_t limit = begin_ + std::min(end_ - begin_, longest - word->size());
      while (stop < limit && !is_blank(buffer_[stop])) ++stop;
      word->append(buffer_.data() + begin_, stop - begin_);
      begin_ = stop;
      if (stop < end_ || word->size() == longest || !fill(1)) return;
    }
  }

  // Passes over up to `count` bytes; returns how many the file held.
  std::uint64_t skip(std::uint64_t count) {
    const std::uint64_t buffered = end_ - begin_;
    if (count <= buffered) {
      begin_ += static_cast<std::size_t>(count);
      return count;
    }
    offset_ += end_;
    begin_ = end_ = 0;
    std::uint64_t left = count - buffered;
    if (seekable_) {
      const std::uint64_t available = size_ > offset_ ? size_ - offset_ : 0;
      const std::uint64_t step = std::min(left, available);
      if (step > 0 && ::fseeko(file_.get(), static_cast<off_t>(step), SEEK_CUR) == 0) {
        offset_ += step;
        return buffered + step;
      }
      if (step == 0) return buffered;
    }
    // A pipe, or a seek that failed: read through.
    std::uint64_t skipped = buffered;
    while (left > 0 && fill(1)) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, end_ - begin_));
      begin_ += step;
      skipped += step;
      left -= step;
    }
    return skipped;
  }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  // At least `wanted` bytes from begin_ on, unless the file ends first.
  bool fill(std::size_t wanted) {
    if (end_ - begin_ >= wanted) return true;
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      offset_ += begin_;
      end_ -= begin_;
      begin_ = 0;
    }
    if (wanted > buffer_.size()) buffer_.resize(wanted);
    while (end_ < wanted && file_) {
      const std::size_t got =
          std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
      end_ += got;
      if (got == 0) {
        read_failed_ = std::ferror(file_.get()) != 0;
        break;
      }
    }
    return end_ >= wanted;
  }

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;  // the file offset of buffer_[0]
  std::uint64_t size_ = 0;
  bool seekable_ = false;
  bool read_failed_ = false;
};

// How VTK's legacy reader reads the values of one data type.
struct LegacyValueType {
  enum Form { integer, real, bits, strings, variants } form;
  int binary_bytes;            // each value's bytes in a BINARY file (integer, real)
  long long lowest;            // an ASCII integer's range, as `istream >>` checks it
  unsigned long long highest;  // (for unsigned types the magnitude, either sign)
  bool single_precision;       // an ASCII real that overflows a float fails
};

bool lowercase_starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The data types of vtkDataReader::ReadArray, tried in its order and by its
// prefixes (char and signed_char whole), so that a name reads as VTK reads
// it. Chars are read as ints in ASCII files, vtkIdType as 4-byte ints in
// BINARY ones.
bool legacy_value_type(const std::string& type_name, LegacyValueType* type) {
  using T = LegacyValueType;
  struct Row {
    const char* name;
    bool prefix;
    LegacyValueType type;
  };
  static const Row kRows[] = {
      {"bit", true, {T::bits, 0, LLONG_MIN, LLONG_MAX, false}},
      {"char", false, {T::integer, 1, INT_MIN, INT_MAX, false}},
      {"signed_char", false, {T::integer, 1, INT_MIN, INT_MAX, false}},
      {"unsigned_char", true, {T::integer, 1, INT_MIN, INT_MAX, false}},
      {"short", true, {T::integer, 2, SHRT_MIN, SHRT_MAX, false}},
      {"unsigned_short", true, {T::integer, 2, 0, USHRT_MAX, false}},
      {"vtkidtype", true, {T::integer, 4, INT_MIN, INT_MAX, false}},
      {"int", true, {T::integer, 4, INT_MIN, INT_MAX, false}},
      {"unsigned_int", true, {T::integer, 4, 0, UINT_MAX, false}},
      {"long", true, {T::integer, sizeof(long), LONG_MIN, LONG_MAX, false}},
      {"unsigned_long", true, {T::integer, sizeof(unsigned long), 0, ULONG_MAX, false}},
      {"vtktypeint64", true, {T::integer, 8, LLONG_MIN, LLONG_MAX, false}},
      {"vtktypeuint64", true, {T::integer, 8, 0, ULLONG_MAX, false}},
      {"float", true, {T::real, 4, 0, 0, true}},
      {"double", true, {T::real, 8, 0, 0, false}},
      {"string", true, {T::strings, 0, 0, 0, false}},
      {"utf8_string", true, {T::strings, 0, 0, 0, false}},
      {"variant", true, {T::variants, 0, 0, 0, false}},
  };
  const std::string name = lowercase(type_name);
  for (const Row& row : kRows) {
    if (row.prefix ? lowercase_starts_with(name, row.name) : name == row.name) {
      *type = row.type;
      return true;
    }
  }
  return false;
}

// An int, as VTK reads cells, cell types and variant type codes.
const LegacyValueType kLegacyInt{LegacyValueType::integer, 4, INT_MIN, INT_MAX, false};

// An ASCII integer as `istream >>` takes it whole: a sign, digits, within
// the type's range.
bool ascii_integer_fits(const std::string& token, const LegacyValueType& type) {
  std::size_t i = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) i = 1;
  if (i == token.size()) return false;
  unsigned long long magnitude = 0;
  for (; i < token.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(token[i]) - '0';
    if (digit > 9) return false;
    if (magnitude > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (type.lowest == 0) return magnitude <= type.highest;  // unsigned: either sign
  if (negative) return magnitude <= static_cast<unsigned long long>(-(type.lowest + 1)) + 1;
  return magnitude <= type.highest;
}

// An ASCII real as `istream >>` takes it whole: a sign, digits with at most
// one point, an exponent; no "nan" or "inf". A value beyond the type's
// largest fails in VTK's read, one below its smallest reads as 0 or a
// subnormal.
bool ascii_real_fits(const std::string& token, bool single_precision) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
  std::size_t digits = 0;
  // The digits before the point from the first nonzero one on, or less the
  // zeros after the point before it.
  long long leading = 0;
  bool nonzero = false, point = false;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++digits;
    if (!nonzero && c != '0') nonzero = true;
    if (nonzero && !point) ++leading;
    if (!nonzero && point) --leading;
  }
  if (digits == 0) return false;
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) negative = token[i++] == '-';
    const std::size_t exponent_start = i;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (i == exponent_start) return false;
    if (negative) exponent = -exponent;
  }
  if (i != token.size()) return false;
  // Fewer integer digits than the type's largest has cannot overflow.
  if (!nonzero || leading + exponent <= (single_precision ? 38 : 308)) return true;
  const char* first = token.data() + (token[0] == '+' ? 1 : 0);
  if (single_precision) {
    float value = 0;
    const auto result = std::from_chars(first, token.data() + token.size(), value);
    return result.ec == std::errc();
  }
  double value = 0;
  const auto result = std::from_chars(first, token.data() + token.size(), value);
  return result.ec == std::errc();
}

// What `vtkDataReader::DecodeString` makes of a name: %XX is the byte XX.
std::string decoded_name(const std::string& token) {
  std::string name;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '%' && i + 2 < token.size() &&
        std::isxdigit(static_cast<unsigned char>(token[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(token[i + 2]))) {
      name.push_back(static_cast<char>(std::stoi(token.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      name.push_back(token[i]);
    }
  }
  return name;
}

// Whether vtkDataReader::DecodeString reads `text` within its bounds: in
// one of fewer than three bytes it takes a '%' for the start of a %XX and
// runs on past the end.
bool vtk_decodes_within(const std::string& text) {
  return text.size() >= 3 || text.find('%') == std::string::npos;
}

// A name or token for a message line: control bytes become '?'.
std::string printable(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

class LegacyVtkScan {
 public:
  explicit LegacyVtkScan(ByteWindow* file) : file_(*file) {}

  // True when every section holds what its header declares; otherwise
  // false, and problem() is one line naming the section or array.
  bool run();
  const std::string& problem() const { return problem_; }

 private:
  enum class Attributes { point, cell };

  bool refuse(std::string why) {
    problem_ = std::move(why);
    return false;
  }
  bool cut_short(const std::string& what, const std::string& how) {
    if (file_.read_failed()) return refuse("failed to read the file in " + what);
    return refuse(what + " cut short: " + how);
  }
  bool cut_in_header(const std::string& what) {
    return cut_short(what, "the file ends in its header");
  }
  // A token that does not fit where it stands but ends the file is where
  // the file was cut, not a mistake in it.
  bool refuse_token(const std::string& what, std::string why) {
    if (file_.at_end()) return cut_in_header(what);
    return refuse(std::move(why));
  }
  // VTK's writer ends every line, so a value that ends the file may have
  // lost digits or characters to a cut (1.6 read as 1): value `index` of
  // `declared`.
  bool cut_in_value(const std::string& what, long long index, long long declared) {
    if (index + 1 < declared) return cut_after(what, index, declared);
    if (file_.read_failed()) return refuse("failed to read the file in " + what);
    return refuse(what + " may be cut short: the file ends in its last value, with no line end");
  }
  bool unrecognized_keyword(const std::string& token) {
    if (file_.at_end()) {
      return refuse("cut short after " + last_section_ + ": the file ends in \"" +
                    printable(token) + "\"");
    }
    return refuse("unrecognized keyword \"" + printable(token) + "\" after " + last_section_);
  }
  bool refuse_undecodable(const std::string& what, const std::string& text) {
    return refuse(what + ": \"" + printable(text) +
                  "\" has a '%' that VTK's reader would decode past its end");
  }
  bool cut_after(const std::string& what, long long present, long long declared,
                 const char* values = "values") {
    return cut_short(what, "the file ends after " + std::to_string(present) + " of " +
                               std::to_string(declared) + " " + values);
  }

  // `istream >> char[256]`: blanks skipped, then at most 255 bytes up to
  // the next blank. False at the end of the file.
  bool next_token(std::string* token) {
    file_.skip_blanks();
    file_.take_word(token, 255);
    return !token->empty();
  }

  // vtkDataReader::ReadLine: the rest of the line, without its end and a
  // '\r' before it. False only at the end of the file.
  bool next_line(std::string* line) {
    line->clear();
    int c = file_.get();
    if (c < 0) return false;
    for (; c >= 0 && c != '\n'; c = file_.get()) line->push_back(static_cast<char>(c));
    line_ended_ = c == '\n';
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }

  // The `getline(line, 256)` after a binary header: up to its line end,
  // within 255 bytes. What fails is `what`'s header.
  bool end_of_header_line(const std::string& what) {
    for (std::size_t stored = 0;; ++stored) {
      const int c = file_.get();
      if (c < 0) return cut_in_header(what);
      if (c == '\n') return true;
      if (stored == 255) return refuse(what + ": the header line runs on past 255 bytes");
    }
  }

  // A count in a header: a whole number from 0 to `highest`.
  bool next_count(const std::string& what, long long* count,
                  long long highest = std::numeric_limits<long long>::max()) {
    std::string token;
    if (!next_token(&token)) return cut_in_header(what);
    const auto [stop, code] = std::from_chars(token.data(), token.data() + token.size(), *count);
    if (code != std::errc() || stop != token.data() + token.size() || *count < 0 ||
        *count > highest) {
      return refuse_token(what, what + ": \"" + printable(token) + "\" is not a count");
    }
    return true;
  }

  bool next_header_token(const std::string& what, std::string* token) {
    if (!next_token(token)) return cut_in_header(what);
    return true;
  }

  bool scan_array(const std::string& what, const std::string& type_name, long long tuples,
                  long long components);
  bool scan_ascii_values(const std::string& what, const LegacyValueType& type, long long count);
  bool scan_binary_strings(const std::string& what, long long count);
  bool skip_array_metadata(const std::string& what, long long components);
  bool scan_field(const std::string& kind, long long expected_tuples, const char* grid_items);
  bool scan_legacy_cells(long long cell_count, long long size);
  bool scan_lookup_table(const std::string& what);
  bool scan_points();
  bool scan_cells();
  bool scan_cell_types();
  bool begin_attributes(Attributes attributes, long long* count);
  bool scan_attributes(Attributes attributes, long long count);
  bool check_cell_counts();

  ByteWindow& file_;
  bool binary_ = false;
  int major_version_ = 0;
  long long point_count_ = 0;
  long long cells_in_cells_ = -1;  // the CELLS section's cells; -1 before it
  long long cells_in_types_ = -1;  // the CELL_TYPES section's count; -1 before it
  bool line_ended_ = false;        // whether the last line read ended with '\n'
  std::string last_section_ = "the header";
  std::string problem_;
};

bool LegacyVtkScan::scan_array(const std::string& what, const std::string& type_name,
                               long long tuples, long long components) {
  LegacyValueType type;
  const bool any = tuples > 0 && components > 0;
  if (any && file_.at_end()) return cut_in_header(what);
  if (!legacy_value_type(type_name, &type)) {
    return refuse(what + ": VTK's reader has no data type \"" + printable(type_name) + "\"");
  }
  if (components > 0 && tuples > std::numeric_limits<long long>::max() / components) {
    return refuse(what + ": " + std::to_string(tuples) + " tuples of " +
                  std::to_string(components) + " components are more than a file holds");
  }
  const long long count = tuples * components;
  if (type.form == LegacyValueType::strings) {
    if (binary_) {
      // The header's line end is read even for no values.
      if (!file_.at_end() && !end_of_header_line(what)) return false;
      if (!scan_binary_strings(what, count)) return false;
    } else {
      std::string line;
      next_line(&line);
      for (long long i = 0; i < count; ++i) {
        if (!next_line(&line)) return cut_after(what, i, count, "strings");
        if (file_.at_end() && !line_ended_) return cut_in_value(what, i, count);
        if (!vtk_decodes_within(line)) return refuse_undecodable(what, line);
      }
    }
  } else if (binary_ && type.form != LegacyValueType::variants) {
    if (count > 0) {
      if (!end_of_header_line(what)) return false;
      const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t values = static_cast<std::uint64_t>(count);
      std::uint64_t bytes, per_byte = 1, bytes_per_value = 1;
      if (type.form == LegacyValueType::bits) {
        bytes = (values + 7) / 8;
        per_byte = 8;
      } else {
        bytes_per_value = static_cast<std::uint64_t>(type.binary_bytes);
        bytes = values <= kMax / bytes_per_value ? values * bytes_per_value : kMax;
      }
      const std::uint64_t held = file_.skip(bytes);
      if (held < bytes) {
        const std::uint64_t present = std::min(values, held * per_byte / bytes_per_value);
        return cut_after(what, static_cast<long long>(present), count);
      }
    }
  } else if (!scan_ascii_values(what, type, count)) {
    return false;
  }
  return skip_array_metadata(what, components);
}

bool LegacyVtkScan::scan_ascii_values(const std::string& what, const LegacyValueType& type,
                                      long long count) {
  std::string token;
  for (long long i = 0; i < count; ++i) {
    if (!next_token(&token)) return cut_after(what, i, count);
    bool fits;
    const char* expected;
    switch (type.form) {
      case LegacyValueType::real:
        fits = ascii_real_fits(token, type.single_precision);
        expected = type.single_precision ? "a number within a float's range" : "a number";
        break;
      case LegacyValueType::variants:
        // A type code, then the value as a string.
        fits = ascii_integer_fits(token, kLegacyInt);
        expected = "a variant's type code";
        if (fits && !file_.at_end() && !next_token(&token)) return cut_after(what, i, count);
        if (!vtk_decodes_within(token)) return refuse_undecodable(what, token);
        break;
      default:
        fits = ascii_integer_fits(token, type);
        expected = "a whole number within its type's range";
        break;
    }
    // A value that ends the file may have lost its end to the cut.
    if (file_.at_end()) return cut_in_value(what, i, count);
    if (!fits) {
      return refuse(what + ": value " + std::to_string(i + 1) + " of " + std::to_string(count) +
                    " is \"" + printable(token) + "\", not " + expected);
    }
  }
  return true;
}

bool LegacyVtkScan::scan_binary_strings(const std::string& what, long long count) {
  // Each string is its length, big-endian in 1, 2, 4 or 8 bytes as the top
  // two bits of the first byte say, then its bytes.
  for (long long i = 0; i < count; ++i) {
    const int first = file_.peek();
    if (first < 0) return cut_after(what, i, count, "strings");
    const int header = first >> 6;
    const int length_bytes = header == 3 ? 1 : header == 2 ? 2 : header == 1 ? 4 : 8;
    std::uint64_t length = 0;
    for (int b = 0; b < length_bytes; ++b) {
      const int c = file_.get();
      if (c < 0) return cut_after(what, i, count, "strings");
      length = (length << 8) | static_cast<std::uint64_t>(c);
    }
    if (length_bytes < 8) length &= (std::uint64_t{1} << (8 * length_bytes - 2)) - 1;
    if (file_.skip(length) < length) return cut_after(what, i, count, "strings");
  }
  return true;
}

bool LegacyVtkScan::skip_array_metadata(const std::string& what, long long components) {
  // Blank lines after an array are passed over, as VTK's reader pops them;
  // then a METADATA block may follow.
  for (;;) {
    std::size_t ahead = 0;
    int c = -1;
    while (ahead < 256 && ((c = file_.peek(ahead)) == ' ' || c == '\r')) ++ahead;
    if (ahead < 256 && c == '\n') {
      file_.skip(ahead + 1);
      continue;
    }
    break;
  }
  static const char kMetadata[] = "metadata";
  for (std::size_t i = 0; i < 8; ++i) {
    const int c = file_.peek(i);
    if (c < 0 || std::tolower(c) != kMetadata[i]) return true;
  }
  // Component names take a line each; information keys and anything else
  // run up to the blank line that ends the block, which VTK's writer always
  // writes.
  std::string line;
  next_line(&line);
  for (;;) {
    if (!next_line(&line)) return cut_short(what, "the file ends in its metadata");
    line = lowercase(line);
    if (line.empty()) return true;
    if (lowercase_starts_with(line, "component_names")) {
      for (long long i = 0; i < components; ++i) {
        if (!next_line(&line)) return cut_short(what, "the file ends in its metadata");
        if (!vtk_decodes_within(line)) return refuse_undecodable(what, line);
      }
    }
  }
}

bool LegacyVtkScan::scan_field(const std::string& kind, long long expected_tuples,
                               const char* grid_items) {
  std::string name;
  long long array_count = 0;
  if (!next_header_token(kind + " FIELD", &name) ||
      !next_count(kind + " FIELD", &array_count, std::numeric_limits<int>::max())) {
    return false;
  }
  for (long long a = 0; a < array_count; ++a) {
    std::string token, type_name;
    const std::string unnamed =
        kind + " array " + std::to_string(a + 1) + " of FIELD " + in_quotes(printable(name));
    if (!next_header_token(unnamed, &token)) return false;
    if (token == "NULL_ARRAY") continue;
    if (!vtk_decodes_within(token)) return refuse_undecodable(unnamed, token);
    const std::string what = kind + " array " + in_quotes(printable(decoded_name(token)));
    long long components = 0, tuples = 0;
    if (!next_count(what, &components) || !next_count(what, &tuples) ||
        !next_header_token(what, &type_name)) {
      return false;
    }
    // An attribute array of another length would make a grid that VTK
    // reads past the end of.
    if (expected_tuples >= 0 && tuples != expected_tuples) {
      return refuse_token(what, what + " has " + std::to_string(tuples) + " tuples, the grid " +
                                    std::to_string(expected_tuples) + " " + grid_items);
    }
    if (!scan_array(what, type_name, tuples, components)) return false;
    last_section_ = what;
  }
  return true;
}

bool LegacyVtkScan::scan_legacy_cells(long long cell_count, long long size) {
  // Before version 5, CELLS lists each cell as its point count and points:
  // `size` ints in all, which VTK takes apart by the counts.
  const std::string what = "cells";
  long long at = 0;
  if (binary_) {
    if (!(size == 0 && file_.at_end()) && !end_of_header_line(what)) return false;
    std::vector<std::int32_t> values;
    values.reserve(static_cast<std::size_t>(std::min<long long>(size, 1 << 20)));
    for (long long i = 0; i < size; ++i) {
      std::uint32_t value = 0;
      for (int b = 0; b < 4; ++b) {
        const int c = file_.get();
        if (c < 0) return cut_after(what, i, size);
        value = (value << 8) | static_cast<std::uint32_t>(c);
      }
      values.push_back(static_cast<std::int32_t>(value));
    }
    long long cell = 0;
    for (; cell < cell_count && at < size; ++cell) {
      const long long points = values[static_cast<std::size_t>(at)];
      if (points < 0 || points > size - at - 1) break;
      at += points + 1;
    }
    if (cell == cell_count && at == size) return true;
  } else {
    std::string token;
    for (long long cell = 0; cell < cell_count; ++cell) {
      if (!next_token(&token)) return cut_after(what, at, size);
      if (file_.at_end()) return cut_in_value(what, at, size);
      long long points = -1;
      if (ascii_integer_fits(token, kLegacyInt)) {
        std::from_chars(token.data() + (token[0] == '+'), token.data() + token.size(), points);
      }
      if (points < 0) {
        return refuse("cells: cell " + std::to_string(cell) + " has \"" + printable(token) +
                      "\" for its point count");
      }
      ++at;
      for (long long k = 0; k < points; ++k, ++at) {
        if (!next_token(&token)) return cut_after(what, at, size);
        if (file_.at_end()) return cut_in_value(what, at, size);
        if (!ascii_integer_fits(token, kLegacyInt)) {
          return refuse("cells: value " + std::to_string(at + 1) + " is \"" + printable(token) +
                        "\", not a point number");
        }
      }
    }
    if (at == size) return true;
  }
  return refuse("cells: the point counts of the " + std::to_string(cell_count) +
                " cells do not add up to the " + std::to_string(size) +
                " values that the CELLS line declares");
}

bool LegacyVtkScan::scan_lookup_table(const std::string& kind) {
  std::string name;
  long long size = 0;
  if (!next_header_token(kind + " lookup table", &name)) return false;
  const std::string what = kind + " lookup table " + in_quotes(printable(name));
  if (!next_count(what, &size, std::numeric_limits<int>::max())) return false;
  // Four components a colour: bytes in a BINARY file, floats in an ASCII one.
  if (binary_) {
    if (!end_of_header_line(what)) return false;
    const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(size);
    const std::uint64_t held = file_.skip(bytes);
    if (held < bytes) return cut_after(what, static_cast<long long>(held), 4 * size);
    return true;
  }
  return scan_ascii_values(what, {LegacyValueType::real, 4, 0, 0, true}, 4 * size);
}

bool LegacyVtkScan::scan_attributes(Attributes attributes, long long count) {
  std::string token;
  while (next_token(&token)) {
    const bool point = attributes == Attributes::point;
    const std::string kind = point ? "point-data" : "cell-data";
    const std::string keyword = lowercase(token);
    // The attribute kinds of vtkDataReader::ReadPointData and ReadCellData,
    // by their prefixes, in their order.
    struct Kind {
      const char* prefix;
      long long components;  // 0: read from the header
      bool point_only;
    };
    static const Kind kKinds[] = {
        {"scalars", 0, false},       {"vectors", 3, false},      {"tensors6", 6, false},
        {"tensors", 9, false},       {"normals", 3, false},      {"texture_coordinates", 0, false},
        {"global_ids", 1, false},    {"pedigree_ids", 1, false}, {"edge_flags", 1, true},
        {"color_scalars", 0, false},
    };
    const Kind* found = nullptr;
    for (const Kind& k : kKinds) {
      if (lowercase_starts_with(keyword, k.prefix) && (point || !k.point_only)) {
        found = &k;
        break;
      }
    }
    if (found) {
      std::string name, type_name;
      if (!next_header_token(kind + " " + token, &name)) return false;
      if (!vtk_decodes_within(name)) return refuse_undecodable(kind + " " + token, name);
      const std::string what = kind + " array " + in_quotes(printable(decoded_name(name)));
      long long components = found->components;
      const std::string prefix = found->prefix;
      if (prefix == "scalars") {
        // SCALARS name type [components] LOOKUP_TABLE table
        std::string key, table;
        if (!next_header_token(what, &type_name) || !next_header_token(what, &key)) return false;
        components = 1;
        if (lowercase(key) != "lookup_table") {
          // Read as atoi reads it: the leading digits.
          components = 0;
          std::from_chars(key.data(), key.data() + key.size(), components);
          if (components < 1) {
            return refuse_token(what,
                                what + ": \"" + printable(key) + "\" is not a component count");
          }
          if (!next_header_token(what, &key)) return false;
        }
        if (lowercase(key) != "lookup_table") {
          return refuse_token(what,
                              what + ": LOOKUP_TABLE must follow, not \"" + printable(key) + "\"");
        }
        if (!next_header_token(what, &table)) return false;
      } else if (prefix == "texture_coordinates") {
        if (!next_count(what, &components, std::numeric_limits<int>::max()) ||
            !next_header_token(what, &type_name)) {
          return false;
        }
        if (components < 1 || components > 3) {
          return refuse_token(
              what, what + ": texture coordinates of dimension " + std::to_string(components));
        }
      } else if (prefix == "color_scalars") {
        if (!next_count(what, &components, std::numeric_limits<int>::max())) return false;
        type_name = binary_ ? "unsigned_char" : "float";
      } else if (!next_header_token(what, &type_name)) {
        return false;
      }
      if (!scan_array(what, type_name, count, components)) return false;
      last_section_ = what;
    } else if (lowercase_starts_with(keyword, "lookup_table")) {
      if (!scan_lookup_table(kind)) return false;
    } else if (lowercase_starts_with(keyword, "field")) {
      if (!scan_field(kind, count, point ? "points" : "cells")) return false;
    } else if (lowercase_starts_with(keyword, point ? "cell_data" : "point_data")) {
      // The other kind of attributes follows in the same file.
      attributes = point ? Attributes::cell : Attributes::point;
      if (!begin_attributes(attributes, &count)) return false;
    } else {
      return unrecognized_keyword(token);
    }
  }
  return true;
}

bool LegacyVtkScan::check_cell_counts() {
  if (cells_in_cells_ >= 0 && cells_in_types_ >= 0 && cells_in_cells_ != cells_in_types_) {
    return refuse("CELL_TYPES " + std::to_string(cells_in_types_) + " does not match the " +
                  std::to_string(cells_in_cells_) + " cells of CELLS");
  }
  return true;
}

bool LegacyVtkScan::scan_points() {
  std::string type_name;
  if (!next_count("points", &point_count_) || !next_header_token("points", &type_name) ||
      !scan_array("points", type_name, point_count_, 3)) {
    return false;
  }
  last_section_ = "the points";
  return true;
}

bool LegacyVtkScan::scan_cells() {
  long long first = 0, second = 0;
  if (!next_count("cells", &first) || !next_count("cells", &second)) return false;
  if (major_version_ < 5) {
    cells_in_cells_ = first;
    if (!scan_legacy_cells(first, second)) return false;
  } else {
    // Version 5 on: offsets (one more than the cells), then connectivity.
    cells_in_cells_ = std::max(first - 1, 0LL);
    const struct {
      const char* keyword;
      const char* header;
      const char* what;
      long long count;
    } arrays[] = {{"offsets", "OFFSETS", "cells (offsets)", first},
                  {"connectivity", "CONNECTIVITY", "cells (connectivity)", second}};
    for (const auto& array : arrays) {
      if (first == 0) break;
      std::string word, type_name;
      if (!next_header_token(array.what, &word)) return false;
      if (lowercase(word) != array.keyword) {
        return refuse_token(
            array.what, "cells: \"" + printable(word) + "\" where " + array.header + " should be");
      }
      if (!next_header_token(array.what, &type_name) ||
          !scan_array(array.what, type_name, array.count, 1)) {
        return false;
      }
    }
  }
  last_section_ = "the cells";
  return check_cell_counts();
}

bool LegacyVtkScan::scan_cell_types() {
  if (!next_count("cell types", &cells_in_types_)) return false;
  if (binary_) {
    if (!(cells_in_types_ == 0 && file_.at_end()) && !end_of_header_line("cell types")) {
      return false;
    }
    const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(cells_in_types_);
    const std::uint64_t held = file_.skip(bytes);
    if (held < bytes) {
      return cut_after("cell types", static_cast<long long>(held / 4), cells_in_types_);
    }
  } else if (!scan_ascii_values("cell types", kLegacyInt, cells_in_types_)) {
    return false;
  }
  last_section_ = "the cell types";
  return check_cell_counts();
}

bool LegacyVtkScan::begin_attributes(Attributes attributes, long long* count) {
  const bool point = attributes == Attributes::point;
  const std::string section = point ? "point data" : "cell data";
  if (!next_count(section, count)) return false;
  // VTK's reader compares the first of them with the grid; the tool the
  // second too, whose arrays it would otherwise read past the end of.
  const long long expected =
      std::max(point ? point_count_ : std::max(cells_in_types_, cells_in_cells_), 0LL);
  if (*count != expected) {
    return refuse_token(section, std::string(point ? "POINT_DATA " : "CELL_DATA ") +
                                     std::to_string(*count) + " does not match the grid's " +
                                     std::to_string(expected) + (point ? " points" : " cells"));
  }
  last_section_ = "the " + section + " header";
  return true;
}

bool LegacyVtkScan::run() {
  std::string line, token;
  if (!next_line(&line) || line.compare(0, 22, "# vtk DataFile Version") != 0) {
    return refuse("the first line is not \"# vtk DataFile Version M.m\"");
  }
  int major = 0, minor = 0;
  if (std::sscanf(line.c_str() + 22, "%d.%d", &major, &minor) == 2) major_version_ = major;
  if (!next_line(&line)) return cut_short("the header", "the file ends after the first line");
  if (!next_token(&token)) return cut_short("the header", "the file ends after the title");
  token = lowercase(token);
  if (lowercase_starts_with(token, "ascii")) {
    binary_ = false;
  } else if (lowercase_starts_with(token, "binary")) {
    binary_ = true;
  } else {
    return refuse("the file type \"" + printable(token) + "\" is neither ASCII nor BINARY");
  }
  if (!next_token(&token)) return cut_short("the header", "the file ends before DATASET");
  if (!lowercase_starts_with(lowercase(token), "dataset")) {
    return refuse("\"" + printable(token) + "\" where DATASET UNSTRUCTURED_GRID should be");
  }
  if (!next_token(&token)) return cut_short("the header", "the file ends after DATASET");
  if (!lowercase_starts_with(lowercase(token), "unstructured_grid")) {
    return refuse("DATASET " + printable(token) +
                  ": the tool reads unstructured grids (DATASET UNSTRUCTURED_GRID)");
  }
  last_section_ = "DATASET UNSTRUCTURED_GRID";
  // The sections of vtkUnstructuredGridReader, by their prefixes, in its
  // order; point or cell data runs to the end of the file.
  while (next_token(&token)) {
    const std::string keyword = lowercase(token);
    bool scanned;
    if (lowercase_starts_with(keyword, "field")) {
      scanned = scan_field("field-data", -1, "");
    } else if (lowercase_starts_with(keyword, "points")) {
      scanned = scan_points();
    } else if (lowercase_starts_with(keyword, "cells")) {
      scanned = scan_cells();
    } else if (lowercase_starts_with(keyword, "cell_types")) {
      scanned = scan_cell_types();
    } else if (lowercase_starts_with(keyword, "cell_data") ||
               lowercase_starts_with(keyword, "point_data")) {
      const Attributes attributes =
          lowercase_starts_with(keyword, "point_data") ? Attributes::point : Attributes::cell;
      long long count = 0;
      if (!begin_attributes(attributes, &count)) return false;
      if (!scan_attributes(attributes, count)) return false;
      break;
    } else {
      return unrecognized_keyword(token);
    }
    if (!scanned) return false;
  }
  if (cells_in_cells_ >= 0 && cells_in_types_ < 0) {
    return refuse("the file has CELLS but no CELL_TYPES section");
  }
  if (cells_in_types_ >= 0 && cells_in_cells_ < 0) {
    return refuse("the file has CELL_TYPES but no CELLS section");
  }
  if (file_.read_failed()) return refuse("failed to read the file");
  return true;
}

}  // namespace

bool check_legacy_vtk_file(const std::string& path, MeshInputError* error) {
  ByteWindow file;
  if (!file.open(path)) {
    return fail(error, MeshInputFailure::unreadable_mesh, "failed to open mesh file: " + path);
  }
  LegacyVtkScan scan(&file);
  if (!scan.run()) return fail(error, MeshInputFailure::unreadable_mesh, scan.problem());
  return true;
}

}  // namespace mesh_input
}  // namespace tharnwick
