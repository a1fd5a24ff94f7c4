// Throughput and peak memory of the mesh file reader on a generated file,
// beside the reader it replaced (every number through the standard streams'
// formatted input), on the same file and in turn.
//
//   bench_reader [SHAPE CELLS_PER_AXIS [REPEATS]]
//
// Without arguments: tetrahedra 99, that is 10^6 nodes and 5.8 x 10^6
// tetrahedra with a level set, written with 17 significant digits to a
// temporary file, then read 3 times by each reader, the two alternating.
// The peak is what one read adds to the resident memory of the process
// (Linux: VmHWM after the read minus VmRSS before it).
#include "memory_usage.h"
#include "mesh_file_writer.h"
#include "reference_mesh_reader.h"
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

using ReadFunction = bool (*)(const std::string&, tharnwick::LevelsetMeshData*,
                              std::string*);

struct Row {
  const char* name;
  ReadFunction read;
  std::vector<double> seconds;
  double peak_mib = 0.0;
  double array_mib = 0.0;
};

bool read_by_streams(const std::string& path, tharnwick::LevelsetMeshData* mesh,
                     std::string* message) {
  return tharnwick::read_mesh_file_by_streams(path, mesh, message);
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

  Row rows[] = {{"library reader", &read_levelset_mesh_file, {}},
                 {"stream reader (before)", &read_by_streams, {}}};
  int status = 0;
  for (int r = 0; r < repeats && status == 0; ++r) {
    for (Row& row : rows) {
      LevelsetMeshData mesh;
      std::string message;
      const double baseline_mib = reset_peak_memory_mb();
      const Clock::time_point start = Clock::now();
      const bool ok = row.read(path, &mesh, &message);
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const double read_peak_mib = peak_memory_mb() - baseline_mib;
      if (!ok) {
        std::fprintf(stderr, "%s: read failed: %s\n", row.name, message.c_str());
        status = 1;
        break;
      }
      if (r == 0 && !same_mesh(mesh, original)) {
        std::fprintf(stderr, "%s: the mesh read differs from the mesh written\n", row.name);
        status = 1;
        break;
      }
      row.seconds.push_back(elapsed);
      row.peak_mib = std::max(row.peak_mib, read_peak_mib);
      row.array_mib = array_mib(mesh);
      std::printf("%-24s read %d: %.3f s, %.1f MB/s, peak +%.1f MiB\n", row.name, r + 1,
                  elapsed, file_bytes / 1e6 / elapsed, read_peak_mib);
    }
  }
  std::remove(path.c_str());
  if (status != 0) return status;

  double medians[2] = {0.0, 0.0};
  for (int i = 0; i < 2; ++i) {
    Row& row = rows[i];
    std::sort(row.seconds.begin(), row.seconds.end());
    medians[i] = row.seconds[row.seconds.size() / 2];
    std::printf("%-24s best %.3f s (%.1f MB/s), median %.3f s (%.1f MB/s), peak +%.1f MiB "
                "(arrays %.1f MiB)\n",
                row.name, row.seconds.front(), file_bytes / 1e6 / row.seconds.front(),
                medians[i], file_bytes / 1e6 / medians[i], row.peak_mib, row.array_mib);
  }
  std::printf("speed-up of the library reader, medians: %.2fx\n", medians[1] / medians[0]);
  return 0;
}
