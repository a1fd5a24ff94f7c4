// A level set from a file of its own (--phi-file): one value a line, in
// the mesh file's node order.
#include "mesh_input_formats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tharnwick {
namespace mesh_input {
namespace {

// A line holds one number and white space: far more than any number takes
// (the longest double written out in full is 317 bytes), and a bound, so
// that a file or device without line ends (/dev/zero) costs no memory.
constexpr std::size_t kLongestLine = 4096;

// What of a line a message quotes.
constexpr std::size_t kQuotedBytes = 64;

// At most kQuotedBytes of it, a byte that does not print as '?', so that
// the message stays one printable line.
std::string quoted(const char* begin, const char* end) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  std::string text(begin, std::min(size, kQuotedBytes));
  for (char& c : text) {
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  }
  return size <= kQuotedBytes ? text : text + "...";
}

}  // namespace

bool read_phi_file(const std::string& path, std::size_t node_count, std::vector<double>* phi,
                   MeshInputError* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(error, MeshInputFailure::no_level_set,
                "failed to open phi file " + path + ": " + std::strerror(errno));
  }
  std::vector<double> values;
  values.reserve(node_count);
  std::vector<char> buffer(kLongestLine + 2);
  long long line_number = 0;
  for (;;) {
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize taken = in.gcount();
    if (in.fail()) {
      if (in.bad() || (in.eof() && taken == 0)) break;
      // The buffer filled before the line ended.
      return fail(error, MeshInputFailure::no_level_set,
                  "phi file " + path + ", line " + std::to_string(line_number + 1) +
                      ": longer than " + std::to_string(kLongestLine) +
                      " bytes; each line holds one number");
    }
    ++line_number;
    // What was taken, less the line end (none on a last line without one):
    // a NUL byte within stays part of the line.
    const std::size_t length = static_cast<std::size_t>(taken) - (in.eof() ? 0 : 1);
    const char* p = buffer.data();
    const char* end = p + length;
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) continue;  // blank lines carry nothing
    double value = 0.0;
    const char* q = p;
    bool ok = parse_double(&q, end, &value);
    while (ok && q < end && std::isspace(static_cast<unsigned char>(*q))) ++q;
    if (!ok || q != end) {
      return fail(error, MeshInputFailure::no_level_set,
                  "phi file " + path + ", line " + std::to_string(line_number) +
                      ": expected one number, got '" + quoted(p, end) + "'");
    }
    values.push_back(value);
    if (in.eof()) break;
  }
  if (in.bad()) {
    return fail(error, MeshInputFailure::no_level_set, "failed to read phi file " + path);
  }
  if (values.size() != node_count) {
    return fail(error, MeshInputFailure::no_level_set,
                "phi file " + path + " holds " + std::to_string(values.size()) +
                    " values, the mesh has " + std::to_string(node_count) + " nodes");
  }
  *phi = std::move(values);
  return true;
}

}  // namespace mesh_input
}  // namespace tharnwick
