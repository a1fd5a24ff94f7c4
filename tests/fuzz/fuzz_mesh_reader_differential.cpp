// Arbitrary bytes as a mesh file, read by the library's reader and by the
// stream reader it replaced: both must give the same outcome, the same
// message and bit-identical arrays, and leave the caller's record as it was
// when they refuse the file.
#include "fuzz_input_file.h"
#include "meshio/mesh_reader_internal.h"
#include "reference_mesh_reader.h"

#include <tharnwick/tharnwick.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_record(const tharnwick::LevelsetMeshData& a, const tharnwick::LevelsetMeshData& b) {
  return a.dimension == b.dimension && same_doubles(a.node_coords, b.node_coords) &&
         same_doubles(a.node_phi, b.node_phi) && a.element_types == b.element_types &&
         a.element_offsets == b.element_offsets &&
         a.element_connectivity == b.element_connectivity;
}

tharnwick::LevelsetMeshData earlier_record() {
  tharnwick::LevelsetMeshData mesh;
  mesh.dimension = -7;
  mesh.node_coords = {1.5, -0.0, 2.5};
  mesh.node_phi = {3.5};
  mesh.element_types = {9};
  mesh.element_offsets = {0, 1};
  mesh.element_connectivity = {4};
  return mesh;
}

// Whether some run of bytes without white space is longer than the reader
// takes for one token: the library refuses it where the stream reader,
// which has no bound, reads on (the token bound has tests of its own).
bool has_token_past_bound(const std::uint8_t* data, std::size_t size) {
  std::size_t run = 0;
  for (std::size_t k = 0; k < size; ++k) {
    const unsigned char c = data[k];
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    run = space ? 0 : run + 1;
    if (run > tharnwick::kMaxTokenBytes) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (has_token_past_bound(data, size)) return 0;
  const std::string path = fuzz_input_path("tharnwick_fuzz_differential_");
  if (!write_fuzz_input(path, data, size)) return 0;
  // A third of the inputs meet a small connectivity limit, so that its
  // refusal is compared too.
  const std::size_t limit = size % 3 == 0 ? 24 : tharnwick::kMaxConnectivityEntries;
  // Half of them are read through a window of a few bytes, so that lines,
  // tokens and numbers fall across the places where more is read.
  const std::size_t window = size % 2 == 0 ? 5 + size % 11 : tharnwick::kReaderWindowBytes;

  const tharnwick::LevelsetMeshData before = earlier_record();
  tharnwick::LevelsetMeshData library = before;
  tharnwick::LevelsetMeshData streams = before;
  std::string library_message = "before";
  std::string streams_message = "before";
  const bool library_read =
      tharnwick::read_levelset_mesh_file_limited(path, &library, &library_message, limit, window);
  const bool streams_read =
      tharnwick::read_mesh_file_by_streams(path, &streams, &streams_message, limit);

  check(library_read == streams_read);
  check(library_message == streams_message);
  check(same_record(library, streams));
  if (!library_read) check(same_record(library, before) && library_message != "before");
  return 0;
}
