// Contour benchmark: the fast path's stages before the tree, side by side
// with what they replaced and with a memcpy of the input arrays. Prints one
// Markdown table per mesh.
//
//   bench_contour [--threads N] [--repeat R] [--random-numbering] [SHAPE CELLS_PER_AXIS]...
//
// Without meshes: every element type at about 10^6 nodes. The level set is
// 3(|x|^2 - 0.25) on [-1, 1]^d, as in bench_reinit. Each row is the best of R
// runs (default 5) on N threads (default: every hardware thread, at most 8).
// The floor copies the input arrays (coordinates, phi, types, offsets,
// connectivity) into a buffer allocated and touched beforehand.
#include "reinit/input_checks.h"
#include "reinit/marching_cells.h"
#include "reinit/unit_scaling.h"
#include "reinit/surface_primitives.h"
#include "input_arrays.h"
#include "stage_calls.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

using Clock = std::chrono::steady_clock;

double best_ms(int repeat, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// The nodes numbered at random, as a mesh generator without a spatial order
// might leave them.
void renumber_nodes(LevelsetMeshData& mesh) {
  const std::size_t nodes = mesh.node_phi.size();
  std::vector<int> new_of_old(nodes);
  std::iota(new_of_old.begin(), new_of_old.end(), 0);
  std::shuffle(new_of_old.begin(), new_of_old.end(), std::mt19937_64(1));
  std::vector<double> coords(mesh.node_coords.size()), phi(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::size_t j = static_cast<std::size_t>(new_of_old[i]);
    for (int d = 0; d < 3; ++d) coords[3 * j + d] = mesh.node_coords[3 * i + d];
    phi[j] = mesh.node_phi[i];
  }
  mesh.node_coords.swap(coords);
  mesh.node_phi.swap(phi);
  for (int& node : mesh.element_connectivity) node = new_of_old[static_cast<std::size_t>(node)];
}

bool same_primitives(const SurfacePrimitives& a, const SurfacePrimitives& b) {
  return a.corners.size() == b.corners.size() &&
         std::equal(a.corners.begin(), a.corners.end(), b.corners.begin());
}

void run(MeshShape shape, const char* name, int cells, int threads, int repeat, bool random) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  if (random) renumber_nodes(mesh);
  std::vector<double> out(mesh.node_phi.size());
  ReinitCall call = reinit_call_of(mesh, 0.0, 0.0, out.data(), threads);
  const std::size_t nodes = mesh.node_phi.size();
  const std::size_t input_bytes = input_array_bytes(mesh);

  std::vector<char> copy(input_bytes);
  std::memset(copy.data(), 1, copy.size());
  const double floor_ms = best_ms(repeat, [&] { copy_input_arrays(mesh, copy.data()); });

  // Before: the checks, the magnitudes' two passes, VTK's grid of the crossed
  // elements, VTK's contour filter and the layout of its output.
  double checks_ms = 0, magnitudes_ms = 0, grid_ms = 0, vtk_contour_ms = 0, collect_ms = 0;
  SurfacePrimitives before;
  {
    checks_ms = best_ms(repeat, [&] { check_call(call, ElementTypeSet::with_pyramid); });
    magnitudes_ms = best_ms(repeat, [&] {
      largest_magnitude(threads, 3 * nodes, mesh.node_coords.data(), 0.0);
      largest_magnitude(threads, nodes, mesh.node_phi.data(), 0.0);
    });
    vtkSmartPointer<vtkUnstructuredGrid> grid;
    grid_ms = best_ms(repeat, [&] {
      grid = build_interface_grid(call.node_count, call.node_coords, call.element_count,
                                  call.element_types, call.element_offsets,
                                  call.element_connectivity, call.node_phi, 0.0);
    });
    vtkSmartPointer<vtkPolyData> level_set;
    vtk_contour_ms = best_ms(repeat, [&] { level_set = extract_zero_level_set(grid, 0.0); });
    collect_ms = best_ms(repeat, [&] {
      before = collect_surface_primitives(level_set, mesh.dimension);
    });
  }

  // After: the checks with their scan, then the marching cells.
  CallScan scan;
  const double scan_ms =
      best_ms(repeat, [&] { check_and_scan_call(call, ElementTypeSet::with_pyramid, &scan); });
  const ContourMesh contour_mesh =
      contour_mesh_of(call, call.node_coords, call.node_phi, call.iso_value);
  SurfacePrimitives after;
  const double march_ms = best_ms(repeat, [&] {
    after = march_crossed_elements(contour_mesh, scan.crossed, false, threads);
  });
  const double rescan_ms = best_ms(repeat, [&] {
    find_crossed_elements(threads, call.node_count, call.element_count, call.element_offsets,
                          call.element_connectivity, call.node_phi, 0.0);
  });

  std::printf("\n### %s, %d cells per axis%s: %zu nodes, %zu elements, %zu crossed, %zu pieces, "
              "%.0f MB of input, %d threads; same pieces as before: %s\n\n",
              name, cells, random ? ", nodes numbered at random" : "", nodes,
              mesh.element_types.size(), scan.crossed.elements.size(), after.count(),
              static_cast<double>(input_bytes) / 1e6, threads,
              same_primitives(before, after) ? "yes" : "NO");
  std::printf("| stage | ms | memcpys |\n|---|---:|---:|\n");
  auto row = [&](const char* what, double ms) {
    std::printf("| %s | %.2f | %.2f |\n", what, ms, ms / floor_ms);
  };
  row("floor: memcpy of the input arrays", floor_ms);
  row("before: checks", checks_ms);
  row("before: magnitudes (two passes)", magnitudes_ms);
  row("before: VTK grid of the crossed elements", grid_ms);
  row("before: VTK contour filter", vtk_contour_ms);
  row("before: primitives from VTK's output", collect_ms);
  row("**before: total**", checks_ms + magnitudes_ms + grid_ms + vtk_contour_ms + collect_ms);
  row("after: checks with magnitudes, signs and crossed elements", scan_ms);
  row("after: marching cells", march_ms);
  row("**after: total**", scan_ms + march_ms);
  row("(the scan alone, as for a level set brought to unit size)", rescan_ms);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tharnwick

int main(int argc, char** argv) {
  using tharnwick::MeshShape;
  std::vector<std::pair<std::string, int>> cases;
  int threads = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  int repeat = 5;
  bool random = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--random-numbering") == 0) {
      random = true;
    } else if (i + 1 < argc) {
      cases.emplace_back(argv[i], std::atoi(argv[i + 1]));
      ++i;
    } else {
      std::fprintf(stderr, "usage: bench_contour [--threads N] [--repeat R] "
                           "[--random-numbering] [SHAPE CELLS_PER_AXIS]...\n");
      return 2;
    }
  }
  if (cases.empty()) {
    // About 10^6 nodes each (pyramids and hybrid add a node per cell centre).
    cases = {{"triangles", 999}, {"quadrilaterals", 999}, {"tetrahedra", 99}, {"wedges", 99},
             {"hexahedra", 99},  {"pyramids", 79},        {"hybrid", 79}};
  }
  for (const auto& [name, cells] : cases) {
    MeshShape shape;
    if (!tharnwick::parse_mesh_shape(name, &shape) || cells < 1) {
      std::fprintf(stderr, "unknown mesh %s %d\n", name.c_str(), cells);
      return 2;
    }
    tharnwick::run(shape, name.c_str(), cells, threads, repeat, random);
  }
  return 0;
}
