// Internals of the mesh file reader, visible to its tests. None of these
// names is exported from the shared library.
#ifndef THARNWICK_SRC_MESHIO_MESH_READER_INTERNAL_H
#define THARNWICK_SRC_MESHIO_MESH_READER_INTERNAL_H

#include <tharnwick/tharnwick.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace tharnwick {

// Every connectivity entry is counted by a 32-bit offset.
constexpr std::size_t kMaxConnectivityEntries = INT_MAX;

// Fewest bytes that one item of each block can take in a file, counting the
// whitespace that must separate it from what follows: "0 0 0\n" for a node
// line, "1 0 0 0 " for an element record (a triangle), "0 " for a node index.
// The last item of a file can be one byte shorter.
constexpr std::uint64_t kMinNodeLineBytes = 6;
constexpr std::uint64_t kMinElementRecordBytes = 8;
constexpr std::uint64_t kMinConnectivityEntryBytes = 2;

// The most bytes the reader takes for one token (the magic, a tag, a count,
// an index, a coordinate): a longer one is refused where it stands, with the
// message a wrong token gets there, so that input without white space (a
// device of zeros, an endless pipe) costs a kilobyte, not memory without
// end. Legitimate numbers are far shorter: 17 significant digits take 24
// bytes, fixed notation of the largest double with six decimals 317.
constexpr std::size_t kMaxTokenBytes = 1024;

// Extracts one token from `in` (at most kMaxTokenBytes + 1 bytes of it, to
// tell a longer one): true when it is exactly `tag`. Otherwise writes
// "missing tag: TAG" (the file has ended) or
// "expected tag 'TAG', got 'TOKEN'" (TOKEN cut to kMaxTokenBytes bytes) into
// *error_message, if not null, and returns false.
bool expect_tag(std::istream& in, std::string_view tag,
                std::string* error_message);

// How many of `count` announced items to make room for before any of them is
// read: no more than a file of `file_size` bytes can hold when each item
// takes at least `min_bytes` (the last one possibly one byte less), so a
// count that lies costs no memory. A file_size of 0 (unknown) reserves
// nothing. min_bytes is at least 2.
std::uint64_t advance_reservation(std::uint64_t count, std::uint64_t file_size,
                                  std::uint64_t min_bytes);

// True when an element of `nodes` more entries keeps the connectivity within
// `limit` entries, given `entries` already there (entries <= limit).
bool connectivity_fits(std::size_t entries, int nodes, std::size_t limit);

// Bytes of the file that the reader holds (a smaller window grows to
// kMaxTokenBytes + 1, to hold one token whole).
constexpr std::size_t kReaderWindowBytes = std::size_t{32} << 10;

// read_levelset_mesh_file with the connectivity capped at `max_entries`
// (at most kMaxConnectivityEntries) instead of the 32-bit limit, so that the
// refusal of an oversized file can be exercised on a small one; and with a
// window of `window_bytes` (at least 1) on the file, so that a small file
// meets the places where the reader reads more of it.
bool read_levelset_mesh_file_limited(const std::string& path,
                                     LevelsetMeshData* mesh,
                                     std::string* error_message,
                                     std::size_t max_entries,
                                     std::size_t window_bytes = kReaderWindowBytes);

}  // namespace tharnwick

#endif
