// Throughput and peak memory of the mesh file reader on a generated file,
// beside the reader it replaced (every number through the standard streams'
// formatted input), on the same file and in turn.
//
//   bench_reader [SHAPE CELLS_PER_AXIS [REPEATS]]
//   bench_reader formats [CELLS_PER_AXIS [REPEATS]]
//
// "formats" (a build with the tools and VTK): the tool's reader of each
// input format on the same tetrahedra mesh, written as the tool's own .vtu
// and by Gmsh's SDK as .msh 4.1 and 2.2, binary and ASCII, with its level set
// as the view "phi"; beside the .msh reader it replaced (Gmsh's SDK for the
// elements and the view). Rows alternate, and each time is set against the
// .vtu read's median.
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

#if THARNWICK_BENCH_FORMATS
#include "mesh_input.h"
#include "previous_gmsh_reader.h"
#include "result_writers.h"

#include <gmsh.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Compares floating-point arrays with plain ==, with no tolerance. That works because 17
// significant digits are enough for a double to read back unchanged. A NaN in either mesh would
// make the two count as different.
bool same_mesh(const tharnwick::LevelsetMeshData& a, const tharnwick::LevelsetMeshData& b) {
  return a.dimension == b.dimension && a.node_coords == b.node_coords &&
         a.node_phi == b.node_phi && a.element_types == b.element_types &&
         a.element_offsets == b.element_offsets &&
         a.element_connectivity == b.element_connectivity;
}

double array_mib(const tharnwick::LevelsetMeshData& mesh) {
  // Counts capacity, not size, so slack left by a vector that grew while reading is included and
  // the figure can be set against the measured peak.
  const std::size_t bytes =
      sizeof(double) * (mesh.node_coords.capacity() + mesh.node_phi.capacity()) +
      sizeof(int) * (mesh.element_types.capacity() + mesh.element_offsets.capacity() +
                     mesh.element_connectivity.capacity());
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

using ReadFunction = bool (*)(const std::string&, tharnwick::LevelsetMeshData*,
                              std::string*);

// One reader and its results over the repeats: seconds gains one entry per accepted read, peak_mib
// keeps the largest, and array_mib holds the last read's value.
struct Row {
  const char* name;
  ReadFunction read;
  std::vector<double> seconds;
  double peak_mib = 0.0;
  double array_mib = 0.0;
};

// Gives the stream reader the ReadFunction signature, so both readers can sit in one table and be
// called the same way.
bool read_by_streams(const std::string& path, tharnwick::LevelsetMeshData* mesh,
                     std::string* message) {
  return tharnwick::read_mesh_file_by_streams(path, mesh, message);
}

#if THARNWICK_BENCH_FORMATS
// Gmsh writes ASCII numbers with 16 significant digits, which do not always
// read back as the same double: those files match within a relative 1e-15.
bool close_values(const std::vector<double>& a, const std::vector<double>& b) {
  // The loop below indexes b by a's length, so unequal lengths must be turned away first.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The bound scales with b, the expected value, but does not shrink below 1e-15: b = 8.25
    // allows 8.25e-15, while b = 0.25 still allows 1e-15. The negated <= makes a NaN count as a
    // mismatch.
    if (!(std::fabs(a[i] - b[i]) <= 1e-15 * std::max(1.0, std::fabs(b[i])))) return false;
  }
  return true;
}

// Only coordinates and level set get the tolerance; types, offsets and connectivity are integers,
// which survive ASCII exactly. Pass the original as b, since the tolerance is taken from it.
bool same_mesh_in_16_digits(const tharnwick::LevelsetMeshData& a, const tharnwick::LevelsetMeshData& b) {
  return a.dimension == b.dimension && close_values(a.node_coords, b.node_coords) &&
         close_values(a.node_phi, b.node_phi) && a.element_types == b.element_types &&
         a.element_offsets == b.element_offsets && a.element_connectivity == b.element_connectivity;
}

using InputFunction = bool (*)(const std::string&, tharnwick::MeshInput*, std::string*);

// Adapts the tool's reader to InputFunction. The message is overwritten on success too, so no text
// from an earlier read stays in it.
bool read_by_tool(const std::string& path, tharnwick::MeshInput* input, std::string* message) {
  tharnwick::MeshInputError error;
  const bool ok = tharnwick::read_mesh_input(path, {}, input, &error);
  *message = error.message;
  return ok;
}

// Has the same contract as read_by_tool, so a row can hold either. The input is reset first, so
// nothing the caller left in it mixes with this read.
bool read_through_sdk(const std::string& path, tharnwick::MeshInput* input, std::string* message) {
  tharnwick::MeshInputError error;
  *input = tharnwick::MeshInput();
  const bool ok = tharnwick::mesh_input::read_gmsh_input_through_sdk(path, {}, input, &error);
  *message = error.message;
  return ok;
}

// Writes the mesh through Gmsh's SDK, then appends the level set to the same file as a view. It
// takes tetrahedra only: the entity's dimension and the element type are fixed below.
bool write_msh(const tharnwick::LevelsetMeshData& mesh, double version, bool binary,
               const std::string& path) {
  const std::size_t nodes = mesh.node_phi.size(), elements = mesh.element_types.size();
  std::vector<std::size_t> node_tags(nodes), element_tags(elements),
      corners(mesh.element_connectivity.size());
  // Gmsh tags are positive, so index i becomes tag i + 1. The corners below need the same shift,
  // or each tetrahedron would refer to the wrong nodes: connectivity entry 0 means tag 1.
  for (std::size_t i = 0; i < nodes; ++i) node_tags[i] = i + 1;
  for (std::size_t e = 0; e < elements; ++e) element_tags[e] = e + 1;
  for (std::size_t k = 0; k < corners.size(); ++k) {
    corners[k] = static_cast<std::size_t>(mesh.element_connectivity[k]) + 1;
  }
  // The last argument keeps Gmsh from reading the user's configuration files, whose options could
  // change what is written.
  gmsh::initialize(0, nullptr, false);
  gmsh::option::setNumber("General.Terminal", 0);
  gmsh::model::add("bench");
  const int body = gmsh::model::addDiscreteEntity(3);
  gmsh::model::mesh::addNodes(3, body, node_tags, mesh.node_coords);
  gmsh::model::mesh::addElementsByType(body, 4, element_tags, corners);  // tetrahedra
  // Version and encoding are global options read at write time, so they must be set before the
  // first write.
  gmsh::option::setNumber("Mesh.MshFileVersion", version);
  gmsh::option::setNumber("Mesh.Binary", binary ? 1 : 0);
  gmsh::write(path);
  const int view = gmsh::view::add("phi");
  gmsh::view::addHomogeneousModelData(view, 0, "bench", "NodeData", node_tags, mesh.node_phi);
  // The mesh is already in the file, so the view is written without it. The true passed to the
  // write below appends; without it the view would replace the mesh.
  gmsh::option::setNumber("PostProcessing.SaveMesh", 0);
  gmsh::view::write(view, path, true);
  gmsh::finalize();
  return std::filesystem::file_size(path) > 0;
}

// Writes one mesh to five files, times seven reader and file pairs in turn, then prints best and
// median. Returns 0, or 1 when a write, a read or the mesh comparison fails.
int bench_formats(int cells, int repeats) {
  using namespace tharnwick;
  LevelsetMeshData original = make_structured_mesh(MeshShape::tetrahedra, cells, -1.0, 1.0);
  // Zero on the sphere of radius 0.5, negative inside: the origin gives -0.75 and the corner (1,
  // 1, 1) gives 8.25.
  assign_level_set(original, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  // The process id in the name keeps runs going on at the same time from overwriting each other's
  // files.
  const std::string stem = (std::filesystem::temp_directory_path() /
                            ("tharnwick_bench_formats_" + std::to_string(::getpid())))
                               .string();
  struct FormatRow {
    const char* name;
    std::string path;
    InputFunction read;
    std::vector<double> seconds;
    double bytes = 0.0;
  };
  // The order matters: row 0 is the baseline of the last column, and rows 1 to 4 are written by
  // index below. The two SDK rows reuse the files of rows 1 and 2. The word "ascii" in a name
  // selects the tolerant comparison.
  std::vector<FormatRow> rows = {
      {".vtu (the tool's own)", stem + ".vtu", &read_by_tool, {}},
      {".msh 4.1 binary", stem + "_41b.msh", &read_by_tool, {}},
      {".msh 4.1 ascii", stem + "_41a.msh", &read_by_tool, {}},
      {".msh 2.2 binary", stem + "_22b.msh", &read_by_tool, {}},
      {".msh 2.2 ascii", stem + "_22a.msh", &read_by_tool, {}},
      {".msh 4.1 binary, SDK (before)", stem + "_41b.msh", &read_through_sdk, {}},
      {".msh 4.1 ascii, SDK (before)", stem + "_41a.msh", &read_through_sdk, {}},
  };
  std::string message;
  if (!write_result_file(rows[0].path, OutputFormat::vtu, original, original.node_phi, nullptr,
                         &message) ||
      !write_msh(original, 4.1, true, rows[1].path) || !write_msh(original, 4.1, false, rows[2].path) ||
      !write_msh(original, 2.2, true, rows[3].path) || !write_msh(original, 2.2, false, rows[4].path)) {
    std::fprintf(stderr, "cannot write the files: %s\n", message.c_str());
    return 1;
  }
  std::printf("mesh: tetrahedra %d, %d nodes, %d elements\n", cells, node_count_of(original),
              element_count_of(original));
  int status = 0;
  // The breaks below leave only the loop over rows; the test of status here ends the repeats.
  for (int r = 0; r < repeats && status == 0; ++r) {
    for (FormatRow& row : rows) {
      MeshInput input;
      const Clock::time_point start = Clock::now();
      const bool ok = row.read(row.path, &input, &message);
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) {
        std::fprintf(stderr, "%s: read failed: %s\n", row.name, message.c_str());
        status = 1;
        break;
      }
      const bool ascii = std::strstr(row.name, "ascii") != nullptr;
      // Checked in the first repeat only, and after the clock has stopped, so the comparison is
      // not part of any time.
      if (r == 0 && !(ascii ? same_mesh_in_16_digits(input.mesh, original)
                            : same_mesh(input.mesh, original))) {
        std::fprintf(stderr, "%s: the mesh read differs from the mesh written\n", row.name);
        status = 1;
        break;
      }
      row.seconds.push_back(elapsed);
      row.bytes = static_cast<double>(std::filesystem::file_size(row.path));
    }
  }
  // Runs before the status check, so a failed read also leaves no files behind. Paths shared by
  // two rows are removed twice; the second attempt finds nothing and its result is ignored.
  for (const FormatRow& row : rows) std::remove(row.path.c_str());
  if (status != 0) return status;
  std::printf("%-32s %9s %9s %9s %10s\n", "input", "size MB", "best s", "median s", "/ .vtu");
  double vtu_median = 0.0;
  for (FormatRow& row : rows) {
    std::sort(row.seconds.begin(), row.seconds.end());
    // With 3 repeats this is index 1, the middle one; with 4 it is index 2, the upper of the two
    // middle ones. It needs at least one time per row, which main ensures by passing repeats of 1
    // or more.
    const double median = row.seconds[row.seconds.size() / 2];
    // Zero means not set yet, so the first row supplies the baseline and prints as 1.00x.
    if (vtu_median == 0.0) vtu_median = median;
    std::printf("%-32s %9.1f %9.3f %9.3f %9.2fx\n", row.name, row.bytes / 1e6, row.seconds.front(),
                median, median / vtu_median);
  }
  return 0;
}
#endif

}  // namespace

// Exit codes: 0 for a finished run, 1 when writing, reading or comparing fails, 2 for an unknown
// shape or a mode this build lacks.
int main(int argc, char** argv) {
  using namespace tharnwick;
  if (argc >= 2 && std::string(argv[1]) == "formats") {
#if THARNWICK_BENCH_FORMATS
    // atoi gives 0 for text that is not a number, which max turns into 1.
    return bench_formats(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 99,
                         argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3);
#else
    std::fprintf(stderr, "this build reads no .vtu or .msh files (no tools, or no VTK)\n");
    return 2;
#endif
  }
  MeshShape shape = MeshShape::tetrahedra;
  std::string shape_name = "tetrahedra";
  int cells = 99;
  int repeats = 3;
  // A shape counts only together with a cell count; otherwise the defaults above stay.
  if (argc >= 3) {
    shape_name = argv[1];
    if (!parse_mesh_shape(shape_name, &shape)) {
      std::fprintf(stderr, "unknown shape %s\n", argv[1]);
      return 2;
    }
    cells = std::atoi(argv[2]);
    // At least one repeat, because the medians below index into the recorded times.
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

  // The summary relies on this order: medians[0] is the library reader, medians[1] the stream
  // reader.
  Row rows[] = {{"library reader", &read_levelset_mesh_file, {}},
                 {"stream reader (before)", &read_by_streams, {}}};
  int status = 0;
  for (int r = 0; r < repeats && status == 0; ++r) {
    for (Row& row : rows) {
      LevelsetMeshData mesh;
      std::string message;
      // Taken right before the read, so that the peak covers this read and not the mesh generation
      // or the reader before it.
      const double baseline_mib = reset_peak_memory_mb();
      const Clock::time_point start = Clock::now();
      const bool ok = row.read(path, &mesh, &message);
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      // Read before the comparison below, so only the reader's own memory counts.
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
      // Keeps the largest peak, since a later read may reuse memory already resident and appear to
      // add less.
      row.peak_mib = std::max(row.peak_mib, read_peak_mib);
      row.array_mib = array_mib(mesh);
      std::printf("%-24s read %d: %.3f s, %.1f MB/s, peak +%.1f MiB\n", row.name, r + 1,
                  elapsed, file_bytes / 1e6 / elapsed, read_peak_mib);
    }
  }
  // Comes before the status check so that the temporary file goes away after a failed read too.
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
  // Old time over new: medians of 4 s for the streams and 2 s for the library print 2.00x.
  std::printf("speed-up of the library reader, medians: %.2fx\n", medians[1] / medians[0]);
  return 0;
}
