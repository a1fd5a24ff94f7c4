// The plain-text mesh file reader. One pass front to back; the caller's
// record is written only at the end. The header is read with the standard
// streams' formatted input; the node and element blocks, which hold nearly
// all of a file, are scanned in a window of its bytes with the same results
// (mesh_text_scanning.h), when the stream's locale is the classic one. A
// process whose global locale is another reads them through the streams.
#include "meshio/mesh_text_scanning.h"
#include "meshio/mesh_reader_internal.h"
#include "reinit/element_types.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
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

// 0 when the size cannot be told (no such file, a pipe, a device, a name
// the file system layer cannot convert): then nothing is reserved ahead and
// the arrays grow with the data. The size is only a hint, so its failures
// never decide the outcome; running out of memory still leaves as usual.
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

}  // namespace

namespace {

// The judgement on the token taken where `tag` is expected.
bool judge_tag(bool extracted, const std::string& token, std::string_view tag,
               std::string* error_message) {
  if (!extracted) return fail(error_message, "missing tag: " + std::string(tag));
  if (token == tag) return true;
  return fail(error_message, "expected tag '" + std::string(tag) + "', got '" +
                                 token + "'");
}

}  // namespace

bool expect_tag(std::istream& in, std::string_view tag,
                std::string* error_message) {
  std::string token;
  const bool extracted = static_cast<bool>(in >> token);
  return judge_tag(extracted, token, tag, error_message);
}

std::uint64_t advance_reservation(std::uint64_t count, std::uint64_t file_size,
                                  std::uint64_t min_bytes) {
  // floor((file_size + 1) / min_bytes), without overflowing at the top.
  const std::uint64_t fits =
      file_size / min_bytes + (file_size % min_bytes + 1) / min_bytes;
  return std::min(count, file_size == 0 ? 0 : fits);
}

bool connectivity_fits(std::size_t entries, int nodes, std::size_t limit) {
  const std::size_t more = static_cast<std::size_t>(nodes);
  return more <= limit && entries <= limit - more;
}

namespace {

// What the streams do with an exception from inside an extraction, such as
// a failed allocation while a number's digits are gathered: by default they
// swallow it and report a failed extraction; with badbit in their exception
// mask they pass it on. A read error of the file is such an exception too.
enum class StreamExceptions { pass_on, swallow };

// The node and element blocks come from one of two sources, with the same
// functions on each: the file stream and a string stream per node line, or
// (classic locale) a window on the file's bytes.
struct StreamSource {
  std::istream& in;
  std::istringstream& fields;
  std::string line;
};

// The stream reads on through the node lines as it read the count.
void open_at_node_lines(StreamSource&, std::istream&) {}
bool next_line(StreamSource& source) {
  return static_cast<bool>(std::getline(source.in, source.line));
}
NodeFields node_fields(StreamSource& source, double& x, double& y, double& z,
                       double& phi) {
  source.fields.str(source.line);
  source.fields.clear();
  if (!(source.fields >> x >> y >> z)) return NodeFields::malformed;
  return source.fields >> phi ? NodeFields::with_phi : NodeFields::without_phi;
}
bool next_int(StreamSource& source, int& value) {
  return static_cast<bool>(source.in >> value);
}
int next_ints(StreamSource& source, int* values, int count) {
  int got = 0;
  while (got < count && source.in >> values[got]) ++got;
  return got;
}
bool next_token(StreamSource& source, std::string& token) {
  return static_cast<bool>(source.in >> token);
}

struct WindowSource {
  std::size_t window_bytes;
  bool swallow_read_errors;
  std::istringstream& fields;
  // Opened by the node block reader, once the stream has taken the count's line.
  TextWindow window{};
  const char* line_first = nullptr;
  const char* line_last = nullptr;
};

// The window starts where the stream left off, and is stopped from the start
// when the stream has failed or ended.
void open_at_node_lines(WindowSource& source, std::istream& in) {
  source.window = open_text_window(in.rdbuf(), source.window_bytes,
                                   source.swallow_read_errors, in.good());
}
bool next_line(WindowSource& source) {
  return next_line(source.window, source.line_first, source.line_last);
}
NodeFields node_fields(WindowSource& source, double& x, double& y, double& z,
                       double& phi) {
  return parse_node_fields(source.line_first, source.line_last, source.fields, x, y,
                           z, phi);
}
bool next_int(WindowSource& source, int& value) { return next_int(source.window, value); }
int next_ints(WindowSource& source, int* values, int count) {
  return next_ints(source.window, values, count);
}
bool next_token(WindowSource& source, std::string& token) {
  return next_token(source.window, token);
}

template <typename Source>
bool expect_tag_from(Source& source, std::string_view tag, std::string* error_message) {
  std::string token;
  const bool extracted = next_token(source, token);
  return judge_tag(extracted, token, tag, error_message);
}

// The magic line and DIM, through the stream.
bool read_header(std::istream& in, int& dimension, std::string* error_message) {
  std::string magic;
  int version = 0;
  in >> magic >> version;
  if (in.fail()) return fail(error_message, "failed to read mesh file header");
  if (magic != kMagic || version != 1) {
    return fail(error_message, "unsupported mesh file header");
  }

  if (!expect_tag(in, "DIM", error_message)) return false;
  if (!(in >> dimension) || (dimension != 2 && dimension != 3)) {
    return fail(error_message, "DIM must be 2 or 3");
  }
  return true;
}

// NODES and its count through the stream, then the node lines from `source`,
// opened at the line after the count's: the rest of that line is never read.
template <typename Source>
bool read_node_block(std::istream& in, Source& source, LevelsetMeshData& work,
                     int& node_count, std::uint64_t file_size,
                     std::string* error_message) {
  if (!expect_tag(in, "NODES", error_message)) return false;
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
  open_at_node_lines(source, in);

  bool seen = false;
  bool missing = false;
  for (int i = 0; i < node_count; ++i) {
    if (!next_line(source)) {
      return fail(error_message, "failed to read node " + std::to_string(i));
    }
    double x = 0.0, y = 0.0, z = 0.0, phi = 0.0;
    const NodeFields read = node_fields(source, x, y, z, phi);
    if (read == NodeFields::malformed) {
      return fail(error_message,
                  "failed to read coordinates for node " + std::to_string(i));
    }
    work.node_coords.push_back(x);
    work.node_coords.push_back(y);
    work.node_coords.push_back(z);
    if (read == NodeFields::with_phi) {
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
  return true;
}

// ELEMENTS and its count, the element records and END, from `source`.
template <typename Source>
bool read_element_block(Source& source, LevelsetMeshData& work, int node_count,
                        std::uint64_t file_size, std::size_t max_entries,
                        std::string* error_message) {
  if (!expect_tag_from(source, "ELEMENTS", error_message)) return false;
  int element_count = 0;
  if (!next_int(source, element_count) || element_count < 1) {
    return fail(error_message, "ELEMENTS must be positive");
  }
  const std::uint64_t elements_ahead =
      advance_reservation(static_cast<std::uint64_t>(element_count), file_size,
                          kMinElementRecordBytes);
  reserve_at_most(work.element_types, elements_ahead);
  reserve_at_most(work.element_offsets, elements_ahead + 1);
  work.element_offsets.push_back(0);

  // Most meshes have one element type, so its node count is looked up once.
  int last_type = 0;
  int last_nodes = nodes_per_element_type(last_type);
  for (int e = 0; e < element_count; ++e) {
    int type = 0;
    if (!next_int(source, type)) {
      return fail(error_message,
                  "failed to read element type for element " + std::to_string(e));
    }
    if (type != last_type) {
      last_type = type;
      last_nodes = nodes_per_element_type(type);
    }
    const int nodes = last_nodes;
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
    // The record's indices are read before they are judged, in order: the
    // first failed read or index out of range decides, as when they are
    // judged one by one (what is read past it is never looked at).
    int indices[kMostNodesPerElementType];
    const int read = next_ints(source, indices, nodes);
    for (int k = 0; k < nodes; ++k) {
      if (k == read) {
        return fail(error_message, "failed to read connectivity " +
                                       std::to_string(k) + " for element " +
                                       std::to_string(e));
      }
      const int index = indices[k];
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

  return expect_tag_from(source, "END", error_message);
}

// The node block and the element block, which share one source: the window
// holds bytes read ahead of the node lines' end.
template <typename Source>
bool read_blocks(std::istream& in, Source& source, LevelsetMeshData& work,
                 std::uint64_t file_size, std::size_t max_entries,
                 std::string* error_message) {
  int node_count = 0;
  return read_node_block(in, source, work, node_count, file_size, error_message) &&
         read_element_block(source, work, node_count, file_size, max_entries,
                            error_message);
}

// The only write to the caller's record: the arrays change hands.
void hand_over(LevelsetMeshData& work, LevelsetMeshData* mesh) {
  mesh->dimension = work.dimension;
  mesh->node_coords = std::move(work.node_coords);
  mesh->node_phi = std::move(work.node_phi);
  mesh->element_types = std::move(work.element_types);
  mesh->element_offsets = std::move(work.element_offsets);
  mesh->element_connectivity = std::move(work.element_connectivity);
}

bool parse_mesh_file(const std::string& path, LevelsetMeshData* mesh,
                     std::string* error_message, std::size_t max_entries,
                     std::size_t window_bytes, StreamExceptions stream_exceptions) {
  // Taken before opening: the stream itself is never seeked.
  const std::uint64_t file_size = file_size_or_zero(path);

  std::ifstream in(path);
  if (in.fail()) return fail(error_message, "failed to open mesh file: " + path);
  const std::ios::iostate passed_on =
      stream_exceptions == StreamExceptions::pass_on ? std::ios::badbit : std::ios::goodbit;
  in.exceptions(passed_on);

  LevelsetMeshData work;
  work.dimension = 0;
  if (!read_header(in, work.dimension, error_message)) return false;

  // For the node fields that are not parsed here, or all of them.
  std::istringstream fields;
  fields.exceptions(passed_on);
  bool read = false;
  if (in.getloc() == std::locale::classic()) {
    WindowSource source{window_bytes, stream_exceptions == StreamExceptions::swallow,
                        fields};
    read = read_blocks(in, source, work, file_size, max_entries, error_message);
  } else {
    StreamSource source{in, fields, std::string()};
    read = read_blocks(in, source, work, file_size, max_entries, error_message);
  }
  if (!read) return false;

  hand_over(work, mesh);
  return true;
}

}  // namespace

bool read_levelset_mesh_file_limited(const std::string& path,
                                     LevelsetMeshData* mesh,
                                     std::string* error_message,
                                     std::size_t max_entries,
                                     std::size_t window_bytes) {
  if (mesh == nullptr) return fail(error_message, "mesh output pointer is null");
  max_entries = std::min(max_entries, kMaxConnectivityEntries);
  try {
    return parse_mesh_file(path, mesh, error_message, max_entries, window_bytes,
                           StreamExceptions::pass_on);
  } catch (const std::ios_base::failure&) {
    // A read error of the file, not a failed allocation (that passes on as
    // std::bad_alloc): read again with the streams reporting the error as
    // the failed extraction it interrupts, which names the step.
    return parse_mesh_file(path, mesh, error_message, max_entries, window_bytes,
                           StreamExceptions::swallow);
  }
}

THARNWICK_API bool read_levelset_mesh_file(const std::string& path,
                                           LevelsetMeshData* mesh,
                                           std::string* error_message) {
  return read_levelset_mesh_file_limited(path, mesh, error_message,
                                         kMaxConnectivityEntries);
}

}  // namespace tharnwick
