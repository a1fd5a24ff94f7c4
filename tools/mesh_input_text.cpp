// The library's own text format, through the library's reader. The reader's
// messages stay as they are; where the node block's phi column decides, the
// tool walks the node lines once more to say which line and what it holds.
#include "mesh_input_formats.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tharnwick {
namespace mesh_input {
namespace {

const char kAllOrNone[] =
    "node phi values must be present for all nodes or omitted for all nodes";

// What a message quotes of a node line: at most 32 bytes of it, a byte that
// does not print as '?'.
std::string quoted_text(std::string_view text) {
  constexpr std::size_t kQuotedBytes = 32;
  std::string shown(text.substr(0, kQuotedBytes));
  for (char& c : shown) {
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  }
  return "'" + shown + (text.size() > kQuotedBytes ? "...'" : "'");
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t skip_blanks(std::string_view line, std::size_t at) {
  while (at < line.size() && is_blank(line[at])) ++at;
  return at;
}

// The number that starts at `at` (after blanks), as the longest prefix that
// forms one: its end, or npos when none starts there. *value gets it;
// *in_range is false for one beyond the range of a double (1e999), which the
// format's reader does not read; one below it (1e-400) reads as 0 or a
// subnormal.
std::size_t number_end(std::string_view line, std::size_t at, double* value, bool* in_range) {
  at = skip_blanks(line, at);
  std::size_t start = at;
  if (start < line.size() && line[start] == '+' && start + 1 < line.size() &&
      line[start + 1] != '-') {
    ++start;
  }
  // from_chars also reads "inf" and "nan", which the format's reader does not.
  if (start == line.size() ||
      !(std::isdigit(static_cast<unsigned char>(line[start])) || line[start] == '.' ||
        line[start] == '-')) {
    return std::string::npos;
  }
  if (line[start] == '-' && start + 1 < line.size() &&
      std::isalpha(static_cast<unsigned char>(line[start + 1]))) {
    return std::string::npos;
  }
  const char* begin = line.data() + start;
  const auto [stop, code] = std::from_chars(begin, line.data() + line.size(), *value);
  if (stop == begin) return std::string::npos;
  *in_range = code != std::errc::result_out_of_range ||
              std::isfinite(std::strtod(std::string(begin, stop).c_str(), nullptr));
  return static_cast<std::size_t>(stop - line.data());
}

// The first field after blanks, up to the next blank.
std::string field_at(std::string_view line, std::size_t at) {
  at = skip_blanks(line, at);
  std::size_t end = at;
  while (end < line.size() && !is_blank(line[end])) ++end;
  return std::string(line.substr(at, end - at));
}

// Why the field after z (at `at`) gives no phi value, and what the format
// takes instead.
std::string why_no_phi(std::string_view line, std::size_t at) {
  const std::string field = field_at(line, at);
  if (field.empty()) return "it ends after z";
  std::string lower;
  for (char c : field.substr(0, 4)) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string word = lower[0] == '+' || lower[0] == '-' ? lower.substr(1) : lower;
  const std::string found = "after z comes " + quoted_text(field);
  const char* takes = "; the format takes finite decimal numbers (1.5, -2e-3)";
  if (word.compare(0, 3, "nan") == 0 || word.compare(0, 3, "inf") == 0) {
    return found + ", which is not a finite number" + takes;
  }
  double value = 0.0;
  bool in_range = true;
  if (number_end(line, at, &value, &in_range) != std::string::npos && !in_range) {
    return found + ", beyond the range of a double" + takes;
  }
  if (field[0] == ',') {
    return found + ": the format's decimal point is '.', and blanks separate its fields";
  }
  return found + ", which is not a number" + takes;
}

// The node lines of a file the reader has read up to its node block, as the
// reader takes them: visit(line, file line number, node) for each, until it
// returns false. A line is seen up to its first kLongestLineSeen bytes,
// which hold its fields and the start of anything after them. False when
// the file cannot be walked.
template <typename Visit>
bool for_each_node_line(const std::string& path, Visit visit) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, dim_tag, nodes_tag;
  int version = 0, dimension = 0, node_count = 0;
  if (!(in >> magic >> version >> dim_tag >> dimension >> nodes_tag >> node_count) ||
      node_count < 1) {
    return false;
  }
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  const std::streamoff header_bytes = in.tellg();
  if (header_bytes < 0) return false;
  // The line of node 0: one after the header's line feeds.
  long long line_number = 1;
  {
    std::ifstream header(path, std::ios::binary);
    char chunk[4096];
    for (std::streamoff left = header_bytes; left > 0;) {
      const std::streamoff wanted = std::min<std::streamoff>(left, sizeof chunk);
      header.read(chunk, static_cast<std::streamsize>(wanted));
      const std::streamsize got = header.gcount();
      if (got <= 0) return false;
      for (std::streamsize k = 0; k < got; ++k) line_number += chunk[k] == '\n';
      left -= got;
    }
  }
  // The lines in chunks of the file, not one stream extraction each.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  constexpr std::size_t kLongestLineSeen = 4096;
  std::vector<char> buffer(kChunk);
  std::size_t begin = 0, end = 0;
  bool ended = false;
  bool skipping = false;  // within the unseen rest of a long line
  for (int node = 0; node < node_count;) {
    const char* start = buffer.data() + begin;
    const void* feed = std::memchr(start, '\n', end - begin);
    if (feed == nullptr && !ended && end - begin < kLongestLineSeen) {
      // Too little left for a whole line: move it to the front, read on.
      std::memmove(buffer.data(), start, end - begin);
      end -= begin;
      begin = 0;
      in.read(buffer.data() + end, static_cast<std::streamsize>(buffer.size() - end));
      end += static_cast<std::size_t>(in.gcount());
      ended = in.gcount() == 0;
      continue;
    }
    if (feed == nullptr && ended && begin == end) break;  // the file ended before the line
    const std::size_t length =
        feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : end - begin;
    if (!skipping) {
      if (!visit(std::string_view(start, std::min(length, kLongestLineSeen)), line_number, node)) {
        return true;
      }
    }
    if (feed) {
      begin += length + 1;
      skipping = false;
      ++node;
      ++line_number;
    } else if (ended) {
      break;  // the last line, without a line feed
    } else {
      // A line longer than what is seen: the rest up to its line feed is skipped.
      begin = end;
      skipping = true;
    }
  }
  return true;
}

// Where z ends on a node line whose coordinates read, or npos.
std::size_t end_of_z(std::string_view line) {
  std::size_t at = 0;
  for (int k = 0; k < 3 && at != std::string::npos; ++k) {
    double value = 0.0;
    bool in_range = true;
    at = number_end(line, at, &value, &in_range);
  }
  return at;
}

std::string node_line_name(long long line_number, int node) {
  return "line " + std::to_string(line_number) + " (node " + std::to_string(node) + ")";
}

// The reader's all-or-none refusal, with the first node line that has no
// phi value and why, and how many have one.
std::string all_or_none_detail(const std::string& path) {
  long long with_phi = 0, lines = 0;
  std::string first_without, first_with;
  const bool walked = for_each_node_line(path, [&](std::string_view line, long long number,
                                                   int node) {
    ++lines;
    const std::size_t z = end_of_z(line);
    if (z == std::string::npos) return false;
    double value = 0.0;
    bool in_range = true;
    const std::size_t phi = number_end(line, z, &value, &in_range);
    if (phi != std::string::npos && in_range) {
      if (++with_phi == 1) {
        first_with = "the first, " + node_line_name(number, node) + ", has " +
                     quoted_text(field_at(line, z)) + " after z";
      }
    } else if (first_without.empty()) {
      first_without = node_line_name(number, node) + " has none: " + why_no_phi(line, z);
    }
    return true;
  });
  if (!walked || first_without.empty() || with_phi == 0) return kAllOrNone;
  const std::string counted = std::string(kAllOrNone) + "; " + std::to_string(with_phi) + " of " +
                              std::to_string(lines) + " node lines have one, ";
  // The fewer of the two kinds are the odd ones out: a stray value in a
  // file without a phi column, or values the format does not read.
  if (2 * with_phi < lines) return counted + first_with;
  return counted + first_without;
}

// "mesh file has no phi values", and when the first node line holds
// something after z, what it is.
std::string no_phi_detail(const std::string& path) {
  std::string detail;
  for_each_node_line(path, [&](std::string_view line, long long number, int node) {
    const std::size_t z = end_of_z(line);
    if (z != std::string::npos && !field_at(line, z).empty()) {
      detail = ": " + node_line_name(number, node) + " has none, " + why_no_phi(line, z);
    }
    return false;
  });
  return "mesh file has no phi values" + detail;
}

// The format reads a phi value as the longest prefix that forms a number and
// ignores the rest of its line, so "2.7D-1" is 2.7 and "0,27" is 0. One line
// that counts the node lines with text after their phi value, or empty.
std::string text_after_phi_warning(const std::string& path) {
  long long count = 0;
  std::string first;
  for_each_node_line(path, [&](std::string_view line, long long number, int) {
    const std::size_t z = end_of_z(line);
    if (z == std::string::npos) return true;
    double value = 0.0;
    bool in_range = true;
    const std::size_t phi = number_end(line, z, &value, &in_range);
    if (phi == std::string::npos || skip_blanks(line, phi) == line.size()) return true;
    if (++count == 1) {
      const std::size_t start = skip_blanks(line, z);
      std::size_t end = line.size();
      while (end > start && is_blank(line[end - 1])) --end;
      // The shortest text that reads back as the value.
      char text[32];
      const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
      first = "the first, line " + std::to_string(number) + ", has " +
              quoted_text(line.substr(start, end - start)) + ", read as phi = " +
              std::string(text, written.ptr);
    }
    return true;
  });
  if (count == 0) return {};
  return std::to_string(count) +
         (count == 1 ? " node line has text after its" : " node lines have text after their") +
         " phi value (" + first +
         "): the format reads a number up to the first character that cannot continue it "
         "and ignores the rest of the line";
}

// The reader quotes a token where a tag belongs in full, up to its bound
// of 1024 bytes: the tool quotes 64 of them.
std::string with_short_token(const std::string& message) {
  constexpr std::size_t kQuotedBytes = 64;
  const std::size_t got = message.find("', got '");
  if (message.compare(0, 14, "expected tag '") != 0 || got == std::string::npos) return message;
  const std::size_t token = got + 8;
  if (message.size() - token - 1 <= kQuotedBytes) return message;
  return message.substr(0, token + kQuotedBytes) + "...'";
}

}  // namespace

bool read_text_input(const std::string& path, const MeshInputOptions& options, MeshInput* input,
                     MeshInputError* error) {
  if (!options.array_name.empty()) {
    return fail(error, MeshInputFailure::misused_option,
                "--array names an array of a .vtu, .vtk or .msh file; this is a text mesh file");
  }
  std::string message;
  if (!tharnwick::read_levelset_mesh_file(path, &input->mesh, &message)) {
    // The reader's message stays as it is; a refused header gets a second
    // line that says what the tool reads besides.
    const bool header = message == "unsupported mesh file header" ||
                        message == "failed to read mesh file header";
    if (message == kAllOrNone) message = all_or_none_detail(path);
    message = with_short_token(message);
    return fail(error, MeshInputFailure::unreadable_mesh, message,
                header ? kAcceptedInputs : "");
  }
  input->format = "text";
  if (input->mesh.node_phi.empty() && options.phi_file.empty() && !options.level_set_optional) {
    return fail(error, MeshInputFailure::no_level_set, no_phi_detail(path));
  }
  // A phi file replaces the column, misread or not.
  if (options.phi_file.empty()) input->warning = text_after_phi_warning(path);
  return true;
}

}  // namespace mesh_input
}  // namespace tharnwick
