// Per-stage times and peak memory of one reinitialization call on a
// generated mesh: grid assembly, contour, locator build and the node queries.
//
//   bench_reinit [SHAPE CELLS_PER_AXIS]...
//
// Without arguments: triangles 999 (10^6 nodes, 2-D) and tetrahedra 99
// (10^6 nodes, 3-D). The level set is 3(|x|^2 - 0.25) on [-1, 1]^d.
#include "memory_usage.h"
#include "reinit/reinit_stages.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>
#include <vtkNew.h>
#include <vtkStaticCellLocator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run(tharnwick::MeshShape shape, const char* shape_name, int cells) {
  using namespace tharnwick;
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.25);
  });
  const int nodes = node_count_of(mesh);
  const int elements = element_count_of(mesh);
  const double input_mb =
      static_cast<double>(mesh.node_coords.size() * sizeof(double) +
                          mesh.node_phi.size() * sizeof(double) +
                          (mesh.element_types.size() + mesh.element_offsets.size() +
                           mesh.element_connectivity.size()) * sizeof(int)) / 1e6;
  std::vector<double> out(mesh.node_phi.size());

  // The same stages in the same order as the entry point, timed one by one.
  const int checked = validate_inputs(mesh.dimension, nodes, mesh.node_coords.data(),
                                      elements, mesh.element_types.data(),
                                      mesh.element_offsets.data(),
                                      mesh.element_connectivity.data(),
                                      mesh.node_phi.data(), 0.0, 0.0, out.data());
  if (checked != THARNWICK_SUCCESS) {
    std::fprintf(stderr, "validation failed with %d\n", checked);
    return 1;
  }
  const double baseline_mb = reset_peak_memory_mb();
  auto start = Clock::now();
  vtkSmartPointer<vtkUnstructuredGrid> grid = build_unstructured_grid(
      nodes, mesh.node_coords.data(), elements, mesh.element_types.data(),
      mesh.element_offsets.data(), mesh.element_connectivity.data(),
      mesh.node_phi.data());
  const double grid_ms = milliseconds_since(start);

  start = Clock::now();
  vtkSmartPointer<vtkPolyData> level_set = extract_zero_level_set(grid, 0.0);
  const double contour_ms = milliseconds_since(start);
  if (!level_set) {
    std::fprintf(stderr, "empty level set\n");
    return 1;
  }

  start = Clock::now();
  const int result = compute_signed_distances(level_set, nodes, mesh.node_coords.data(),
                                              mesh.node_phi.data(), 0.0, 0.0, out.data());
  const double distances_ms = milliseconds_since(start);
  const double peak_mb = peak_memory_mb() - baseline_mb;
  if (result != THARNWICK_SUCCESS) {
    std::fprintf(stderr, "distances failed with %d\n", result);
    return 1;
  }

  // The locator build alone, as the distance stage configures it.
  start = Clock::now();
  {
    vtkNew<vtkStaticCellLocator> locator;
    locator->SetDataSet(level_set);
    locator->SetTolerance(0.0);
    locator->BuildLocator();
  }
  const double locator_ms = milliseconds_since(start);
  const double query_ms = distances_ms - locator_ms;

  std::printf("%-10s %3dD nodes %9d elements %9d surface cells %8lld\n", shape_name,
              mesh.dimension, nodes, elements,
              static_cast<long long>(level_set->GetNumberOfCells()));
  std::printf("  grid %9.1f ms | contour %8.1f ms | locator %7.1f ms | queries %10.1f ms"
              " (%.2f us/node) | total %10.1f ms\n",
              grid_ms, contour_ms, locator_ms, query_ms, 1e3 * query_ms / nodes,
              grid_ms + contour_ms + distances_ms);
  std::printf("  input arrays %.1f MB, peak memory of the call %.1f MB above them\n",
              input_mb, peak_mb);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, int>> cases;
  for (int i = 1; i + 1 < argc; i += 2) cases.emplace_back(argv[i], std::atoi(argv[i + 1]));
  if (cases.empty()) cases = {{"triangles", 999}, {"tetrahedra", 99}};
  for (const auto& [name, cells] : cases) {
    tharnwick::MeshShape shape;
    if (!tharnwick::parse_mesh_shape(name, &shape) || cells < 1) {
      std::fprintf(stderr, "usage: bench_reinit [SHAPE CELLS_PER_AXIS]...\n");
      return 2;
    }
    if (run(shape, name.c_str(), cells) != 0) return 1;
  }
  return 0;
}
