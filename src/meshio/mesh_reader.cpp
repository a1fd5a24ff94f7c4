// The plain-text mesh file reader. One pass front to back; the caller's
// record is written only at the end. The header is read with the standard
// streams' formatted input; the node and element blocks, which hold nearly
// all of a file, are scanned in a window of its bytes with the same results
// (mesh_text_scanning.h), when the stream's locale is the classic one. A
// process whose global locale is another reads them through the streams.
// Either way no token is taken past kMaxTokenBytes bytes.
#include "meshio/mesh_text_scanning.h"
#include "meshio/mesh_reader_internal.h"
#include "reinit/element_types.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <streambuf>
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

// A string extraction of this width takes a token and one byte more, which
// tells a token longer than kMaxTokenBytes.
constexpr std::streamsize kTokenWidth = static_cast<std::streamsize>(kMaxTokenBytes) + 1;

// The judgement on the token taken where `tag` is expected. A token longer
// than any tag is quoted no further than the bound.
bool judge_tag(bool extracted, const std::string& token, std::string_view tag,
               std::string* error_message) {
  if (!extracted) return fail(error_message, "missing tag: " + std::string(tag));
  if (token == tag) return true;
  return fail(error_message, "expected tag '" + std::string(tag) + "', got '" +
                                 token.substr(0, kMaxTokenBytes) + "'");
}

// The file's bytes as the stream reads them, passed on unbuffered, with an
// allowance that bounds how many one extraction may take: a number's
// extraction would otherwise take digits for as long as they came (and a
// real's keeps them all). The bytes stay in the file's own buffer, so a
// window opened on this buffer starts where the stream left off.
class AllowanceBuffer : public std::streambuf {
 public:
  explicit AllowanceBuffer(std::streambuf* file) : file_(file) {}

  // The extractions that follow may take `bytes` bytes in all.
  void allow(std::uint64_t bytes) {
    allowed_ = bytes;
    taken_ = 0;
  }
  void allow_all() { allow(std::numeric_limits<std::uint64_t>::max()); }
  // Every byte allowed is taken: the extraction was stopped, or took them all.
  bool allowance_used() const { return taken_ == allowed_; }

 protected:
  int_type underflow() override {
    return taken_ == allowed_ ? traits_type::eof() : file_->sgetc();
  }
  int_type uflow() override {
    if (taken_ == allowed_) return traits_type::eof();
    const int_type c = file_->sbumpc();
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++taken_;
    return c;
  }
  std::streamsize xsgetn(char* bytes, std::streamsize count) override {
    const std::uint64_t left = allowed_ - taken_;
    if (static_cast<std::uint64_t>(count) > left) count = static_cast<std::streamsize>(left);
    const std::streamsize got = file_->sgetn(bytes, count);
    if (got > 0) taken_ += static_cast<std::uint64_t>(got);
    return got;
  }

 private:
  std::streambuf* file_;
  std::uint64_t allowed_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t taken_ = 0;
};

enum class Extraction { value, failed, too_long };

// `in >> value` for a number whose leading white space the caller has
// skipped, taking at most kMaxTokenBytes bytes. Too long, the stream stands
// inside the number with failbit (and eofbit) set.
template <typename Number>
Extraction extract_within_bound(std::istream& in, AllowanceBuffer& buffer, Number& value) {
  buffer.allow(kMaxTokenBytes + 1);
  in >> value;
  const bool too_long = buffer.allowance_used();
  buffer.allow_all();
  if (too_long) {
    in.setstate(std::ios::failbit);
    return Extraction::too_long;
  }
  return in.fail() ? Extraction::failed : Extraction::value;
}

// `in >> value`, white space first, bounded as above: true when it reads.
template <typename Number>
bool extract_number(std::istream& in, AllowanceBuffer& buffer, Number& value) {
  in >> std::ws;
  return extract_within_bound(in, buffer, value) == Extraction::value;
}

}  // namespace

bool expect_tag(std::istream& in, std::string_view tag,
                std::string* error_message) {
  std::string token;
  const bool extracted = static_cast<bool>(in >> std::setw(kTokenWidth) >> token);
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
// functions on each: the file stream, or (classic locale) a window on the
// file's bytes.
struct StreamSource {
  std::istream& in;
  AllowanceBuffer& buffer;
  const std::ctype<char>& characters;  // the stream's white space
};

// The stream reads on through the node lines as it read the count.
void open_at_node_lines(StreamSource&, std::istream&) {}

// `fields >> value` for the next field of a node line, as a string stream
// over the line would take it, taken from the file stream itself so that no
// line is held whole: false at the line's end (the line feed, left in
// place, or the end of the input), else how the extraction went.
bool next_field(StreamSource& source, double& value, Extraction& extraction) {
  std::istream& in = source.in;
  for (;;) {
    const std::istream::int_type c = in.peek();
    if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
      return false;
    }
    const char byte = std::istream::traits_type::to_char_type(c);
    if (byte == '\n') return false;
    if (!source.characters.is(std::ctype_base::space, byte)) break;
    in.ignore();
  }
  extraction = extract_within_bound(in, source.buffer, value);
  return true;
}

// One node line as std::getline and a string stream over it would read it
// (NodeLine), field by field from the file stream. A read error (badbit)
// fails std::getline, so it makes the line missing.
NodeLine next_node_line(StreamSource& source, double& x, double& y, double& z,
                        double& phi) {
  std::istream& in = source.in;
  if (!in.good() ||
      std::istream::traits_type::eq_int_type(in.peek(), std::istream::traits_type::eof())) {
    return NodeLine::missing;
  }
  double* const coordinates[] = {&x, &y, &z};
  Extraction extraction = Extraction::failed;
  for (double* coordinate : coordinates) {
    if (!next_field(source, *coordinate, extraction) || extraction != Extraction::value) {
      return in.bad() ? NodeLine::missing : NodeLine::malformed;
    }
  }
  const bool phi_field = next_field(source, phi, extraction);
  if (phi_field && extraction == Extraction::too_long) {
    return in.bad() ? NodeLine::missing : NodeLine::malformed;
  }
  const bool with_phi = phi_field && extraction == Extraction::value;
  // A phi that does not read fails the line's stream, not the file's.
  if (phi_field && !with_phi) in.clear(in.rdstate() & ~std::ios::failbit);
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  if (in.bad()) return NodeLine::missing;
  return with_phi ? NodeLine::with_phi : NodeLine::without_phi;
}
bool next_int(StreamSource& source, int& value) {
  return extract_number(source.in, source.buffer, value);
}
int next_ints(StreamSource& source, int* values, int count) {
  int got = 0;
  while (got < count && next_int(source, values[got])) ++got;
  return got;
}
bool next_token(StreamSource& source, std::string& token) {
  return static_cast<bool>(source.in >> std::setw(kTokenWidth) >> token);
}

struct WindowSource {
  std::size_t window_bytes;
  bool swallow_read_errors;
  std::istringstream& fields;
  // Opened by the node block reader, once the stream has taken the count's line.
  TextWindow window{};
};

// The window starts where the stream left off, and is stopped from the start
// when the stream has failed or ended.
void open_at_node_lines(WindowSource& source, std::istream& in) {
  source.window = open_text_window(in.rdbuf(), source.window_bytes,
                                   source.swallow_read_errors, in.good());
}
NodeLine next_node_line(WindowSource& source, double& x, double& y, double& z,
                        double& phi) {
  return next_node_line(source.window, source.fields, x, y, z, phi);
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
bool read_header(std::istream& in, AllowanceBuffer& buffer, int& dimension,
                 std::string* error_message) {
  std::string magic;
  int version = 0;
  // A token past the bound is no magic, and what follows it is never read.
  in >> std::setw(kTokenWidth) >> magic;
  if (in.fail() || magic.size() > kMaxTokenBytes || !extract_number(in, buffer, version)) {
    return fail(error_message, "failed to read mesh file header");
  }
  if (magic != kMagic || version != 1) {
    return fail(error_message, "unsupported mesh file header");
  }

  if (!expect_tag(in, "DIM", error_message)) return false;
  if (!extract_number(in, buffer, dimension) || (dimension != 2 && dimension != 3)) {
    return fail(error_message, "DIM must be 2 or 3");
  }
  return true;
}

// NODES and its count through the stream, then the node lines from `source`,
// opened at the line after the count's: the rest of that line is never read.
template <typename Source>
bool read_node_block(std::istream& in, AllowanceBuffer& buffer, Source& source,
                     LevelsetMeshData& work, int& node_count, std::uint64_t file_size,
                     std::string* error_message) {
  if (!expect_tag(in, "NODES", error_message)) return false;
  if (!extract_number(in, buffer, node_count) || node_count < 1) {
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
    double x = 0.0, y = 0.0, z = 0.0, phi = 0.0;
    const NodeLine read = next_node_line(source, x, y, z, phi);
    if (read == NodeLine::missing) {
      return fail(error_message, "failed to read node " + std::to_string(i));
    }
    if (read == NodeLine::malformed) {
      return fail(error_message,
                  "failed to read coordinates for node " + std::to_string(i));
    }
    work.node_coords.push_back(x);
    work.node_coords.push_back(y);
    work.node_coords.push_back(z);
    if (read == NodeLine::with_phi) {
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
bool read_blocks(std::istream& in, AllowanceBuffer& buffer, Source& source,
                 LevelsetMeshData& work, std::uint64_t file_size, std::size_t max_entries,
                 std::string* error_message) {
  int node_count = 0;
  return read_node_block(in, buffer, source, work, node_count, file_size,
                         error_message) &&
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

  std::ifstream file(path);
  if (file.fail()) return fail(error_message, "failed to open mesh file: " + path);
  // Every extraction goes through the allowance; the stream takes the
  // global locale as the file stream did.
  AllowanceBuffer buffer(file.rdbuf());
  std::istream in(&buffer);
  const std::ios::iostate passed_on =
      stream_exceptions == StreamExceptions::pass_on ? std::ios::badbit : std::ios::goodbit;
  in.exceptions(passed_on);

  LevelsetMeshData work;
  work.dimension = 0;
  if (!read_header(in, buffer, work.dimension, error_message)) return false;

  bool read = false;
  if (in.getloc() == std::locale::classic()) {
    // For the node fields that are not parsed in the window.
    std::istringstream fields;
    fields.exceptions(passed_on);
    WindowSource source{window_bytes, stream_exceptions == StreamExceptions::swallow,
                        fields};
    read = read_blocks(in, buffer, source, work, file_size, max_entries, error_message);
  } else {
    StreamSource source{in, buffer, std::use_facet<std::ctype<char>>(in.getloc())};
    read = read_blocks(in, buffer, source, work, file_size, max_entries, error_message);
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
