// Distance evaluation: one closest-point query per node, then sign and clamp;
// by VTK's cell locator on the reference path, by the surface tree on the
// fast one.
#include "call_message.h"
#include "interface_extension.h"
#include "parallel_runs.h"
#include "reinit_stages.h"
#include "surface_tree.h"
#include "wide_tree.h"

#include <tharnwick/tharnwick.h>

#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkStaticCellLocator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <xmmintrin.h>
#endif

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

  explicit ResultRule(const DistanceTask& task)
      : iso_value(task.iso_value),
        search_bound(task.length_unit.search_bound(task.max_distance)),
        max_distance(task.max_distance),
        unit(task.length_unit) {}

  double result(double squared_distance, double phi) const {
    return unit.to_caller(
        signed_clamped_distance(squared_distance, phi, iso_value, search_bound), max_distance);
  }
};

inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

// The node order visits the caller's arrays out of their order when the
// numbering is not spatial: the arrays of a node this many ahead are asked
// for early, so that a clamped call, whose searches are short, does not wait
// for memory at every node.
constexpr std::size_t kPrefetchAhead = 8;

std::atomic<bool> node_prefetch{true};

inline void prefetch_node(const DistanceTask& task, std::size_t i) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  _mm_prefetch(reinterpret_cast<const char*>(task.node_coords + 3 * i), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(task.node_phi + i), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(task.out_distance + i), _MM_HINT_T0);
#else
  (void)task;
  (void)i;
#endif
}

// One run of nodes against the tree: positions begin to end of order. The
// distance of the previous node plus the step to this one bounds this node's
// distance (triangle inequality), so the search starts with that bound and
// prunes everything farther. Returns the index of a node whose search
// failed, or -1.
std::int64_t tree_run(const WideTree& tree, const std::uint32_t* order, std::size_t begin,
                      std::size_t end, const DistanceTask& task, const ResultRule& rule,
                      const InterfaceExtension* extension) {
  // With a clamp, nothing beyond it matters: such a node gets the bound
  // itself.
  const double band =
      rule.search_bound > 0.0 ? rule.search_bound * (1.0 + kBoundSlack) : kInfinity;
  const double band_squared = band * band;
  double previous_distance = kInfinity;
  const double* previous = nullptr;
  std::int64_t previous_nearest = -1;
  const bool prefetch = node_prefetch.load(std::memory_order_relaxed);
  for (std::size_t k = begin; k < end; ++k) {
    if (prefetch && k + kPrefetchAhead < end) prefetch_node(task, order[k + kPrefetchAhead]);
    const std::size_t i = order[k];
    const double* p = task.node_coords + 3 * i;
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
    if (squared == kInfinity && band == kInfinity) return static_cast<std::int64_t>(i);
    const double distance = std::sqrt(squared);
    task.out_distance[i] = rule.result(squared, task.node_phi[i]);
    if (extension) {
      // A node at the clamp or beyond has no closest point.
      const bool within = rule.search_bound > 0.0 ? distance < rule.search_bound
                                                  : squared < kInfinity;
      write_interface_outputs(*extension, tree, task.length_unit, i, p, within ? nearest : -1);
    }
    previous = p;
    previous_distance = distance;
    previous_nearest = nearest;
  }
  return -1;
}

}  // namespace

void set_node_prefetch(bool enabled) { node_prefetch.store(enabled, std::memory_order_relaxed); }

int distances_by_tree(const WideTree& tree, const DistanceTask& task, int dimension,
                      int thread_count) {
  return distances_and_interface_points(tree, task, nullptr, dimension, thread_count);
}

int distances_and_interface_points(const WideTree& tree, const DistanceTask& task,
                                   const InterfaceExtension* extension, int dimension,
                                   int thread_count) {
  if (tree.leaves.empty()) {
    write_message(task.message, "the iso-set has no pieces to measure");
    return THARNWICK_GEOMETRY_FAILURE;
  }
  const ResultRule rule(task);
  const std::size_t nodes = task.node_count;
  const std::vector<std::uint32_t> order =
      spatial_node_order(dimension, nodes, task.node_coords, thread_count);
  const std::size_t runs = (nodes + kNodesPerRun - 1) / kNodesPerRun;
  // The smallest failing node that the runs found.
  std::atomic<std::size_t> first_failure{nodes};
  // A thread costs more to start than a few runs take, so small meshes get
  // fewer threads than asked for.
  constexpr std::size_t kRunsPerThread = 4;
  for_each_run(thread_count, runs, kRunsPerThread, [&](std::size_t run) {
    const std::size_t begin = run * kNodesPerRun;
    const std::size_t end = std::min(nodes, begin + kNodesPerRun);
    const std::int64_t found = tree_run(tree, order.data(), begin, end, task, rule, extension);
    if (found < 0) return true;
    const std::size_t failed = static_cast<std::size_t>(found);
    std::size_t seen = first_failure.load();
    while (failed < seen && !first_failure.compare_exchange_weak(seen, failed)) {
    }
    return false;
  });
  const std::size_t failed = first_failure.load();
  if (failed == nodes) return THARNWICK_SUCCESS;
  write_message(task.message,
                "node %lld: no point of the iso-surface lies at a finite squared distance",
                as_number(failed));
  return THARNWICK_GEOMETRY_FAILURE;
}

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

int distances_by_locator(vtkPolyData* level_set, const DistanceTask& task) {
  const ResultRule rule(task);
  // Collapsed pieces as VTK's line and vertex cells, which it measures.
  const vtkSmartPointer<vtkPolyData> measurable = with_collapsed_pieces_as_lines(level_set);
  vtkNew<vtkStaticCellLocator> locator;
  locator->SetDataSet(measurable);
  // VTK 9.1 pads every cell's bounds by an absolute 0.001 by default, which
  // on a small mesh puts every cell in every bin; later versions pad nothing,
  // and 0 gives that behaviour on both.
  locator->SetTolerance(0.0);
  locator->BuildLocator();

  vtkNew<vtkGenericCell> scratch_cell;
  for (std::size_t i = 0; i < task.node_count; ++i) {
    const double* xyz = task.node_coords + 3 * i;
    double query[3] = {xyz[0], xyz[1], xyz[2]};
    double closest[3] = {0.0, 0.0, 0.0};
    vtkIdType cell_id = -1;
    int sub_id = -1;
    double squared_distance = 0.0;
    locator->FindClosestPoint(query, closest, scratch_cell, cell_id, sub_id,
                              squared_distance);
    if (cell_id < 0) {
      write_message(task.message, "node %lld: the closest-point query found no cell",
                    as_number(i));
      return THARNWICK_GEOMETRY_FAILURE;
    }
    if (squared_distance < 0.0) {
      write_message(task.message,
                    "node %lld: the closest-point query gave a negative squared distance (%s)",
                    as_number(i), number_text(squared_distance).text);
      return THARNWICK_GEOMETRY_FAILURE;
    }
    task.out_distance[i] = rule.result(squared_distance, task.node_phi[i]);
  }
  return THARNWICK_SUCCESS;
}

int compute_signed_distances(vtkPolyData* level_set, int node_count,
                             const double* node_coords, const double* node_phi,
                             double iso_value, double max_distance,
                             double* out_distance) {
  if (!level_set) return THARNWICK_INVALID_INPUT;
  if (level_set->GetNumberOfPoints() == 0) return THARNWICK_INVALID_INPUT;
  if (level_set->GetNumberOfCells() == 0) return THARNWICK_INVALID_INPUT;
  if (node_count <= 0) return THARNWICK_INVALID_INPUT;
  if (!node_coords || !node_phi || !out_distance) return THARNWICK_INVALID_INPUT;
  DistanceTask task;
  task.node_count = static_cast<std::size_t>(node_count);
  task.node_coords = node_coords;
  task.node_phi = node_phi;
  task.iso_value = iso_value;
  task.max_distance = max_distance;
  task.out_distance = out_distance;
  return distances_by_locator(level_set, task);
}

}  // namespace tharnwick
