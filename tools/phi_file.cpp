// A level set from a file of its own (--phi-file): one value a line, in
// the mesh file's node order.
#include "mesh_input_formats.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tharnwick {
namespace mesh_input {

bool read_phi_file(const std::string& path, std::size_t node_count, std::vector<double>* phi,
                   MeshInputError* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(error, MeshInputFailure::no_level_set,
                "failed to open phi file " + path + ": " + std::strerror(errno));
  }
  std::vector<double> values;
  values.reserve(node_count);
  std::string line;
  long long line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) continue;  // blank lines carry nothing
    double value = 0.0;
    const char* q = p;
    bool ok = parse_double(&q, end, &value);
    while (ok && q < end && std::isspace(static_cast<unsigned char>(*q))) ++q;
    if (!ok || q != end) {
      return fail(error, MeshInputFailure::no_level_set,
                  "phi file " + path + ", line " + std::to_string(line_number) +
                      ": expected one number, got '" + std::string(p, end) + "'");
    }
    values.push_back(value);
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
