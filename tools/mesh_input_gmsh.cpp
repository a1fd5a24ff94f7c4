// Gmsh .msh files of versions 2.2 and 4.1, ASCII or binary, read by the
// tool's own block parser: the $Nodes section in the file's order, the
// $Elements of the highest dimension in the order of their tags, and every
// $NodeData view at its time step. Other sections are skipped. Gmsh's SDK
// serves only for the names and node counts of element types beyond the
// few that linear meshes use (it starts in a few milliseconds and reads
// nothing of the file).
#include "mesh_input_formats.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tharnwick {
namespace mesh_input {
namespace {

// ---- element types ----------------------------------------------------------

// Gmsh lists the corners of its linear triangles, quadrangles, tetrahedra,
// hexahedra and pyramids in VTK's order, and those of its prism in the
// mirror of VTK's wedge: Gmsh's prism goes round its first triangle the other
// way (the triangle's normal points into the prism, not out of it), and VTK
// contours a mirrored wedge differently, so the corners are put in VTK's
// order, as meshio puts them: the wedge's corner k is the prism's corner
// kWedgeOfGmshPrism[k].
constexpr int kWedgeOfGmshPrism[6] = {0, 2, 1, 3, 5, 4};

// What is known of one element type, filled at its first lookup by GmshTypes::find. A known type
// with library_type 0 is one that Gmsh has and the library does not take: its node count is still
// needed to step over its elements, and its dimension to count them.
struct GmshType {
  // Set for a number found in neither table too, so the tables are searched once per number.
  bool looked_up = false;
  bool known = false;      // Gmsh knows the type
  int nodes = 0;
  int dimension = 0;
  int library_type = 0;    // 0: none
  std::string name;        // Gmsh's, as "Tetrahedron 10"
};

// The types of linear meshes, with the library's type of each it takes.
struct CommonType {
  // A row such as {4, 4, 3, THARNWICK_TETRAHEDRON, ...} thus reads as type 4 with 4 nodes in 3
  // dimensions.
  int type, nodes, dimension, library_type;
  const char* name;
};
// Lines and points stand here with library type 0. They are not kept, but meshes are full of them,
// and their node counts are what lets the readers get past them.
constexpr CommonType kCommonTypes[] = {
    {1, 2, 1, 0, "Line 2"},
    {2, 3, 2, THARNWICK_TRIANGLE, "Triangle 3"},
    {3, 4, 2, THARNWICK_QUADRILATERAL, "Quadrilateral 4"},
    {4, 4, 3, THARNWICK_TETRAHEDRON, "Tetrahedron 4"},
    {5, 8, 3, THARNWICK_HEXAHEDRON, "Hexahedron 8"},
    {6, 6, 3, THARNWICK_WEDGE, "Prism 6"},
    {7, 5, 3, THARNWICK_PYRAMID, "Pyramid 5"},
    {15, 1, 0, 0, "Point"},
};

struct GmshTypeRow {
  int type, nodes, dimension;
  const char* name;
};
// Searched after kCommonTypes, so a type present in both tables is taken from that one. Whatever
// is found only here gets library type 0 and is never put into the mesh.
constexpr GmshTypeRow kGmshTypes[] = {
#include "gmsh_element_types.inc"
};

// Element types by number; an unknown number gives known = false.
struct GmshTypes {
  // Slots 0 to 255, indexed by the type number itself. The vector is not resized after
  // construction, so a reference from find stays valid while further types are looked up.
  std::vector<GmshType> by_number = std::vector<GmshType>(256);

  // Returns the cached entry, or fills it from the two tables in turn. Callers must test known
  // before they use nodes or dimension, which are 0 for an unknown type and would make the element
  // records look empty.
  const GmshType& find(int type) {
    static const GmshType kUnknown;
    // Numbers outside 1 to 255 share one constant entry, so a number taken straight from a binary
    // file, negative ones included, cannot index outside the table.
    if (type <= 0 || type >= static_cast<int>(by_number.size())) return kUnknown;
    GmshType& entry = by_number[static_cast<std::size_t>(type)];
    if (entry.looked_up) return entry;
    entry.looked_up = true;
    for (const CommonType& common : kCommonTypes) {
      if (common.type == type) {
        entry = {true, true, common.nodes, common.dimension, common.library_type, common.name};
        return entry;
      }
    }
    for (const GmshTypeRow& row : kGmshTypes) {
      if (row.type == type) {
        entry = {true, true, row.nodes, row.dimension, 0, row.name};
        return entry;
      }
    }
    entry.known = false;
    return entry;
  }
};

// ---- the file, a window at a time ---------------------------------------------

// Reads the file through a window of its bytes: lines for the ASCII parts,
// bytes for the binary ones. Lines are counted for messages.
struct MshStream {
  std::FILE* file = nullptr;
  // 1 MiB. It has to stay larger than kLongestLine, because next_line and refill rely on free room
  // behind an unfinished line.
  std::vector<char> window = std::vector<char>(std::size_t(1) << 20);
  // The unread bytes are window[begin] to window[end - 1]; begin == end means that the window is
  // used up.
  std::size_t begin = 0, end = 0;
  // Moves with the window, so that window_start + begin is the file offset of the next unread
  // byte; binary messages and the check of block sizes depend on it.
  std::uint64_t window_start = 0;  // file offset of window[0]
  long long line = 0;              // number of the last line read
  bool at_end = false;
  // Set anew by each line that next_line finds. Callers look at it before they trust numbers: "12"
  // at the very end of a file may be the start of "125".
  bool cut = false;                // the last line read had no end: the file ends in it
  // Kept apart from at_end, since a failed read also looks like the end of the file to the
  // readers; refuse reports it in place of the complaint about the content.
  int error = 0;                   // errno of a failed read

  MshStream() = default;
  // A copy would close the same file a second time.
  MshStream(const MshStream&) = delete;
  MshStream& operator=(const MshStream&) = delete;
  ~MshStream() {
    if (file) std::fclose(file);
  }
};

// The limit on one text line in bytes, its end not counted. It bounds how much next_line gathers
// before it gives up, for instance when binary data without a newline is read as text.
constexpr std::size_t kLongestLine = 65536;

std::uint64_t stream_offset(const MshStream& s) { return s.window_start + s.begin; }

// Moves what is left to the front and reads more; false when nothing came.
bool refill(MshStream* s) {
  // Once the end or an error was met, no further read is tried.
  if (s->at_end) return false;
  // Moving the unread bytes to the front invalidates every pointer into the window, so text
  // returned by next_line must be used or copied before the next read. The offset of window[0]
  // grows by the same amount, which leaves stream_offset unchanged.
  if (s->begin > 0) {
    std::memmove(s->window.data(), s->window.data() + s->begin, s->end - s->begin);
    s->window_start += s->begin;
    s->end -= s->begin;
    s->begin = 0;
  }
  // Needs free room behind end: with a full window this would ask for 0 bytes, get 0 and be taken
  // for the end of the file. The callers see to that by refilling with at most a short unread
  // tail.
  const std::size_t got = std::fread(s->window.data() + s->end, 1, s->window.size() - s->end, s->file);
  if (got == 0) {
    if (std::ferror(s->file)) s->error = errno;
    s->at_end = true;
    return false;
  }
  s->end += got;
  return true;
}

// The next line without its end ('\n', and a '\r' before it); false at the
// end of the file, or for a line longer than kLongestLine (then *size is
// kLongestLine).
bool next_line(MshStream* s, const char** text, std::size_t* size) {
  // Bytes after begin already known to hold no newline. It is counted from begin and not from the
  // window's start, so it still fits after refill has moved the bytes, and a long line is not
  // searched again from its first byte.
  std::size_t searched = 0;
  for (;;) {
    const char* start = s->window.data() + s->begin;
    const std::size_t available = s->end - s->begin;
    const void* newline = std::memchr(start + searched, '\n', available - searched);
    // The last line of a file may lack its newline. It is returned like the others, with cut set,
    // once at_end shows that nothing more can come.
    if (newline || (s->at_end && available > 0)) {
      std::size_t length = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                                   : available;
      // Steps over the newline as well, before a '\r' is taken off the length: for "ab\r\n" begin
      // moves by 4 and the caller gets the 2 bytes "ab".
      s->begin += newline ? length + 1 : length;
      s->cut = newline == nullptr;
      if (length > 0 && start[length - 1] == '\r') --length;
      *text = start;
      *size = length;
      ++s->line;
      // A line that is too long fails even when its end was found. Its size is above kLongestLine,
      // which is how callers tell it from the end of the file, where size is 0.
      return length <= kLongestLine;
    }
    // No newline in more than kLongestLine bytes: gives up without consuming them, rather than
    // fill the window. A size of kLongestLine + 1 marks the case for the caller.
    if (available > kLongestLine) {
      *text = start;
      *size = kLongestLine + 1;
      ++s->line;
      return false;
    }
    searched = available;
    // When refill brings nothing but unread bytes remain, the loop runs once more, and the test of
    // at_end above returns them as the cut last line.
    if (!refill(s) && s->end == s->begin) {
      *text = nullptr;
      *size = 0;
      return false;
    }
  }
}

// Copies size bytes from the window, refilling as needed. On false, part of out may be written and
// those bytes are consumed, so a caller that wants to report where the value began must take
// stream_offset beforehand.
bool read_bytes(MshStream* s, void* out, std::size_t size) {
  char* target = static_cast<char*>(out);
  while (size > 0) {
    // The direct read is allowed only with an empty window; otherwise the unread bytes in it would
    // be passed over. A large request first drains the window and then comes back here for the
    // rest.
    if (s->begin == s->end) {
      if (size >= s->window.size()) {  // large reads skip the window
        const std::size_t got = std::fread(target, 1, size, s->file);
        // The window is emptied, so its start is moved to the new file position. With window_start
        // 0, end 1000 and got 2000000, the next unread byte is at 2001000.
        s->window_start += s->end + got;
        s->begin = s->end = 0;
        if (got < size) {
          if (std::ferror(s->file)) s->error = errno;
          s->at_end = true;
          return false;
        }
        return true;
      }
      if (!refill(s)) return false;
    }
    const std::size_t n = std::min(size, s->end - s->begin);
    std::memcpy(target, s->window.data() + s->begin, n);
    s->begin += n;
    target += n;
    size -= n;
  }
  return true;
}

// Skips to just after the line "$End<name>", whatever lies before it
// (binary data too).
bool skip_section(MshStream* s, const std::string& name) {
  // The marker is searched as bytes and not line by line, since a binary section may hold
  // stretches without a newline longer than kLongestLine.
  const std::string marker = "$End" + name;
  for (;;) {
    const char* start = s->window.data() + s->begin;
    const char* stop = s->window.data() + s->end;
    const char* found = std::search(start, stop, marker.begin(), marker.end());
    // The marker counts only at the start of a line, or at the first unread byte. The byte before
    // found is in the window whenever found is past start.
    if (found != stop && (found == start || found[-1] == '\n')) {
      s->begin = static_cast<std::size_t>(found - s->window.data());
      const char* line = nullptr;
      std::size_t size = 0;
      // Consumes the rest of the marker's line, so that the caller goes on at the line after it.
      next_line(s, &line, &size);
      return true;
    }
    if (found != stop) {
      // Starts again one byte further on, at the marker's 'E'. A new match must begin with '$', so
      // this position cannot be mistaken for a line start by the test above.
      s->begin = static_cast<std::size_t>(found - s->window.data()) + 1;
      continue;
    }
    // Keep the tail that may start the marker.
    const std::size_t keep = std::min(marker.size(), static_cast<std::size_t>(stop - start));
    // Keeps as many bytes as the marker has, one more than its longest unfinished part, so that
    // the byte before a split marker is still there for the newline test. A complete marker in
    // this tail would have been found already.
    s->begin = s->end - keep;
    if (!refill(s)) return false;
  }
}

// ---- what was found where --------------------------------------------------------

// At most 40 bytes of a text, unprintable ones as '?', in quotes.
std::string quoted_part(const char* text, std::size_t size) {
  // Makes file content fit for a message: control bytes and bytes from 0x7f up become '?', and a
  // text of more than 40 bytes ends in "...".
  std::string out = "\"";
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 40); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return out + (size > 40 ? "...\"" : "\"");
}

// The state that all section readers share: the stream, the two format properties that choose a
// reader's branch, and the section name for messages. read_mesh_format sets binary and major, so
// it has to run before the others.
struct Reading {
  MshStream stream;
  bool binary = false;
  int major = 0;
  // Only the pointer is kept, so it must be given string literals.
  const char* section = "$MeshFormat";
  MeshInputError* error = nullptr;
};

// "$Elements section, line 12: expected ..., found ..."; binary parts give
// the byte offset instead of the line.
bool refuse(Reading* r, const std::string& expected, const std::string& found, bool at_byte,
            std::uint64_t byte = 0) {
  // A failed read reaches the readers as missing data. The system's error is the real cause, so it
  // comes before whatever they expected and found, which callers may then leave empty.
  if (r->stream.error != 0) {
    return fail(r->error, MeshInputFailure::unreadable_mesh,
                std::string("failed to read the mesh file: ") + std::strerror(r->stream.error));
  }
  const std::string where = at_byte ? "byte " + std::to_string(byte)
                                    : "line " + std::to_string(r->stream.line);
  return fail(r->error, MeshInputFailure::unreadable_mesh,
              std::string(r->section) + " section, " + where + ": expected " + expected +
                  ", found " + found);
}

// Sorts out the three ways a line can disappoint: too long, missing (line is null) or holding the
// wrong thing. The length is tested first because a line that is too long is not worth quoting.
bool refuse_line(Reading* r, const std::string& expected, const char* line, std::size_t size) {
  if (size > kLongestLine) {
    return refuse(r, expected, "a line longer than " + std::to_string(kLongestLine) + " bytes",
                  false);
  }
  if (!line) {  // the line expected would have come next
    ++r->stream.line;
    return refuse(r, expected, "the end of the file", false);
  }
  return refuse(r, expected, quoted_part(line, size), false);
}

// A line of data that the end of the file cut: what it holds may read as
// other numbers than were written.
bool refuse_cut(Reading* r, const std::string& expected, const char* line, std::size_t size) {
  return refuse(r, expected, quoted_part(line, size) + " cut by the end of the file", false);
}

bool refuse_bytes(Reading* r, const std::string& expected, std::uint64_t byte) {
  return refuse(r, expected, "the end of the file", true, byte);
}

// A line that must be there.
bool take_line(Reading* r, const std::string& expected, const char** line, std::size_t* size) {
  if (next_line(&r->stream, line, size)) return true;
  return refuse_line(r, expected, *size > kLongestLine ? *line : nullptr, *size);
}

// Binary values that must be there.
bool take_bytes(Reading* r, const std::string& expected, void* out, std::size_t size) {
  // Taken before the read, so that the message gives the byte where the value starts and not the
  // place where the file ended.
  const std::uint64_t at = stream_offset(r->stream);
  if (read_bytes(&r->stream, out, size)) return true;
  return refuse_bytes(r, expected, at);
}

// ---- numbers in a line ---------------------------------------------------------

inline void skip_blanks(const char** p, const char* end) {
  while (*p < end && (**p == ' ' || **p == '\t' || **p == '\r')) ++*p;
}

// Reads digits only, with no sign. On false *p is past the blanks but still before the number, and
// *value is untouched.
inline bool take_unsigned(const char** p, const char* end, std::uint64_t* value) {
  skip_blanks(p, end);
  const char* q = *p;
  std::uint64_t v = 0;
  int digits = 0;
  // The cast to unsigned turns characters below '0' into large numbers, so one comparison tests
  // both ends. Nineteen digits give at most 9999999999999999999, which fits in 64 bits; a
  // twentieth might not.
  while (q < end && static_cast<unsigned>(*q - '0') < 10 && digits < 19) {
    v = v * 10 + static_cast<unsigned>(*q - '0');
    ++q;
    ++digits;
  }
  // A digit left over after nineteen means the number is too long. It is refused rather than split
  // into two numbers.
  if (digits == 0 || (q < end && static_cast<unsigned>(*q - '0') < 10)) return false;
  *value = v;
  *p = q;
  return true;
}

// Takes an optional '-' and leaves the digits to take_unsigned. Counts and steps are read with
// this so that a negative one can be named in a message instead of being refused as unreadable
// text.
inline bool take_signed(const char** p, const char* end, long long* value) {
  skip_blanks(p, end);
  const bool negative = *p < end && **p == '-';
  if (negative) ++*p;
  std::uint64_t v = 0;
  if (!take_unsigned(p, end, &v)) return false;
  *value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

// Passes over one word of any content; false when only blanks are left on the line. It is used for
// element tags, whose values are not needed.
inline bool take_token(const char** p, const char* end) {
  skip_blanks(p, end);
  const char* start = *p;
  while (*p < end && **p != ' ' && **p != '\t' && **p != '\r') ++*p;
  return *p != start;
}

// p is passed by value, so the caller's position does not move. Readers end with this test to
// refuse lines with more fields than expected.
inline bool line_done(const char* p, const char* end) {
  skip_blanks(&p, end);
  return p == end;
}

// One line of whole numbers, exactly `count` of them.
bool take_numbers_line(Reading* r, const std::string& expected, long long* values, int count) {
  const char* line = nullptr;
  std::size_t size = 0;
  if (!take_line(r, expected, &line, &size)) return false;
  if (r->stream.cut) return refuse_cut(r, expected, line, size);
  const char* p = line;
  const char* end = line + size;
  for (int i = 0; i < count; ++i) {
    // The whole line is quoted, not just the field that failed.
    if (!take_signed(&p, end, &values[i])) return refuse_line(r, expected, line, size);
  }
  if (!line_done(p, end)) return refuse_line(r, expected, line, size);
  return true;
}

// The line "$End<name>" after a section's content; in a binary section the
// content's own line end comes first.
bool take_section_end(Reading* r, const char* name) {
  const std::string marker = std::string("$End") + name;
  const char* line = nullptr;
  std::size_t size = 0;
  // Binary data is followed by a line end and then the marker, so the first line read is the empty
  // rest of the data's line. One such line is forgiven in a binary file, none in an ASCII one.
  for (int tries = 0; tries < 2; ++tries) {
    if (!take_line(r, marker, &line, &size)) return false;
    const char* end = line + size;
    while (end > line && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (static_cast<std::size_t>(end - line) == marker.size() &&
        std::memcmp(line, marker.data(), marker.size()) == 0) {
      return true;
    }
    // At this point end == line means the line is empty or blank.
    if (!(r->binary && tries == 0 && end == line)) break;
  }
  return refuse_line(r, marker, line, size);
}

// ---- $MeshFormat ------------------------------------------------------------------

bool read_mesh_format(Reading* r) {
  const char* line = nullptr;
  std::size_t size = 0;
  auto refuse_format = [&](const std::string& why) {
    return fail(r->error, MeshInputFailure::unreadable_mesh, why,
                "the tool reads Gmsh .msh files of version 2.2 and 4.1, ASCII or binary");
  };
  // The first bytes told the kind: the first line is "$MeshFormat", perhaps
  // after a byte order mark and blanks.
  if (!next_line(&r->stream, &line, &size) ||
      std::string(line, size).find("$MeshFormat") == std::string::npos ||
      !next_line(&r->stream, &line, &size)) {
    return refuse_format("$MeshFormat section cut short");
  }
  const std::string text(line, std::min(size, kLongestLine));
  char version[16] = {0};
  int file_type = -1, data_size = 0;
  // %15s leaves room for the terminating zero in version[16]. All three fields are required; the
  // version is compared as text, so "2" or "4.10" is not accepted.
  if (std::sscanf(text.c_str(), "%15s %d %d", version, &file_type, &data_size) != 3) {
    return refuse_format("unreadable $MeshFormat line " + quoted_part(line, size));
  }
  const std::string v = version;
  if (v == "2.2") {
    r->major = 2;
  } else if (v == "4.1") {
    r->major = 4;
  } else {
    return refuse_format("Gmsh file version " + v.substr(0, 15) + " is not read");
  }
  if (file_type != 0 && file_type != 1) return refuse_format("file type " + std::to_string(file_type));
  // Has to be set before take_section_end below, which allows the empty line after the binary
  // number only when binary is true.
  r->binary = file_type == 1;
  // Coordinates and view values are read straight into doubles, so the file's size of a
  // floating-point number must be the machine's.
  if (data_size != static_cast<int>(sizeof(double))) {
    return refuse_format("data size " + std::to_string(data_size) + " is not read");
  }
  if (r->binary) {
    // Binary files carry the integer 1 here. If the bytes read as any other number, the file's
    // byte order differs, and none of its later integers or doubles would read correctly.
    int one = 0;
    if (!read_bytes(&r->stream, &one, sizeof one)) return refuse_format("$MeshFormat section cut short");
    if (one != 1) {
      return fail(r->error, MeshInputFailure::unreadable_mesh,
                  "binary Gmsh file of another byte order than this machine's");
    }
  }
  return take_section_end(r, "MeshFormat");
}

// ---- $Nodes ---------------------------------------------------------------------------

// Node tags to 0-based indices in file order: a table when the tags are
// dense enough, a hash map when they are sparse.
struct TagToIndex {
  // Storing index + 1 lets a zero-filled table mean "no node": tag 7 on the first node gives
  // dense[7] = 1, and find returns 1 - 1 = 0.
  std::vector<int> dense;  // index + 1 per tag, 0 for none
  std::unordered_map<std::uint64_t, int> sparse;
  bool use_dense = true;

  // Returns -1 for a tag without a node. Tag 0 gives -1 as well, because index_node_tags refuses
  // it and its slot stays 0; tags beyond the table are caught by the size test.
  int find(std::uint64_t tag) const {
    if (use_dense) return tag < dense.size() ? dense[tag] - 1 : -1;
    const auto it = sparse.find(tag);
    return it == sparse.end() ? -1 : it->second;
  }
};

// Builds the lookup that elements and views use to turn tags into positions in the coordinate
// array. Tags must be positive and unique: with a duplicate, references to it could mean either
// node.
bool index_node_tags(const std::vector<std::uint64_t>& tags, TagToIndex* index,
                     MeshInputError* error) {
  const std::uint64_t max_tag = tags.empty() ? 0 : *std::max_element(tags.begin(), tags.end());
  // The table may have about four slots per node plus some 4096. With 1000 nodes a highest tag of
  // 8099 still gives a table (8099 / 4 = 2024), while 8100 gives the hash map. This keeps a single
  // huge tag from claiming a huge table.
  index->use_dense = max_tag / 4 <= tags.size() + 1024;
  if (index->use_dense) {
    index->dense.assign(max_tag + 1, 0);
  } else {
    index->sparse.reserve(tags.size());
  }
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::uint64_t tag = tags[i];
    if (tag == 0) {
      return fail(error, MeshInputFailure::unreadable_mesh, "node tag 0 is not a positive number");
    }
    bool fresh;
    if (index->use_dense) {
      fresh = index->dense[tag] == 0;
      // i + 1 fits an int because read_nodes refuses more than kMaxCount nodes.
      index->dense[tag] = static_cast<int>(i) + 1;
    } else {
      fresh = index->sparse.emplace(tag, static_cast<int>(i)).second;
    }
    if (!fresh) {
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "node tag " + std::to_string(tag) + " appears twice");
    }
  }
  return true;
}

// tags[i] and coords[3 * i] to coords[3 * i + 2] belong to the same node, and i is the index that
// the mesh connectivity and the view values use. The index is filled after the whole section is
// read.
struct GmshNodes {
  std::vector<std::uint64_t> tags;  // in file order
  std::vector<double> coords;       // x, y, z per node
  TagToIndex index;
};

// A name from the file, in quotes, cut to 40 bytes.
std::string quoted_name(const std::string& name) { return quoted_part(name.data(), name.size()); }

// i counts from 0 and the text from 1: i = 0 of 8 nodes gives "node 1 of 8".
std::string of_count(const char* what, std::uint64_t i, std::uint64_t count) {
  return std::string(what) + " " + std::to_string(i + 1) + " of " + std::to_string(count);
}

// Room reserved no further than the file could hold (at least 8 bytes an
// entry), so that a wrong count fails on the data instead of on memory.
std::size_t bounded_reserve(std::uint64_t count, std::uint64_t file_size) {
  // An upper bound for reserve only. The vectors still grow as data arrives, so a result below the
  // true count costs time and loses nothing.
  return static_cast<std::size_t>(std::min<std::uint64_t>({count, file_size / 8, kMaxCount}));
}

// Fills tags and coords in file order for either version. The node count is held to kMaxCount
// first, since node indices are stored as int later.
bool read_nodes(Reading* r, std::uint64_t file_size, GmshNodes* nodes) {
  r->section = "$Nodes";
  MshStream& s = r->stream;
  const char* line = nullptr;
  std::size_t size = 0;
  auto too_many = [&]() {
    return fail(r->error, MeshInputFailure::unreadable_mesh, "more than 2147483647 nodes");
  };

  if (r->major == 2) {
    long long count = 0;
    if (!take_numbers_line(r, "the node count", &count, 1)) return false;
    if (count < 0) return refuse(r, "the node count", std::to_string(count), false);
    if (static_cast<std::uint64_t>(count) > kMaxCount) return too_many();
    const std::size_t n = static_cast<std::size_t>(count);
    nodes->tags.reserve(bounded_reserve(n, file_size));
    nodes->coords.reserve(3 * bounded_reserve(n, file_size));
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t tag = 0;
      double xyz[3];
      if (r->binary) {
        // The file packs the int and the three doubles into 28 bytes, whereas the struct may have
        // padding after the int. The two members are therefore read one by one and not as a whole.
        struct {
          int tag;
          double xyz[3];
        } record;
        const std::uint64_t at = stream_offset(s);
        if (!read_bytes(&s, &record.tag, sizeof(int)) || !read_bytes(&s, record.xyz, sizeof record.xyz)) {
          return refuse_bytes(r, of_count("node", i, n) + " (tag, x, y, z)", at);
        }
        // Must come before the cast below, which would turn a negative tag into a huge positive
        // one.
        if (record.tag <= 0) {
          return refuse(r, "a positive tag of " + of_count("node", i, n),
                        std::to_string(record.tag), true, at);
        }
        tag = static_cast<std::uint64_t>(record.tag);
        std::memcpy(xyz, record.xyz, sizeof xyz);
      } else {
        if (!next_line(&s, &line, &size)) {
          return refuse_line(r, of_count("node", i, n) + " (tag x y z)",
                             size > kLongestLine ? line : nullptr, size);
        }
        if (s.cut) return refuse_cut(r, of_count("node", i, n) + " (tag x y z)", line, size);
        const char* p = line;
        const char* end = line + size;
        if (!take_unsigned(&p, end, &tag) || !parse_double(&p, end, &xyz[0]) ||
            !parse_double(&p, end, &xyz[1]) || !parse_double(&p, end, &xyz[2]) ||
            !line_done(p, end)) {
          return refuse_line(r, of_count("node", i, n) + " (tag x y z)", line, size);
        }
      }
      nodes->tags.push_back(tag);
      nodes->coords.insert(nodes->coords.end(), xyz, xyz + 3);
    }
    return take_section_end(r, "Nodes");
  }

  // Version 4.1: entity blocks, each with its tags and then its coordinates.
  std::uint64_t header[4] = {0, 0, 0, 0};  // blocks, nodes, lowest tag, highest tag
  // The 4.1 header holds four 64-bit numbers in a binary file and one line of text in an ASCII
  // one. Version 2.2 writes its count as text in both.
  if (r->binary) {
    if (!take_bytes(r, "the block count, node count and tag range", header, sizeof header)) return false;
  } else {
    long long values[4];
    if (!take_numbers_line(r, "the block count, node count and tag range", values, 4)) return false;
    // A negative count becomes a very large unsigned one, so the upper limits below refuse it too:
    // -1 turns into 2^64 - 1, which is above kMaxCount.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint64_t>(values[i]);
  }
  const std::uint64_t block_count = header[0], count = header[1];
  if (count > kMaxCount) return too_many();
  nodes->tags.reserve(bounded_reserve(count, file_size));
  nodes->coords.reserve(3 * bounded_reserve(count, file_size));
  // Kept outside the loop so that its memory serves all blocks.
  std::vector<double> values;
  for (std::uint64_t b = 0; b < block_count; ++b) {
    const std::string block_what = "the header of node " + of_count("block", b, block_count) +
                                   " (entity dimension, entity tag, parametric, node count)";
    long long entity_dim = 0, parametric = 0;
    std::uint64_t in_block = 0;
    // Taken before the header is read, so that a refused binary header is reported at its own
    // first byte.
    const std::uint64_t at = stream_offset(s);
    if (r->binary) {
      int ints[3];
      if (!take_bytes(r, block_what, ints, sizeof ints) ||
          !take_bytes(r, block_what, &in_block, sizeof in_block)) {
        return false;
      }
      entity_dim = ints[0];
      parametric = ints[2];
    } else {
      long long fields[4];
      if (!take_numbers_line(r, block_what, fields, 4)) return false;
      entity_dim = fields[0];
      parametric = fields[2];
      in_block = static_cast<std::uint64_t>(fields[3]);
    }
    // Each node takes at least 8 bytes of an ASCII file (a tag line and a
    // coordinate line), 32 of a binary one: a count the rest of the file
    // cannot hold fails here rather than on memory.
    const std::uint64_t left = file_size > stream_offset(s) ? file_size - stream_offset(s) : 0;
    // The subtraction cannot wrap, as each earlier block passed the same test and tags.size() is
    // at most count. The smallest ASCII node is "1" and "0 0 0" with their line ends, 2 + 6 = 8
    // bytes; a binary one is a tag and three doubles, 8 + 24 = 32.
    if (entity_dim < 0 || entity_dim > 3 || (parametric != 0 && parametric != 1) ||
        in_block > count - nodes->tags.size() || in_block > left / (r->binary ? 32 : 8)) {
      return refuse(r, block_what + " within the " + std::to_string(count) + " nodes",
                    "dimension " + std::to_string(entity_dim) + ", parametric " +
                        std::to_string(parametric) + ", " + std::to_string(in_block) + " nodes",
                    r->binary, at);
    }
    const std::size_t first = nodes->tags.size();
    const std::size_t n = static_cast<std::size_t>(in_block);
    // Grown only after the check above, because in_block comes straight from the file.
    nodes->tags.resize(first + n);
    // Parametric blocks add one parameter per entity dimension after x, y and z: on a surface a
    // node has 3 + 2 = 5 numbers. The parameters have to be read to stay in step, and are dropped.
    const std::size_t per_node = 3 + (parametric ? static_cast<std::size_t>(entity_dim) : 0);
    if (r->binary) {
      if (!take_bytes(r, std::to_string(n) + " node tags of " + of_count("block", b, block_count),
                      nodes->tags.data() + first, n * sizeof(std::uint64_t))) {
        return false;
      }
      values.resize(n * per_node);
      if (!take_bytes(r, std::to_string(n) + " node coordinates of " + of_count("block", b, block_count),
                      values.data(), values.size() * sizeof(double))) {
        return false;
      }
      nodes->coords.resize(3 * (first + n));
      // Takes the first three of every per_node numbers. With 5 per node, node i starts at
      // values[5 * i].
      for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&nodes->coords[3 * (first + i)], &values[i * per_node], 3 * sizeof(double));
      }
    } else {
      // A block lists all its tags before the first coordinate line, hence two loops; both use
      // first + i for the same node.
      for (std::size_t i = 0; i < n; ++i) {
        if (!next_line(&s, &line, &size)) {
          return refuse_line(r, "the tag of " + of_count("node", first + i, count),
                             size > kLongestLine ? line : nullptr, size);
        }
        if (s.cut) return refuse_cut(r, "the tag of " + of_count("node", first + i, count), line, size);
        const char* p = line;
        const char* end = line + size;
        if (!take_unsigned(&p, end, &nodes->tags[first + i]) || !line_done(p, end)) {
          return refuse_line(r, "the tag of " + of_count("node", first + i, count), line, size);
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!next_line(&s, &line, &size)) {
          return refuse_line(r, "the coordinates of " + of_count("node", first + i, count),
                             size > kLongestLine ? line : nullptr, size);
        }
        if (s.cut) return refuse_cut(r, "the coordinates of " + of_count("node", first + i, count), line, size);
        const char* p = line;
        const char* end = line + size;
        double xyz[3], extra = 0.0;
        bool ok = parse_double(&p, end, &xyz[0]) && parse_double(&p, end, &xyz[1]) &&
                  parse_double(&p, end, &xyz[2]);
        for (std::size_t k = 3; ok && k < per_node; ++k) ok = parse_double(&p, end, &extra);
        if (!ok || !line_done(p, end)) {
          return refuse_line(r, "the coordinates of " + of_count("node", first + i, count), line, size);
        }
        nodes->coords.insert(nodes->coords.end(), xyz, xyz + 3);
      }
    }
  }
  // The blocks cannot hold more nodes than announced, so a difference here means that they hold
  // fewer.
  if (nodes->tags.size() != count) {
    return refuse(r, std::to_string(count) + " nodes in the blocks",
                  std::to_string(nodes->tags.size()), r->binary, stream_offset(s));
  }
  return take_section_end(r, "Nodes");
}

// ---- $Elements ------------------------------------------------------------------------

// The elements of the highest dimension seen so far, in file order with
// their tags; those of lower dimensions are counted and dropped.
struct ElementCollector {
  GmshTypes types;
  LevelsetMeshData* mesh = nullptr;
  // Counts elements of every dimension, kept or not; read_gmsh_input reports those below the final
  // one as skipped.
  std::array<long long, 4> count_by_dimension{};
  // -1 before the first element, so that even a point, of dimension 0, starts a dimension.
  int dimension = -1;
  // One tag for each element in mesh->element_types, in the same order.
  std::vector<std::uint64_t> tags;
  // Stays true while no kept tag is lower than the one before it, in which case the final sort can
  // be left out.
  bool ascending = true;
  // The first element of a type the library does not take, by dimension.
  struct Refused {
    bool found = false;
    std::uint64_t tag = 0;
    int type = 0;
    std::string name;
  };
  // Kept per dimension because the highest one is known only at the end. A "Triangle 6" does no
  // harm in a mesh of linear tetrahedra, where triangles are dropped, but is an error in a surface
  // mesh.
  std::array<Refused, 4> refused{};
};

// Whether the elements of this type are kept; starts a new dimension when
// the type's is higher than any before.
bool keeps(ElementCollector* c, const GmshType& type) {
  if (type.dimension > c->dimension) {
    c->dimension = type.dimension;
    c->tags.clear();
    c->ascending = true;
    c->mesh->element_types.clear();
    // Offsets begin with a single 0, so that element e has its nodes at offsets[e] up to offsets[e
    // + 1]. add_element appends one end per element and relies on this first entry.
    c->mesh->element_offsets.assign(1, 0);
    c->mesh->element_connectivity.clear();
  }
  // An unsupported type of the highest dimension gives false too. It is not lost: note_element
  // records it, and read_gmsh_input then refuses the mesh.
  return type.dimension == c->dimension && type.library_type != 0;
}

// Adds one element of a kept type; node tags as read.
template <typename Tag>
bool add_element(Reading* r, ElementCollector* c, const GmshNodes& nodes, const GmshType& type,
                 std::uint64_t tag, const Tag* corners) {
  LevelsetMeshData& mesh = *c->mesh;
  const bool prism = type.library_type == THARNWICK_WEDGE;
  for (int k = 0; k < type.nodes; ++k) {
    // For a prism with nodes 1 2 3 4 5 6 the wedge gets 1 3 2 4 6 5. A negative corner from a
    // binary file becomes a huge tag here, finds no node and is refused below.
    const std::uint64_t corner = static_cast<std::uint64_t>(corners[prism ? kWedgeOfGmshPrism[k] : k]);
    const int node = nodes.index.find(corner);
    if (node < 0) {
      return fail(r->error, MeshInputFailure::unreadable_mesh,
                  "element " + std::to_string(tag) + " refers to node " + std::to_string(corner) +
                      ", which the $Nodes section does not hold");
    }
    mesh.element_connectivity.push_back(node);
  }
  // Tested before the connectivity size is stored as an int offset, which it would otherwise
  // overflow.
  if (mesh.element_connectivity.size() > kMaxCount || mesh.element_types.size() >= kMaxCount) {
    return fail(r->error, MeshInputFailure::unreadable_mesh,
                "more than 2147483647 elements or connectivity entries");
  }
  mesh.element_types.push_back(type.library_type);
  mesh.element_offsets.push_back(static_cast<int>(mesh.element_connectivity.size()));
  // Comparing neighbours is enough to know whether the whole list is in order. Equal tags count as
  // ordered.
  if (!c->tags.empty() && tag < c->tags.back()) c->ascending = false;
  c->tags.push_back(tag);
  return true;
}

// Called for elements of every known type, in ASCII 2.2 one at a time and otherwise once per group
// or block with its first tag. Of the unsupported types it remembers the first in each dimension,
// and only from dimension 2 on, where a mesh could need them.
void note_element(ElementCollector* c, const GmshType& type, int type_number, std::uint64_t tag,
                  std::uint64_t count) {
  c->count_by_dimension[static_cast<std::size_t>(type.dimension)] += static_cast<long long>(count);
  ElementCollector::Refused& refused = c->refused[static_cast<std::size_t>(type.dimension)];
  if (type.library_type == 0 && type.dimension >= 2 && !refused.found) {
    refused = {true, tag, type_number, type.name};
  }
}

bool unknown_type(Reading* r, int type_number, std::uint64_t tag) {
  return fail(r->error, MeshInputFailure::unreadable_mesh,
              "element " + std::to_string(tag) + " has the Gmsh element type " +
                  std::to_string(type_number) + ", which Gmsh does not know");
}

// Passes each element of either version through the same steps: look up the type, let keeps
// decide, add the element if kept, and note it for the counts. The node index must be complete,
// because corners are translated from tags as they are read.
bool read_elements(Reading* r, const GmshNodes& nodes, ElementCollector* c) {
  r->section = "$Elements";
  MshStream& s = r->stream;
  const char* line = nullptr;
  std::size_t size = 0;
  if (r->major == 2) {
    long long count = 0;
    if (!take_numbers_line(r, "the element count", &count, 1)) return false;
    if (count < 0) return refuse(r, "the element count", std::to_string(count), false);
    const std::uint64_t n = static_cast<std::uint64_t>(count);
    if (!r->binary) {
      std::vector<std::uint64_t> corners;
      for (std::uint64_t i = 0; i < n; ++i) {
        // A lambda, so that the text is built only for an element that fails and not for each one
        // read.
        const auto what = [&]() { return of_count("element", i, n) + " (tag type tag-count tags nodes)"; };
        if (!next_line(&s, &line, &size)) {
          return refuse_line(r, what(), size > kLongestLine ? line : nullptr, size);
        }
        if (s.cut) return refuse_cut(r, what(), line, size);
        const char* p = line;
        const char* end = line + size;
        std::uint64_t tag = 0, type_number = 0, tag_count = 0;
        // The limit of 1000 keeps the cast to int below valid. Types from 256 to 1000 pass it and
        // are then reported as unknown.
        if (!take_unsigned(&p, end, &tag) || !take_unsigned(&p, end, &type_number) ||
            !take_unsigned(&p, end, &tag_count) || type_number > 1000) {
          return refuse_line(r, what(), line, size);
        }
        // A tag count that is too large ends at the line's end, where take_token finds no more
        // words, so it needs no limit of its own.
        for (std::uint64_t t = 0; t < tag_count; ++t) {
          if (!take_token(&p, end)) return refuse_line(r, what(), line, size);
        }
        const GmshType& type = c->types.find(static_cast<int>(type_number));
        if (!type.known) return unknown_type(r, static_cast<int>(type_number), tag);
        // The line must hold exactly as many nodes as the type has; fewer fail in the loop and
        // more in line_done.
        corners.resize(static_cast<std::size_t>(type.nodes));
        for (std::uint64_t& corner : corners) {
          if (!take_unsigned(&p, end, &corner)) return refuse_line(r, what(), line, size);
        }
        if (!line_done(p, end)) return refuse_line(r, what(), line, size);
        note_element(c, type, static_cast<int>(type_number), tag, 1);
        if (keeps(c, type) && !add_element(r, c, nodes, type, tag, corners.data())) return false;
      }
      return take_section_end(r, "Elements");
    }
    // Binary: groups of one type, each (type, count, tag count) and then
    // per element its tag, tags and nodes, all ints.
    std::uint64_t done = 0;
    std::vector<int> values;
    while (done < n) {
      int group[3];
      const std::uint64_t at = stream_offset(s);
      if (!read_bytes(&s, group, sizeof group)) {
        return refuse_bytes(r, "the header of an element group (type, count, tag count) after " +
                                   std::to_string(done) + " of " + std::to_string(n) + " elements",
                            at);
      }
      // n - done cannot wrap, since done grows only by counts that passed this test. Requiring at
      // least one element per group makes the outer loop advance each time.
      if (group[1] <= 0 || static_cast<std::uint64_t>(group[1]) > n - done || group[2] < 0 ||
          group[2] > 1000) {
        return refuse(r, "an element group of 1 to " + std::to_string(n - done) +
                             " elements with at most 1000 tags",
                      std::to_string(group[1]) + " elements with " + std::to_string(group[2]) +
                          " tags",
                      true, at);
      }
      const GmshType& type = c->types.find(group[0]);
      if (!type.known) return unknown_type(r, group[0], done + 1);
      // For a tetrahedron with two tags this is 1 + 2 + 4 = 7 ints, with the nodes from position 3
      // on.
      const std::size_t per_element = 1 + static_cast<std::size_t>(group[2]) + static_cast<std::size_t>(type.nodes);
      // keeps is called here for its effect on the collector and its answer is set aside. The
      // dimension is then compared on its own; the library type is tested where elements are
      // added.
      const bool kept_dimension = (keeps(c, type), type.dimension == c->dimension);
      std::uint64_t first_tag = 0;
      for (int first = 0; first < group[1];) {
        // At most 16384 elements are read at a time, so the buffer's size does not follow a count
        // that the file might not live up to.
        const int chunk = std::min(group[1] - first, 1 << 14);
        values.resize(static_cast<std::size_t>(chunk) * per_element);
        const std::uint64_t chunk_at = stream_offset(s);
        if (!read_bytes(&s, values.data(), values.size() * sizeof(int))) {
          return refuse_bytes(r, std::to_string(group[1]) + " elements of type " +
                                     std::to_string(group[0]) + " after " + std::to_string(done + first) +
                                     " of " + std::to_string(n),
                              chunk_at);
        }
        // Only the first chunk starts with the group's first element; note_element wants that
        // one's tag.
        if (first == 0) first_tag = static_cast<std::uint64_t>(values[0]);
        if (kept_dimension && type.library_type != 0) {
          for (int e = 0; e < chunk; ++e) {
            const int* record = values.data() + static_cast<std::size_t>(e) * per_element;
            if (!add_element(r, c, nodes, type, static_cast<std::uint64_t>(record[0]),
                             record + 1 + group[2])) {
              return false;
            }
          }
        }
        first += chunk;
      }
      note_element(c, type, group[0], first_tag, static_cast<std::uint64_t>(group[1]));
      done += static_cast<std::uint64_t>(group[1]);
    }
    return take_section_end(r, "Elements");
  }

  // Version 4.1: entity blocks of one type each.
  std::uint64_t header[4] = {0, 0, 0, 0};  // blocks, elements, lowest tag, highest tag
  if (r->binary) {
    if (!take_bytes(r, "the block count, element count and tag range", header, sizeof header)) return false;
  } else {
    long long fields[4];
    if (!take_numbers_line(r, "the block count, element count and tag range", fields, 4)) return false;
    for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint64_t>(fields[i]);
  }
  const std::uint64_t block_count = header[0], count = header[1];
  std::uint64_t done = 0;
  std::vector<std::uint64_t> values;
  for (std::uint64_t b = 0; b < block_count; ++b) {
    const std::string block_what = "the header of element " + of_count("block", b, block_count) +
                                   " (entity dimension, entity tag, element type, element count)";
    long long type_number = 0;
    std::uint64_t in_block = 0;
    const std::uint64_t at = stream_offset(s);
    if (r->binary) {
      int ints[3];
      if (!take_bytes(r, block_what, ints, sizeof ints) ||
          !take_bytes(r, block_what, &in_block, sizeof in_block)) {
        return false;
      }
      type_number = ints[2];
    } else {
      // The first two fields, the entity's dimension and tag, are not used: an element's dimension
      // is taken from its type.
      long long fields[4];
      if (!take_numbers_line(r, block_what, fields, 4)) return false;
      type_number = fields[2];
      in_block = static_cast<std::uint64_t>(fields[3]);
    }
    // done is at most count, so the subtraction cannot wrap, and a negative ASCII count arrives as
    // a huge number and fails here. The type is held to 1000 before it is cast to int.
    if (in_block > count - done || type_number <= 0 || type_number > 1000) {
      return refuse(r, block_what + " within the " + std::to_string(count) + " elements",
                    "type " + std::to_string(type_number) + ", " + std::to_string(in_block) +
                        " elements",
                    r->binary, at);
    }
    const GmshType& type = c->types.find(static_cast<int>(type_number));
    if (!type.known) return unknown_type(r, static_cast<int>(type_number), header[2]);
    const bool kept_dimension = (keeps(c, type), type.dimension == c->dimension);
    // Settled once per block, as all its elements share one type. Elements that are not kept are
    // still read below, since the next block header lies behind them.
    const bool kept = kept_dimension && type.library_type != 0;
    // The tag and the nodes; version 4.1 has no further tags per element, so a tetrahedron takes 5
    // numbers.
    const std::size_t per_element = 1 + static_cast<std::size_t>(type.nodes);
    std::uint64_t first_tag = 0;
    if (r->binary) {
      for (std::uint64_t first = 0; first < in_block;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(in_block - first, 1 << 14));
        values.resize(chunk * per_element);
        if (!take_bytes(r, std::to_string(in_block) + " elements of " + of_count("block", b, block_count),
                        values.data(), values.size() * sizeof(std::uint64_t))) {
          return false;
        }
        if (first == 0) first_tag = values[0];
        // kept is part of the loop condition, so the records of a dropped block are read and
        // passed by without a look at their nodes.
        for (std::size_t e = 0; kept && e < chunk; ++e) {
          const std::uint64_t* record = values.data() + e * per_element;
          if (!add_element(r, c, nodes, type, record[0], record + 1)) return false;
        }
        first += chunk;
      }
    } else {
      values.resize(per_element);
      for (std::uint64_t i = 0; i < in_block; ++i) {
        const auto what = [&]() {
          return "the tag and " + std::to_string(type.nodes) + " nodes of " +
                 of_count("element", done + i, count);
        };
        if (!next_line(&s, &line, &size)) {
          return refuse_line(r, what(), size > kLongestLine ? line : nullptr, size);
        }
        if (s.cut) return refuse_cut(r, what(), line, size);
        const char* p = line;
        const char* end = line + size;
        for (std::uint64_t& value : values) {
          if (!take_unsigned(&p, end, &value)) return refuse_line(r, what(), line, size);
        }
        if (!line_done(p, end)) return refuse_line(r, what(), line, size);
        if (i == 0) first_tag = values[0];
        if (kept && !add_element(r, c, nodes, type, values[0], values.data() + 1)) return false;
      }
    }
    note_element(c, type, static_cast<int>(type_number), first_tag, in_block);
    done += in_block;
  }
  if (done != count) {
    return refuse(r, std::to_string(count) + " elements in the blocks", std::to_string(done),
                  r->binary, stream_offset(s));
  }
  return take_section_end(r, "Elements");
}

// ---- $NodeData ------------------------------------------------------------------------

struct ViewStep {
  long long step = 0;
  double time = 0.0;
  int components = 0;
  // Node i has its values at i * components, with i the index from GmshNodes, so the array lines
  // up with the coordinates.
  std::vector<double> values;  // components per node, NaN where none is given
  // Needed besides the NaN filling, because a value in the file may itself be NaN and would then
  // look like a missing one.
  std::vector<bool> given;
  // Counts nodes and not values, so that comparing it with the number of nodes tells whether the
  // step is complete.
  std::size_t given_count = 0;
};

// Views are told apart by name, and the steps within one by their step number.
struct View {
  std::string name;
  std::vector<ViewStep> steps;  // in the order the file gives them
};

// Reads one section and merges it into the view and step that it names, creating either if new.
// The three lists of tags are text in binary files too; only the values after them are raw.
bool read_node_data(Reading* r, const GmshNodes& nodes, std::vector<View>* views) {
  r->section = "$NodeData";
  const char* line = nullptr;
  std::size_t size = 0;
  long long string_count = 0, real_count = 0, int_count = 0;
  if (!take_numbers_line(r, "the number of string tags", &string_count, 1)) return false;
  if (string_count < 0 || string_count > 100) {
    return refuse(r, "0 to 100 string tags", std::to_string(string_count), false);
  }
  std::string name;
  for (long long i = 0; i < string_count; ++i) {
    if (!take_line(r, "a string tag", &line, &size)) return false;
    // Only the first string tag, the view's name, is used. The others are read to get past them.
    if (i > 0) continue;
    std::string text(line, size);
    const std::size_t open = text.find('"'), close = text.rfind('"');
    // Takes what lies between the first and the last quote, so "phi" loses its quotes and inner
    // ones survive. With no quote, or just one, the line is taken as it is.
    name = open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : text;
  }
  if (!take_numbers_line(r, "the number of real tags", &real_count, 1)) return false;
  if (real_count < 0 || real_count > 100) {
    return refuse(r, "0 to 100 real tags", std::to_string(real_count), false);
  }
  double time = 0.0;
  for (long long i = 0; i < real_count; ++i) {
    if (!take_line(r, "a real tag", &line, &size)) return false;
    const char* p = line;
    double value = 0.0;
    if (!parse_double(&p, line + size, &value) || !line_done(p, line + size)) {
      return refuse_line(r, "a real tag (the time)", line, size);
    }
    if (i == 0) time = value;
  }
  if (!take_numbers_line(r, "the number of integer tags", &int_count, 1)) return false;
  if (int_count < 3 || int_count > 100) {
    return refuse(r, "3 to 100 integer tags (time step, components, values)",
                  std::to_string(int_count), false);
  }
  long long ints[3] = {0, 0, 0};
  for (long long i = 0; i < int_count; ++i) {
    long long value = 0;
    if (!take_numbers_line(r, "an integer tag", &value, 1)) return false;
    // The first three are step, components and number of values. Further ones must be whole
    // numbers but are dropped.
    if (i < 3) ints[i] = value;
  }
  const long long step = ints[0], components = ints[1], value_count = ints[2];
  // The upper limit is the size of the values array below; the two have to change together.
  if (components < 1 || components > 9) {
    return refuse(r, "1 to 9 components", std::to_string(components), false);
  }
  if (value_count < 0 || static_cast<std::uint64_t>(value_count) > nodes.tags.size()) {
    return refuse(r, "at most one value for each of the " + std::to_string(nodes.tags.size()) +
                         " nodes",
                  std::to_string(value_count) + " values", false);
  }

  View* view = nullptr;
  for (View& v : *views) {
    if (v.name == name) view = &v;
  }
  if (!view) {
    views->push_back({name, {}});
    // Taken after push_back, which may move the views. Nothing is added to the list later in this
    // function, so the pointer holds to its end.
    view = &views->back();
  }
  ViewStep* target = nullptr;
  for (ViewStep& s : view->steps) {
    if (s.step == step) target = &s;
  }
  const std::size_t node_count = nodes.tags.size();
  const std::size_t k = static_cast<std::size_t>(components);
  if (!target) {
    // Every node starts as NaN and not given, since a section may cover only part of the mesh. A
    // step that exists already keeps the time of its first section.
    view->steps.push_back({step, time, static_cast<int>(components),
                           std::vector<double>(node_count * k, std::numeric_limits<double>::quiet_NaN()),
                           std::vector<bool>(node_count, false), 0});
    target = &view->steps.back();
  } else if (target->components != components) {
    return refuse(r, std::to_string(target->components) + " components, as before in view " +
                         quoted_name(name),
                  std::to_string(components), false);
  }
  // A binary record is packed, 4 + 8 = 12 bytes for one component, so its doubles may lie
  // unaligned. It is read as bytes and copied out with memcpy.
  std::vector<char> record(sizeof(int) + k * sizeof(double));
  double values[9];
  for (long long i = 0; i < value_count; ++i) {
    std::uint64_t tag = 0;
    const auto what = [&]() {
      return "value " + std::to_string(i + 1) + " of " + std::to_string(value_count) +
             " (node tag and " + std::to_string(components) + " numbers)";
    };
    const std::uint64_t at = stream_offset(r->stream);
    if (r->binary) {
      if (!read_bytes(&r->stream, record.data(), record.size())) return refuse_bytes(r, what(), at);
      int binary_tag = 0;
      std::memcpy(&binary_tag, record.data(), sizeof binary_tag);
      std::memcpy(values, record.data() + sizeof(int), k * sizeof(double));
      if (binary_tag <= 0) return refuse(r, what(), "node tag " + std::to_string(binary_tag), true, at);
      tag = static_cast<std::uint64_t>(binary_tag);
    } else {
      if (!next_line(&r->stream, &line, &size)) {
        return refuse_line(r, what(), size > kLongestLine ? line : nullptr, size);
      }
      if (r->stream.cut) return refuse_cut(r, what(), line, size);
      const char* p = line;
      const char* end = line + size;
      bool ok = take_unsigned(&p, end, &tag);
      for (std::size_t c = 0; ok && c < k; ++c) ok = parse_double(&p, end, &values[c]);
      if (!ok || !line_done(p, end)) return refuse_line(r, what(), line, size);
    }
    const int node = nodes.index.find(tag);
    if (node < 0) {
      return fail(r->error, MeshInputFailure::no_level_set,
                  "view " + quoted_name(name) + " gives a value for node " + std::to_string(tag) +
                      ", which the $Nodes section does not hold");
    }
    const std::size_t n = static_cast<std::size_t>(node);
    // If a node comes twice, its later value replaces the earlier one.
    std::copy(values, values + k, target->values.begin() + static_cast<std::ptrdiff_t>(n * k));
    // A repeated node must not be counted again, or a step with gaps could reach the full count.
    if (!target->given[n]) {
      target->given[n] = true;
      ++target->given_count;
    }
  }
  return take_section_end(r, "NodeData");
}

std::string time_text(double time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", time);
  return text;
}

// "0 at time 0, 1 at time 0.5", at most eight steps named.
std::string step_list(const View& view) {
  std::string text;
  for (std::size_t i = 0; i < view.steps.size() && i < 8; ++i) {
    text += (i ? ", " : "") + std::to_string(view.steps[i].step) + " at time " +
            time_text(view.steps[i].time);
  }
  if (view.steps.size() > 8) text += ", ...";
  return text;
}

// Each view at the step that options choose: its only one, or --step's.
bool choose_steps(const std::vector<View>& views, const MeshInputOptions& options,
                  std::vector<const ViewStep*>* chosen, MeshInputError* error) {
  for (const View& view : views) {
    const ViewStep* step = nullptr;
    // A negative step means that none was asked for. Then each view has to have a single step,
    // whether or not it is the level set, because all views go to the output.
    if (options.step < 0) {
      if (view.steps.size() > 1) {
        return fail(error, MeshInputFailure::no_level_set,
                    "view " + quoted_name(view.name) + " has " + std::to_string(view.steps.size()) +
                        " time steps (" + step_list(view) + "); pick one with --step N");
      }
      // A view has at least one step, as read_node_data adds the first together with the view.
      step = &view.steps.front();
    } else {
      for (const ViewStep& s : view.steps) {
        if (s.step == options.step) step = &s;
      }
    }
    // Null when the view lacks the requested step. This is an error only for the level set's view;
    // the others are left out of the output.
    chosen->push_back(step);
  }
  return true;
}

// Looks for the view by name and copies its chosen step to node_phi, provided it has one component
// and a value for every node. The names passed on the way are gathered for the message when none
// fits.
bool level_set_of(const std::vector<View>& views, const std::vector<const ViewStep*>& chosen,
                  const std::string& name, const MeshInputOptions& options,
                  const GmshNodes& nodes, MeshInput* input, MeshInputError* error) {
  std::string names;
  for (std::size_t v = 0; v < views.size(); ++v) {
    const View& view = views[v];
    if (view.name != name) {
      // Stops adding names once the text has 200 bytes, to keep the message short in a file with
      // many views.
      if (names.size() < 200) names += (names.empty() ? "" : ", ") + quoted_name(view.name);
      continue;
    }
    const ViewStep* step = chosen[v];
    if (!step) {
      return fail(error, MeshInputFailure::no_level_set,
                  "view " + quoted_name(name) + " has no time step " + std::to_string(options.step) +
                      " (steps: " + step_list(view) + ")");
    }
    if (step->components != 1) {
      return fail(error, MeshInputFailure::no_level_set,
                  "view " + quoted_name(name) + " has " + std::to_string(step->components) +
                      " components; the level set takes 1");
    }
    if (step->given_count != nodes.tags.size()) {
      // given is indexed like tags, so the position of the first false is that of the node to
      // name.
      const auto missing = std::find(step->given.begin(), step->given.end(), false);
      return fail(error, MeshInputFailure::no_level_set,
                  "view " + quoted_name(name) + " gives no value for node " +
                      std::to_string(nodes.tags[static_cast<std::size_t>(missing - step->given.begin())]));
    }
    // Copied and not moved: read_gmsh_input puts the same step into the output arrays afterwards.
    input->mesh.node_phi = step->values;
    if (options.step >= 0) {
      input->level_set_note = "level set: view " + quoted_name(name) + " at time step " +
                              std::to_string(step->step) + " (time " + time_text(step->time) +
                              ") of " + std::to_string(view.steps.size());
    }
    return true;
  }
  return fail(error, MeshInputFailure::no_level_set,
              "no node-data view " + quoted_name(name) +
                  (names.empty() ? std::string(" (the file has no views)")
                                 : " (views: " + names + ")") +
                  "; name one with --array or give --phi-file");
}

}  // namespace

// Reads the file section by section and then puts the collected mesh and views into input. Parts
// of input may already be filled when it returns false, so its content counts only after true.
bool read_gmsh_input(const std::string& path, const MeshInputOptions& options, MeshInput* input,
                     MeshInputError* error) {
  Reading r;
  r.error = error;
  r.stream.file = std::fopen(path.c_str(), "rb");
  if (!r.stream.file) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "failed to open mesh file: " + path + ": " + std::strerror(errno));
  }
  // The size bounds what counts can claim; unknown (a pipe, a device), it
  // bounds nothing.
  std::uint64_t file_size = std::numeric_limits<std::uint64_t>::max();
  std::error_code size_error;
  // Any error in asking for the size leaves the largest value in place, and the file is read
  // without that bound.
  if (std::filesystem::is_regular_file(path, size_error)) {
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    if (!size_error) file_size = static_cast<std::uint64_t>(size);
  }
  if (!read_mesh_format(&r)) return false;
  input->format = std::string("msh ") + (r.major == 2 ? "2.2" : "4.1") +
                  (r.binary ? " binary" : " ascii");

  GmshNodes nodes;
  ElementCollector elements;
  // The collector writes straight into the caller's mesh, clearing it whenever a higher dimension
  // starts.
  elements.mesh = &input->mesh;
  std::vector<View> views;
  bool have_nodes = false, have_elements = false;
  const char* line = nullptr;
  std::size_t size = 0;
  for (;;) {
    r.section = "$MeshFormat";
    const bool got = next_line(&r.stream, &line, &size);
    // No line and a size within the limit means the end of the file or a failed read. At the end
    // of a section that is the normal way out of the loop.
    if (!got && size <= kLongestLine) {
      // The empty texts do not show, since refuse gives the system's message when error is set.
      if (r.stream.error != 0) return refuse(&r, "", "", false);
      break;
    }
    if (!got || size == 0) {
      if (got) continue;  // blank lines between sections
      return refuse_line(&r, "a section", line, size);
    }
    std::string name(line, size);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name.size() < 2 || name[0] != '$' || name.compare(0, 4, "$End") == 0) {
      r.section = "Gmsh";
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "line " + std::to_string(r.stream.line) + ": expected a section such as " +
                      "$Nodes, found " + quoted_part(line, size));
    }
    name.erase(0, 1);
    if (name == "Nodes") {
      if (have_nodes) return fail(error, MeshInputFailure::unreadable_mesh, "two $Nodes sections");
      if (!read_nodes(&r, file_size, &nodes)) return false;
      if (nodes.tags.empty()) return fail(error, MeshInputFailure::unreadable_mesh, "the mesh has no nodes");
      if (!index_node_tags(nodes.tags, &nodes.index, error)) return false;
      have_nodes = true;
    } else if (name == "Elements" || name == "NodeData") {
      // Elements and views refer to nodes by tag, and those can be looked up only after
      // index_node_tags has run.
      if (!have_nodes) {
        return fail(error, MeshInputFailure::unreadable_mesh,
                    "$" + name + " section before the $Nodes section");
      }
      if (name == "Elements") {
        if (have_elements) return fail(error, MeshInputFailure::unreadable_mesh, "two $Elements sections");
        if (!read_elements(&r, nodes, &elements)) return false;
        have_elements = true;
      } else if (!read_node_data(&r, nodes, &views)) {
        return false;
      }
    } else if (!skip_section(&r.stream, name)) {
      if (r.stream.error != 0) return refuse(&r, "", "", false);
      return fail(error, MeshInputFailure::unreadable_mesh,
                  "$" + name.substr(0, 40) + " section cut short: no $End" + name.substr(0, 40) +
                      " line before the end of the file");
    }
  }
  if (!have_nodes) return fail(error, MeshInputFailure::unreadable_mesh, "no $Nodes section");
  if (!have_elements || elements.dimension < 2) {
    return fail(error, MeshInputFailure::unreadable_mesh, "the mesh holds no 2-D or 3-D elements");
  }
  // Only the highest dimension matters here. One unsupported element in it refuses the whole mesh,
  // which would otherwise have a hole where the element was.
  const ElementCollector::Refused& refused = elements.refused[static_cast<std::size_t>(elements.dimension)];
  if (refused.found) {
    return fail(error, MeshInputFailure::unreadable_mesh,
                "element " + std::to_string(refused.tag) + " is a " + refused.name +
                    " (Gmsh element type " + std::to_string(refused.type) + "), which " +
                    kLibraryTypes);
  }
  for (int d = 0; d < elements.dimension; ++d) {
    input->skipped_by_dimension[static_cast<std::size_t>(d)] = elements.count_by_dimension[static_cast<std::size_t>(d)];
  }

  // Elements in the order of their tags, as Gmsh numbers them, when the
  // file lists them otherwise.
  LevelsetMeshData& mesh = input->mesh;
  mesh.dimension = elements.dimension;
  // Sorts an index list and rebuilds the three arrays from it. With tags 5, 3, 4 the order is 1,
  // 2, 0, so the element listed second comes first. The sort is stable, so equal tags keep the
  // file's order.
  if (!elements.ascending) {
    std::vector<std::uint32_t> order(elements.tags.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return elements.tags[a] < elements.tags[b];
    });
    std::vector<int> types(order.size()), offsets(1, 0), connectivity;
    connectivity.reserve(mesh.element_connectivity.size());
    offsets.reserve(order.size() + 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::uint32_t e = order[i];
      types[i] = mesh.element_types[e];
      // Reads through the old offsets, so the mesh arrays may be replaced only after the loop.
      connectivity.insert(connectivity.end(), mesh.element_connectivity.begin() + mesh.element_offsets[e],
                          mesh.element_connectivity.begin() + mesh.element_offsets[e + 1]);
      offsets.push_back(static_cast<int>(connectivity.size()));
    }
    mesh.element_types = std::move(types);
    mesh.element_offsets = std::move(offsets);
    mesh.element_connectivity = std::move(connectivity);
  }
  // Frees the memory, which clear would keep; the tags are not needed after the sort.
  std::vector<std::uint64_t>().swap(elements.tags);

  std::vector<const ViewStep*> chosen;
  // Runs even when the level set comes from elsewhere, as the output loop below needs a step for
  // each view.
  if (!choose_steps(views, options, &chosen, error)) return false;
  // A view is required as the level set only if no phi file is given and the caller has not made
  // the level set optional. Without a name from the options, it is the view called phi.
  if (options.phi_file.empty() && !options.level_set_optional) {
    const std::string name = options.array_name.empty() ? "phi" : options.array_name;
    if (!level_set_of(views, chosen, name, options, nodes, input, error)) return false;
  }
  // Every view at its step goes to the output under its own name.
  input->node_arrays_replace_phi = true;
  for (std::size_t v = 0; v < views.size(); ++v) {
    if (!chosen[v]) continue;
    input->node_arrays.push_back({views[v].name, chosen[v]->components, chosen[v]->values});
  }
  // The coordinates were collected in index order, the same that connectivity and view values use,
  // so they can be handed over as they are.
  mesh.node_coords = std::move(nodes.coords);
  return true;
}

}  // namespace mesh_input
}  // namespace tharnwick
