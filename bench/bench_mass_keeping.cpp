// What keeping the interface or the volume buys and costs, printed as
// tables: the volume lost by one call and by a second call on its output
// (tharnwick-make-mesh's sphere on tetrahedra), the drift of the volume
// over 100 steps of a sphere advected by a rigid translation (the level set
// moved exactly, one cell a step, five one way and five back, then
// reinitialized),
// and each option's time against the plain call; then the cost of
// keep_volume at a million nodes on tetrahedra, hexahedra and triangles,
// beside the shift as it was before (previous_volume_shift.cpp), on one
// thread and on all.
//   bench_mass_keeping [--cost] [--quick] [--repeat N]
// --cost prints the cost table alone, --quick runs it on small meshes once
// (the smoke test: it fails when today's shift or the previous one misses
// the volume by more than a relative 1e-12).
#include "previous_volume_shift.h"
#include "reinit/contour_volume.h"
#include "reinit/volume_shift.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

struct Mode {
  const char* name;
  int keep_interface, keep_volume;
};
const Mode kModes[] = {{"plain", 0, 0}, {"keep-interface", 1, 0}, {"keep-volume", 0, 1}};

double volume_below_zero(const LevelsetMeshData& mesh, const std::vector<double>& values,
                         double iso_value) {
  double sum = 0.0;
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    double x[24], v[8];
    int n = 0;
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k, ++n) {
      const int node = mesh.element_connectivity[k];
      for (int d = 0; d < 3; ++d) x[3 * n + d] = mesh.node_coords[3 * node + d];
      v[n] = values[node];
    }
    sum += volume_below(mesh.element_types[e], x, v, iso_value);
  }
  return sum;
}

int reinitialize(const LevelsetMeshData& mesh, const std::vector<double>& phi, const Mode& mode,
                 std::vector<double>* out, int threads = 0) {
  out->resize(phi.size());
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = threads;
  options.keep_interface = mode.keep_interface;
  options.keep_volume = mode.keep_volume;
  return tharnwick_reinitialize_signed_distance_ex(
      mesh.dimension, node_count_of(mesh), mesh.node_coords.data(), element_count_of(mesh),
      mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
      phi.data(), 0.0, 0.0, out->data(), &options);
}

void one_and_two_calls() {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 40, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return 3.0 * (x * x + y * y + z * z - 0.25); });
  const double exact = volume_below_zero(mesh, mesh.node_phi, 0.0);
  std::printf("tets 40, sphere of radius 0.5: volume below the contour %.15g\n", exact);
  std::printf("%-15s %16s %16s %20s %20s\n", "mode", "1 call", "2 calls",
              "median of 7 [ms]", "1 thread [ms]");
  double plain_seconds = 0.0, plain_one = 0.0;
  for (const Mode& mode : kModes) {
    std::vector<double> first, second;
    if (reinitialize(mesh, mesh.node_phi, mode, &first) != 0 ||
        reinitialize(mesh, first, mode, &second) != 0) {
      std::printf("%-15s failed\n", mode.name);
      continue;
    }
    double medians[2];
    for (int threads : {0, 1}) {
      std::vector<double> times, scratch;
      for (int r = 0; r < 7; ++r) {
        const auto start = std::chrono::steady_clock::now();
        reinitialize(mesh, mesh.node_phi, mode, &scratch, threads);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(times.begin(), times.end());
      medians[threads] = times[3];
    }
    if (mode.keep_interface == 0 && mode.keep_volume == 0) {
      plain_seconds = medians[0], plain_one = medians[1];
    }
    std::printf("%-15s %16.3e %16.3e %12.2f (%.2fx) %12.2f (%.2fx)\n", mode.name,
                volume_below_zero(mesh, first, 0.0) / exact - 1.0,
                volume_below_zero(mesh, second, 0.0) / exact - 1.0, 1e3 * medians[0],
                medians[0] / plain_seconds, 1e3 * medians[1], medians[1] / plain_one);
  }
}

// The level set moved by one cell along x (direction +1 or -1) on the grid
// of nodes (node i = x + (n+1) (y + (n+1) z)); the column that comes in
// keeps its values, far from the interface.
std::vector<double> moved_one_cell(const std::vector<double>& values, int cells, int dimension,
                                   int direction) {
  std::vector<double> moved(values.size());
  const int side = cells + 1;
  const int rows = dimension == 2 ? side : side * side;
  for (int row = 0; row < rows; ++row) {
    for (int i = 0; i < side; ++i) {
      const int from = std::clamp(i - direction, 0, cells);
      moved[static_cast<std::size_t>(row) * side + i] =
          values[static_cast<std::size_t>(row) * side + from];
    }
  }
  return moved;
}

void drift_over_steps(MeshShape shape, int cells, int steps) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * ((x + 0.2) * (x + 0.2) + (y - 0.05) * (y - 0.05) + z * z - 0.16);
  });
  const double start = volume_below_zero(mesh, mesh.node_phi, 0.0);
  std::printf("%-12s %4d", mesh_shape_name(shape), cells);
  for (const Mode& mode : kModes) {
    std::vector<double> phi = mesh.node_phi, out;
    bool failed = false;
    for (int step = 0; step < steps && !failed; ++step) {
      // Five cells one way, five back: a rigid translation every step, and
      // the sphere stays within the mesh.
      phi = moved_one_cell(phi, cells, mesh.dimension, (step / 5) % 2 == 0 ? 1 : -1);
      failed = reinitialize(mesh, phi, mode, &out) != 0;
      phi = out;
    }
    if (failed) {
      std::printf(" %16s", "failed");
    } else {
      std::printf(" %16.3e", volume_below_zero(mesh, phi, 0.0) / start - 1.0);
    }
  }
  std::printf("\n");
}

// keep_volume as it was: the plain call between the previous measure of
// the caller's volume and the previous shift, as the pipeline ran them.
int previous_keep_volume(const LevelsetMeshData& mesh, int threads, std::vector<double>* out) {
  VolumeMesh volume_mesh;
  volume_mesh.element_count = element_count_of(mesh);
  volume_mesh.element_types = mesh.element_types.data();
  volume_mesh.element_offsets = mesh.element_offsets.data();
  volume_mesh.element_connectivity = mesh.element_connectivity.data();
  volume_mesh.node_coords = mesh.node_coords.data();
  volume_mesh.thread_count =
      threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  previous_volume_shift::VolumeTarget target;
  int code = previous_volume_shift::measure_volume_target(volume_mesh, mesh.dimension,
                                                          mesh.node_phi.data(), 0.0,
                                                          VolumeAgreement{}, &target);
  if (code != 0) return code;
  code = reinitialize(mesh, mesh.node_phi, kModes[0], out, threads);
  if (code != 0) return code;
  char line[256] = "";
  double shift = 0.0;
  return previous_volume_shift::shift_to_volume(volume_mesh, target, mesh.node_phi.size(),
                                                out->data(), 0.0, VolumeAgreement{},
                                                CallMessage{line, sizeof line}, &shift);
}

// Plain, keep_volume and the previous keep_volume, each the best of
// repeats, interleaved so that a change of load falls on all three alike;
// then the volume each shift missed by, relative. Returns false when one
// missed by more than 1e-12.
bool cost_of_keep_volume(MeshShape shape, int cells, int repeats) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  const double volume = volume_below_zero(mesh, mesh.node_phi, 0.0);
  double missed[2] = {0.0, 0.0};
  std::printf("%-11s %8zu", mesh_shape_name(shape), mesh.node_phi.size());
  for (int threads : {1, 0}) {
    double best[3] = {1e300, 1e300, 1e300};
    std::vector<double> outputs[3];
    for (int r = 0; r < repeats; ++r) {
      for (int row = 0; row < 3; ++row) {
        const auto start = std::chrono::steady_clock::now();
        const int code = row == 2 ? previous_keep_volume(mesh, threads, &outputs[row])
                                  : reinitialize(mesh, mesh.node_phi, kModes[row == 0 ? 0 : 2],
                                                 &outputs[row], threads);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code != 0) {
          std::printf(" failed\n");
          return false;
        }
        best[row] = std::min(best[row], seconds);
      }
    }
    for (int k = 0; k < 2; ++k) {
      missed[k] = std::max(missed[k],
                           std::fabs(volume_below_zero(mesh, outputs[k + 1], 0.0) / volume - 1.0));
    }
    std::printf(" %9.1f %9.1f (%.2fx) %9.1f (%.2fx) %6.2fx", 1e3 * best[0], 1e3 * best[1],
                best[1] / best[0], 1e3 * best[2], best[2] / best[0], best[2] / best[1]);
  }
  std::printf("  %7.1e %7.1e\n", missed[0], missed[1]);
  return missed[0] <= 1e-12 && missed[1] <= 1e-12;
}

bool cost_table(bool quick, int repeats) {
  std::printf("keep_volume's cost, best of %d [ms]: plain, keep_volume, keep_volume as it was;\n"
              "the last ratio previous / today; on 1 thread, then on all %u\n",
              repeats, std::thread::hardware_concurrency());
  std::printf("%-11s %8s %9s %17s %17s %7s %9s %17s %17s %7s  %s\n", "shape", "nodes", "plain",
              "keep-volume", "previous", "ratio", "plain", "keep-volume", "previous", "ratio",
              "volume missed by, today, previous");
  bool kept = cost_of_keep_volume(MeshShape::tetrahedra, quick ? 9 : 99, repeats);
  kept = cost_of_keep_volume(MeshShape::hexahedra, quick ? 9 : 99, repeats) && kept;
  kept = cost_of_keep_volume(MeshShape::triangles, quick ? 30 : 999, repeats) && kept;
  return kept;
}

}  // namespace
}  // namespace tharnwick

int main(int argc, char** argv) {
  using namespace tharnwick;
  bool cost_only = false, quick = false;
  int repeats = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cost") == 0) {
      cost_only = true;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = cost_only = true;
      repeats = 1;
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_mass_keeping [--cost] [--quick] [--repeat N]\n");
      return 2;
    }
  }
  if (cost_only) return cost_table(quick, repeats) ? 0 : 1;
  one_and_two_calls();
  std::printf("\nvolume drift after 100 steps of a sphere of radius 0.4 moved one cell a step,\n"
              "five one way and five back\n");
  std::printf("%-12s %4s %16s %16s %16s\n", "shape", "n", "plain", "keep-interface",
              "keep-volume");
  drift_over_steps(MeshShape::tetrahedra, 24, 100);
  drift_over_steps(MeshShape::hexahedra, 24, 100);
  drift_over_steps(MeshShape::triangles, 96, 100);
  std::printf("\n");
  return cost_table(false, repeats) ? 0 : 1;
}
