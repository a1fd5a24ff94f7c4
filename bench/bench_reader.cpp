// Throughput and peak memory of the mesh file reader on a generated file.
//
//   bench_reader [SHAPE CELLS_PER_AXIS [REPEATS]]
//
// Without arguments: tetrahedra 99, that is 10^6 nodes and 5.8 x 10^6
// tetrahedra with a level set, written with 17 significant digits to a
// temporary file, then read 3 times. The peak is what one read adds to the
// resident memory of the process (Linux: VmHWM after the read minus VmRSS
// before it).
#include "memory_usage.h"
#include "mesh_file_writer.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool same_mesh(const tharnwick::LevelsetMeshData& a, const tharnwick::LevelsetMeshData& b) {
  return a.dimension == b.dimension && a.node_coords == b.node_coords &&
         a.node_phi == b.node_phi && a.element_types == b.element_types &&
         a.element_offsets == b.element_offsets &&
         a.element_connectivity == b.element_connectivity;
}

double array_mib(const tharnwick::LevelsetMeshData& mesh) {
  const std::size_t bytes =
      sizeof(double) * (mesh.node_coords.capacity() + mesh.node_phi.capacity()) +
      sizeof(int) * (mesh.element_types.capacity() + mesh.element_offsets.capacity() +
                     mesh.element_connectivity.capacity());
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tharnwick;
  MeshShape shape = MeshShape::tetrahedra;
  std::string shape_name = "tetrahedra";
  int cells = 99;
  int repeats = 3;
  if (argc >= 3) {
    shape_name = argv[1];
    if (!parse_mesh_shape(shape_name, &shape)) {
      std::fprintf(stderr, "unknown shape %s\n", argv[1]);
      return 2;
    }
    cells = std::atoi(argv[2]);
    if (argc >= 4) repeats = std::max(1, std::atoi(argv[3]));
  }

  LevelsetMeshData original = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(original, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("tharnwick_bench_reader_" + std::to_string(::getpid()) + ".txt"))
          .string();
  if (!tharnwick::write_levelset_mesh_file(original, path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  const double file_bytes = static_cast<double>(std::filesystem::file_size(path));

  std::printf("file: %s %d, %d nodes, %d elements, %zu connectivity entries\n",
              shape_name.c_str(), cells, node_count_of(original),
              element_count_of(original), original.element_connectivity.size());
  std::printf("file size: %.1f MB (%.1f MiB)\n", file_bytes / 1e6,
              file_bytes / (1024.0 * 1024.0));

  std::vector<double> seconds;
  double peak_mib = 0.0;
  double arrays = 0.0;
  int status = 0;
  for (int r = 0; r < repeats; ++r) {
    LevelsetMeshData mesh;
    std::string message;
    const double baseline_mib = reset_peak_memory_mb();
    const Clock::time_point start = Clock::now();
    const bool ok = read_levelset_mesh_file(path, &mesh, &message);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double read_peak_mib = peak_memory_mb() - baseline_mib;
    if (!ok) {
      std::fprintf(stderr, "read failed: %s\n", message.c_str());
      status = 1;
      break;
    }
    if (r == 0 && !same_mesh(mesh, original)) {
      std::fprintf(stderr, "the mesh read differs from the mesh written\n");
      status = 1;
      break;
    }
    seconds.push_back(elapsed);
    peak_mib = std::max(peak_mib, read_peak_mib);
    arrays = array_mib(mesh);
    std::printf("read %d: %.3f s, %.1f MB/s, peak +%.1f MiB\n", r + 1, elapsed,
                file_bytes / 1e6 / elapsed, read_peak_mib);
  }
  std::remove(path.c_str());
  if (status != 0) return status;

  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("best %.3f s (%.1f MB/s), median %.3f s (%.1f MB/s)\n", seconds.front(),
              file_bytes / 1e6 / seconds.front(), median, file_bytes / 1e6 / median);
  std::printf("peak memory of a read: %.1f MiB; the record's arrays: %.1f MiB\n",
              peak_mib, arrays);
  return 0;
}
