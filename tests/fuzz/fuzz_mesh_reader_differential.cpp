// Arbitrary bytes as a mesh file, read by the library's reader and by the
// stream reader it replaced: both must give the same outcome, the same
// message and bit-identical arrays, and leave the caller's record as it was
// when they refuse the file.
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

#if defined(_WIN32)
#include <process.h>
#define current_process_id _getpid
#else
#include <unistd.h>
#define current_process_id getpid
#endif

namespace {

// Each fuzzing process (libFuzzer's -jobs start several) writes a file of
// its own.
const std::string& input_path() {
  static const std::string path = [] {
    const char* directory = std::getenv("TMPDIR");
    return std::string(directory && *directory ? directory : "/tmp") +
           "/tharnwick_fuzz_differential_" + std::to_string(current_process_id()) + ".mesh";
  }();
  return path;
}

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = input_path();
  if (!write_file(path, data, size)) return 0;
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
