// The reader's former parse, unchanged but for its name: see the header.
#include "reference_mesh_reader.h"

#include "meshio/mesh_reader_internal.h"
#include "reinit/element_types.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

constexpr std::string_view kMagic = "THARNWICK_MESH_ASCII";

bool fail(std::string* error_message, std::string message) {
  if (error_message != nullptr) *error_message = std::move(message);
  return false;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  try {
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::file_size(std::filesystem::path(path), error);
    return error ? 0 : static_cast<std::uint64_t>(size);
  } catch (const std::system_error&) {
    return 0;
  }
}

template <typename T>
void reserve_at_most(std::vector<T>& array, std::uint64_t entries) {
  array.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(entries, array.max_size())));
}

bool expect_tag_by_streams(std::istream& in, std::string_view tag,
                           std::string* error_message) {
  std::string token;
  if (!(in >> token)) {
    return fail(error_message, "missing tag: " + std::string(tag));
  }
  if (token == tag) return true;
  return fail(error_message, "expected tag '" + std::string(tag) + "', got '" +
                                 token + "'");
}

// What the streams do with an exception from inside an extraction, such as
// a failed allocation while a number's digits are gathered: by default they
// swallow it and report a failed extraction; with badbit in their exception
// mask they pass it on. A read error of the file is such an exception too.
enum class StreamExceptions { pass_on, swallow };

bool parse_mesh_file(const std::string& path, LevelsetMeshData* mesh,
                     std::string* error_message, std::size_t max_entries,
                     StreamExceptions stream_exceptions) {
  // Taken before opening: the stream itself is never seeked.
  const std::uint64_t file_size = file_size_or_zero(path);

  std::ifstream in(path);
  if (in.fail()) return fail(error_message, "failed to open mesh file: " + path);
  const std::ios::iostate passed_on =
      stream_exceptions == StreamExceptions::pass_on ? std::ios::badbit : std::ios::goodbit;
  in.exceptions(passed_on);

  LevelsetMeshData work;
  work.dimension = 0;

  std::string magic;
  int version = 0;
  in >> magic >> version;
  if (in.fail()) return fail(error_message, "failed to read mesh file header");
  if (magic != kMagic || version != 1) {
    return fail(error_message, "unsupported mesh file header");
  }

  if (!expect_tag_by_streams(in, "DIM", error_message)) return false;
  if (!(in >> work.dimension) || (work.dimension != 2 && work.dimension != 3)) {
    return fail(error_message, "DIM must be 2 or 3");
  }

  if (!expect_tag_by_streams(in, "NODES", error_message)) return false;
  int node_count = 0;
  if (!(in >> node_count) || node_count < 1) {
    return fail(error_message, "NODES must be positive");
  }
  // The count is not trusted for memory: room for what the file can hold,
  // growth past that only as lines arrive.
  const std::uint64_t nodes_ahead =
      advance_reservation(static_cast<std::uint64_t>(node_count), file_size,
                          kMinNodeLineBytes);
  reserve_at_most(work.node_coords, 3 * nodes_ahead);
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

  // Each line is parsed by itself, so text after its fields never reaches
  // the next one. The line buffer and the string stream serve every line:
  // building a stream per line costs a fifth of the block's time.
  std::string line;
  std::istringstream fields;
  fields.exceptions(passed_on);
  bool seen = false;
  bool missing = false;
  for (int i = 0; i < node_count; ++i) {
    if (!std::getline(in, line)) {
      return fail(error_message, "failed to read node " + std::to_string(i));
    }
    fields.str(line);
    fields.clear();
    double x = 0.0, y = 0.0, z = 0.0;
    if (!(fields >> x >> y >> z)) {
      return fail(error_message,
                  "failed to read coordinates for node " + std::to_string(i));
    }
    work.node_coords.push_back(x);
    work.node_coords.push_back(y);
    work.node_coords.push_back(z);
    double phi = 0.0;
    if (fields >> phi) {
      // Reserved on the first value, so a file without values costs nothing.
      if (!seen) reserve_at_most(work.node_phi, nodes_ahead);
      seen = true;
      work.node_phi.push_back(phi);
    } else {
      missing = true;
    }
  }
  if (seen && missing) {
    return fail(error_message,
                "node phi values must be present for all nodes or omitted for "
                "all nodes");
  }

  if (!expect_tag_by_streams(in, "ELEMENTS", error_message)) return false;
  int element_count = 0;
  if (!(in >> element_count) || element_count < 1) {
    return fail(error_message, "ELEMENTS must be positive");
  }
  const std::uint64_t elements_ahead =
      advance_reservation(static_cast<std::uint64_t>(element_count), file_size,
                          kMinElementRecordBytes);
  reserve_at_most(work.element_types, elements_ahead);
  reserve_at_most(work.element_offsets, elements_ahead + 1);
  work.element_offsets.push_back(0);

  for (int e = 0; e < element_count; ++e) {
    int type = 0;
    if (!(in >> type)) {
      return fail(error_message,
                  "failed to read element type for element " + std::to_string(e));
    }
    const int nodes = nodes_per_element_type(type);
    if (nodes < 0) {
      return fail(error_message, "unsupported element type " +
                                     std::to_string(type) + " at element " +
                                     std::to_string(e));
    }
    if (!connectivity_fits(work.element_connectivity.size(), nodes, max_entries)) {
      return fail(error_message,
                  "too many connectivity entries at element " + std::to_string(e));
    }
    if (e == 0) {
      // Exact for a mesh of one element type; a mixed mesh grows from here.
      const std::uint64_t entries =
          static_cast<std::uint64_t>(element_count) * static_cast<std::uint64_t>(nodes);
      reserve_at_most(work.element_connectivity,
                      std::min<std::uint64_t>(
                          advance_reservation(entries, file_size,
                                              kMinConnectivityEntryBytes),
                          max_entries));
    }
    work.element_types.push_back(type);
    for (int k = 0; k < nodes; ++k) {
      int index = 0;
      if (!(in >> index)) {
        return fail(error_message, "failed to read connectivity " +
                                       std::to_string(k) + " for element " +
                                       std::to_string(e));
      }
      if (index < 0 || index >= node_count) {
        return fail(error_message, "node index out of range at element " +
                                       std::to_string(e) + ": " +
                                       std::to_string(index));
      }
      work.element_connectivity.push_back(index);
    }
    work.element_offsets.push_back(
        static_cast<int>(work.element_connectivity.size()));
  }

  if (!expect_tag_by_streams(in, "END", error_message)) return false;

  // The only write to the caller's record: the arrays change hands.
  mesh->dimension = work.dimension;
  mesh->node_coords = std::move(work.node_coords);
  mesh->node_phi = std::move(work.node_phi);
  mesh->element_types = std::move(work.element_types);
  mesh->element_offsets = std::move(work.element_offsets);
  mesh->element_connectivity = std::move(work.element_connectivity);
  return true;
}

}  // namespace

bool read_mesh_file_by_streams(const std::string& path, LevelsetMeshData* mesh,
                               std::string* error_message, std::size_t max_entries) {
  if (mesh == nullptr) return fail(error_message, "mesh output pointer is null");
  max_entries = std::min(max_entries, kMaxConnectivityEntries);
  try {
    return parse_mesh_file(path, mesh, error_message, max_entries,
                           StreamExceptions::pass_on);
  } catch (const std::ios_base::failure&) {
    // A read error of the file, not a failed allocation (that passes on as
    // std::bad_alloc): read again with the streams reporting the error as
    // the failed extraction it interrupts, which names the step.
    return parse_mesh_file(path, mesh, error_message, max_entries,
                           StreamExceptions::swallow);
  }
}

bool read_mesh_file_by_streams(const std::string& path, LevelsetMeshData* mesh,
                               std::string* error_message) {
  return read_mesh_file_by_streams(path, mesh, error_message, kMaxConnectivityEntries);
}

}  // namespace tharnwick
