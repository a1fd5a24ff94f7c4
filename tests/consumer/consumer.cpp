// A C++ user of the installed library: reads mesh files with the library's
// reader and reinitializes them with the fast entry point. Arguments: a
// writable scratch directory, then any number of mesh files with level sets.
// Returns 0 when every check holds.
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  ++failures;
}

bool write_file(const std::string& path, const char* text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Null options: the reference function; otherwise the fast one with them.
int reinitialize(const tharnwick::LevelsetMeshData& mesh, double max_distance,
                 std::vector<double>* out, const tharnwick_options* options) {
  out->assign(mesh.node_phi.size(), 0.0);
  const int node_count = static_cast<int>(mesh.node_coords.size() / 3);
  const int element_count = static_cast<int>(mesh.element_types.size());
  if (options == nullptr) {
    return tharnwick_reinitialize_signed_distance(
        mesh.dimension, node_count, mesh.node_coords.data(), element_count,
        mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
        mesh.node_phi.data(), 0.0, max_distance, out->data());
  }
  return tharnwick_reinitialize_signed_distance_ex(
      mesh.dimension, node_count, mesh.node_coords.data(), element_count,
      mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
      mesh.node_phi.data(), 0.0, max_distance, out->data(), options);
}

tharnwick_options with_threads(int threads) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = threads;
  return options;
}

// The square of the library's documentation: the level set x - 0.5 written
// as 2x - 1, so the exact distances are -0.5 and 0.5.
void check_written_square(const std::string& scratch) {
  const std::string path = scratch + "/square.mesh";
  if (!write_file(path,
                  "THARNWICK_MESH_ASCII 1\nDIM 2\nNODES 4\n"
                  "0 0 0 -1\n1 0 0 1\n1 1 0 1\n0 1 0 -1\n"
                  "ELEMENTS 2\n1 0 1 2\n1 0 2 3\nEND\n")) {
    fail("cannot write " + path);
    return;
  }
  tharnwick::LevelsetMeshData mesh;
  std::string message;
  if (!tharnwick::read_levelset_mesh_file(path, &mesh, &message)) {
    fail("reading " + path + ": " + message);
    return;
  }
  if (mesh.dimension != 2 || mesh.node_coords.size() != 12 || mesh.node_phi.size() != 4 ||
      mesh.element_types.size() != 2) {
    fail("the square was read with the wrong sizes");
    return;
  }
  const double exact[] = {-0.5, 0.5, 0.5, -0.5};
  const double clamped[] = {-0.25, 0.25, 0.25, -0.25};
  const tharnwick_options options = with_threads(2);
  for (const double max_distance : {0.0, 0.25}) {
    std::vector<double> out;
    const int code = reinitialize(mesh, max_distance, &out, &options);
    if (code != THARNWICK_SUCCESS) {
      fail("square, max_distance " + std::to_string(max_distance) + ": result code " +
           std::to_string(code));
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      const double expected = max_distance > 0.0 ? clamped[i] : exact[i];
      if (std::fabs(out[i] - expected) > 1e-12) {
        fail("square, max_distance " + std::to_string(max_distance) + ": node " +
             std::to_string(i) + " is " + std::to_string(out[i]) + ", expected " +
             std::to_string(expected));
      }
    }
  }

  // A malformed file is refused with a message and leaves the record alone.
  const std::string bad_path = scratch + "/bad.mesh";
  if (!write_file(bad_path, "THARNWICK_MESH_ASCII 1\nDIM 4\n")) {
    fail("cannot write " + bad_path);
    return;
  }
  message.clear();
  if (tharnwick::read_levelset_mesh_file(bad_path, &mesh, &message)) {
    fail("a file declaring DIM 4 was accepted");
  } else if (message.empty()) {
    fail("a file declaring DIM 4 was refused without a message");
  }
  if (mesh.dimension != 2 || mesh.node_phi.size() != 4) {
    fail("a refused file changed the record");
  }
  // And the options record is checked.
  tharnwick_options negative = with_threads(-1);
  std::vector<double> out;
  if (reinitialize(mesh, 0.0, &out, &negative) != THARNWICK_INVALID_INPUT) {
    fail("a negative thread count was not refused");
  }
}

// A mesh with a level set: the fast entry point agrees with the reference
// one to 1e-12 of the mesh size (a library without it answers code 5),
// gives the same bits for one thread and for all, and keeps the sign of the
// level set.
void check_mesh_file(const std::string& path) {
  tharnwick::LevelsetMeshData mesh;
  std::string message;
  if (!tharnwick::read_levelset_mesh_file(path, &mesh, &message)) {
    fail("reading " + path + ": " + message);
    return;
  }
  const std::size_t nodes = mesh.node_coords.size() / 3;
  if (nodes == 0 || mesh.node_phi.size() != nodes) {
    fail(path + ": no level set in the file");
    return;
  }
  double size = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    double low = mesh.node_coords[axis], high = low;
    for (std::size_t i = 0; i < nodes; ++i) {
      low = std::min(low, mesh.node_coords[3 * i + axis]);
      high = std::max(high, mesh.node_coords[3 * i + axis]);
    }
    size = std::max(size, high - low);
  }

  std::vector<double> reference, serial, threaded;
  const tharnwick_options one = with_threads(1), all = with_threads(0);
  const int reference_code = reinitialize(mesh, 0.0, &reference, nullptr);
  const int serial_code = reinitialize(mesh, 0.0, &serial, &one);
  const int threaded_code = reinitialize(mesh, 0.0, &threaded, &all);
  const int reference_expected =
      CONSUMER_HAS_REFERENCE_FUNCTION ? THARNWICK_SUCCESS : THARNWICK_STAGE_FAILURE;
  if (reference_code != reference_expected || serial_code != THARNWICK_SUCCESS ||
      threaded_code != THARNWICK_SUCCESS) {
    fail(path + ": result codes " + std::to_string(reference_code) + ", " +
         std::to_string(serial_code) + ", " + std::to_string(threaded_code));
    return;
  }
  if (std::memcmp(serial.data(), threaded.data(), nodes * sizeof(double)) != 0) {
    fail(path + ": one thread and all threads differ");
  }
  bool changed = false;
  for (std::size_t i = 0; i < nodes; ++i) {
    if (CONSUMER_HAS_REFERENCE_FUNCTION &&
        !(std::fabs(threaded[i] - reference[i]) <= 1e-12 * size)) {
      fail(path + ": node " + std::to_string(i) + " differs from the reference function");
      return;
    }
    if (std::signbit(threaded[i]) != (mesh.node_phi[i] < 0.0)) {
      fail(path + ": node " + std::to_string(i) + " has the wrong sign");
      return;
    }
    changed = changed || threaded[i] != mesh.node_phi[i];
  }
  if (!changed) {
    fail(path + ": the level set came back unchanged");
  }
  std::printf("consumer_cxx: %s: %zu nodes reinitialized\n", path.c_str(), nodes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: consumer_cxx SCRATCH_DIR [MESH_FILE...]\n");
    return 2;
  }
  check_written_square(argv[1]);
  for (int i = 2; i < argc; ++i) check_mesh_file(argv[i]);
  if (failures != 0) {
    std::fprintf(stderr, "consumer_cxx: %d failed checks\n", failures);
    return 1;
  }
  std::printf("consumer_cxx: all checks passed\n");
  return 0;
}
