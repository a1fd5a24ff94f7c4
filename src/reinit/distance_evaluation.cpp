// Distance evaluation: one closest-point query per node, then sign and clamp.
#include "parallel_runs.h"
#include "reinit_stages.h"
#include "surface_tree.h"

#include <tharnwick/tharnwick.h>

#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkStaticCellLocator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tharnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Nodes are handed to threads in fixed runs of this many, whatever the
// thread count: a node's search depends only on the nodes before it in its
// run, so the results are the same for every thread count.
constexpr std::size_t kNodesPerRun = 1024;

// Bounds carried from one node to the next are widened by this much, so that
// rounding never prunes the nearest primitive.
constexpr double kBoundSlack = 1e-12;

// How a node's squared distance, in the unit of the coordinates the stage
// sees, becomes its entry of out_distance.
struct ResultRule {
  double iso_value;
  double search_bound;  // the clamp in the stage's unit; 0 or less: none
  double max_distance;  // the caller's
  LengthUnit unit;

  double result(double squared_distance, double phi) const {
    return unit.to_caller(
        signed_clamped_distance(squared_distance, phi, iso_value, search_bound), max_distance);
  }
};

// The node loop of the specified function: one locator query per node in
// index order, stopping at the first that fails.
int locator_node_loop(vtkPolyData* level_set, std::size_t nodes,
                      const double* node_coords, const double* node_phi,
                      const ResultRule& rule, double* out_distance) {
  vtkNew<vtkStaticCellLocator> locator;
  locator->SetDataSet(level_set);
  // VTK 9.1 pads every cell's bounds by an absolute 0.001 by default, which
  // on a small mesh puts every cell in every bin; later versions pad nothing,
  // and 0 gives that behaviour on both.
  locator->SetTolerance(0.0);
  locator->BuildLocator();

  vtkNew<vtkGenericCell> scratch_cell;
  for (std::size_t i = 0; i < nodes; ++i) {
    double query[3] = {node_coords[3 * i], node_coords[3 * i + 1], node_coords[3 * i + 2]};
    double closest[3] = {0.0, 0.0, 0.0};
    vtkIdType cell_id = -1;
    int sub_id = -1;
    double squared_distance = 0.0;
    locator->FindClosestPoint(query, closest, scratch_cell, cell_id, sub_id,
                              squared_distance);
    if (cell_id < 0) return THARNWICK_GEOMETRY_FAILURE;
    if (squared_distance < 0.0) return THARNWICK_GEOMETRY_FAILURE;
    out_distance[i] = rule.result(squared_distance, node_phi[i]);
  }
  return THARNWICK_SUCCESS;
}

// One run of nodes against the tree. The distance of the previous node plus
// the step to this one bounds this node's distance (triangle inequality), so
// the search starts with that bound and prunes everything farther.
int tree_run(const SurfaceTree& tree, std::size_t begin, std::size_t end,
             const double* node_coords, const double* node_phi, const ResultRule& rule,
             double* out_distance) {
  // With a clamp, nothing beyond it matters: such a node gets the bound
  // itself.
  const double band =
      rule.search_bound > 0.0 ? rule.search_bound * (1.0 + kBoundSlack) : kInfinity;
  const double band_squared = band * band;
  double previous_distance = kInfinity;
  const double* previous = nullptr;
  std::int64_t previous_nearest = -1;
  for (std::size_t i = begin; i < end; ++i) {
    const double* p = node_coords + 3 * i;
    double bound = band;
    if (previous && previous_distance < kInfinity) {
      const double step[3] = {p[0] - previous[0], p[1] - previous[1], p[2] - previous[2]};
      const double carried =
          (previous_distance + std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2])) *
          (1.0 + kBoundSlack);
      bound = std::min(bound, carried);
    }
    // The previous node's nearest primitive is most often this one's too.
    std::int64_t nearest = -1;
    double squared = closest_squared_distance(tree, p, bound * bound, previous_nearest, &nearest);
    if (squared == kInfinity && bound < band) {
      squared = closest_squared_distance(tree, p, band_squared, -1, &nearest);
    }
    // Nothing within an unbounded search: the squared distance overflows, as
    // it does for the cell locator, which then finds no cell.
    if (squared == kInfinity && band == kInfinity) return THARNWICK_GEOMETRY_FAILURE;
    const double distance = std::sqrt(squared);
    out_distance[i] = rule.result(squared, node_phi[i]);
    previous = p;
    previous_distance = distance;
    previous_nearest = nearest;
  }
  return THARNWICK_SUCCESS;
}

int tree_node_loop(vtkPolyData* level_set, std::size_t nodes, const double* node_coords,
                   const double* node_phi, const ResultRule& rule, double* out_distance,
                   int thread_count) {
  const SurfaceTree tree = build_surface_tree(level_set);
  if (tree.nodes.empty()) return THARNWICK_GEOMETRY_FAILURE;

  const std::size_t runs = (nodes + kNodesPerRun - 1) / kNodesPerRun;
  std::atomic<int> failure{THARNWICK_SUCCESS};
  // A thread costs more to start than a few runs take, so small meshes get
  // fewer threads than asked for.
  constexpr std::size_t kRunsPerThread = 4;
  const bool completed = for_each_run(thread_count, runs, kRunsPerThread, [&](std::size_t run) {
    const std::size_t begin = run * kNodesPerRun;
    const std::size_t end = std::min(nodes, begin + kNodesPerRun);
    const int result = tree_run(tree, begin, end, node_coords, node_phi, rule, out_distance);
    if (result == THARNWICK_SUCCESS) return true;
    int expected = THARNWICK_SUCCESS;
    failure.compare_exchange_strong(expected, result);
    return false;
  });
  if (!completed) return THARNWICK_STAGE_FAILURE;
  return failure.load();
}

}  // namespace

double signed_clamped_distance(double squared_distance, double phi,
                               double iso_value, double max_distance) {
  const double sign = (phi - iso_value >= 0.0) ? 1.0 : -1.0;
  double distance = std::sqrt(squared_distance) * sign;
  if (max_distance > 0.0) {
    // Written as "unless less than" so that a NaN lands on +max_distance.
    if (!(distance < max_distance)) distance = max_distance;
    if (!(distance > -max_distance)) distance = -max_distance;
  }
  return distance;
}

int compute_signed_distances(vtkPolyData* level_set, int node_count,
                             const double* node_coords, const double* node_phi,
                             double iso_value, double max_distance,
                             double* out_distance) {
  return compute_signed_distances_with(DistanceSettings{}, level_set, node_count,
                                       node_coords, node_phi, iso_value, max_distance,
                                       out_distance);
}

int compute_signed_distances_with(const DistanceSettings& settings, vtkPolyData* level_set,
                                  int node_count, const double* node_coords,
                                  const double* node_phi, double iso_value,
                                  double max_distance, double* out_distance) {
  if (!level_set) return THARNWICK_INVALID_INPUT;
  if (level_set->GetNumberOfPoints() == 0) return THARNWICK_INVALID_INPUT;
  if (level_set->GetNumberOfCells() == 0) return THARNWICK_INVALID_INPUT;
  if (node_count <= 0) return THARNWICK_INVALID_INPUT;
  if (!node_coords || !node_phi || !out_distance) return THARNWICK_INVALID_INPUT;

  const std::size_t nodes = static_cast<std::size_t>(node_count);
  const ResultRule rule{iso_value, settings.length_unit.search_bound(max_distance),
                        max_distance, settings.length_unit};
  if (settings.search == DistanceSearch::cell_locator) {
    return locator_node_loop(level_set, nodes, node_coords, node_phi, rule, out_distance);
  }
  return tree_node_loop(level_set, nodes, node_coords, node_phi, rule, out_distance,
                        settings.thread_count);
}

}  // namespace tharnwick
