// The fast path's distances (distance_evaluation.h): the wide tree searched
// for every node, in the spatial node order, on threads.
#include "distance_evaluation.h"

#include "call_message.h"
#include "interface_extension.h"
#include "node_order.h"
#include "parallel_runs.h"

#include <tharnwick/tharnwick.h>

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

inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

// The node order visits the caller's arrays out of their order when the
// numbering is not spatial: the arrays of a node this many ahead are asked
// for early, so that a clamped call, whose searches are short, does not wait
// for memory at every node.
constexpr std::size_t kPrefetchAhead = 8;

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
  double previous_distance = kInfinity;
  const double* previous = nullptr;
  std::int64_t previous_nearest = -1;
  const bool prefetch = task.prefetch_nodes;
  for (std::size_t k = begin; k < end; ++k) {
    if (prefetch && k + kPrefetchAhead < end) prefetch_node(task, order[k + kPrefetchAhead]);
    const std::size_t i = order[k];
    const double* p = task.node_coords + 3 * i;
    // The previous node's nearest primitive is most often this one's too.
    std::int64_t nearest = -1;
    const double squared = closest_squared_distance_after(
        tree, p, previous, previous_distance, previous_nearest, band, kBoundSlack, &nearest);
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

// Without a primitive only a clamp gives results: every node its bound.
bool tree_can_serve(const WideTree& tree, const DistanceTask& task) {
  return !tree.leaves.empty() || ResultRule(task).search_bound > 0.0;
}

int tree_cannot_serve(const DistanceTask& task) {
  write_message(task.message, "the iso-set has no primitives to measure");
  return THARNWICK_GEOMETRY_FAILURE;
}

}  // namespace

int distances_and_interface_points(const WideTree& tree, const DistanceTask& task,
                                   const InterfaceExtension* extension, int dimension,
                                   int thread_count) {
  if (!tree_can_serve(tree, task)) return tree_cannot_serve(task);
  const std::vector<std::uint32_t> order =
      spatial_node_order(dimension, task.node_count, task.node_coords, thread_count);
  return distances_of_listed_nodes(tree, task, extension, order.data(), order.size(),
                                   thread_count);
}

int distances_of_listed_nodes(const WideTree& tree, const DistanceTask& task,
                              const InterfaceExtension* extension, const std::uint32_t* nodes,
                              std::size_t count, int thread_count) {
  if (!tree_can_serve(tree, task)) return tree_cannot_serve(task);
  const ResultRule rule(task);
  const std::size_t runs = (count + kNodesPerRun - 1) / kNodesPerRun;
  // The smallest failing node that the runs found.
  std::atomic<std::size_t> first_failure{task.node_count};
  // A thread costs more to start than a few runs take, so small meshes get
  // fewer threads than asked for.
  constexpr std::size_t kRunsPerThread = 4;
  for_each_run(thread_count, runs, kRunsPerThread, [&](std::size_t run) {
    const std::size_t begin = run * kNodesPerRun;
    const std::size_t end = std::min(count, begin + kNodesPerRun);
    const std::int64_t found = tree_run(tree, nodes, begin, end, task, rule, extension);
    if (found < 0) return true;
    const std::size_t failed = static_cast<std::size_t>(found);
    std::size_t seen = first_failure.load();
    while (failed < seen && !first_failure.compare_exchange_weak(seen, failed)) {
    }
    return false;
  }, task.progress);
  if (progress_cancelled(task.progress)) {
    return explain_cancel(*task.progress, task.message, "while computing distances");
  }
  const std::size_t failed = first_failure.load();
  if (failed == task.node_count) return THARNWICK_SUCCESS;
  write_message(task.message,
                "node %lld: no point of the iso-surface lies at a finite squared distance",
                as_number(failed));
  return THARNWICK_GEOMETRY_FAILURE;
}

void write_clamp_beyond_band(const WideTree& tree, const DistanceTask& task,
                             const InterfaceExtension* extension,
                             const std::uint64_t* band_nodes, int thread_count) {
  const ResultRule rule(task);
  const std::size_t nodes = task.node_count;
  constexpr std::size_t kNodesPerClampRun = 1 << 16;
  const std::size_t runs = (nodes + kNodesPerClampRun - 1) / kNodesPerClampRun;
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(nodes, (run + 1) * kNodesPerClampRun);
    for (std::size_t i = run * kNodesPerClampRun; i < end; ++i) {
      if ((band_nodes[i / 64] >> (i % 64)) & 1u) continue;
      // What the search answers for a node with no primitive within the
      // clamp: nothing found, the clamp by its sign, no closest point.
      task.out_distance[i] = rule.result(kInfinity, task.node_phi[i]);
      if (extension) {
        write_interface_outputs(*extension, tree, task.length_unit, i,
                                task.node_coords + 3 * i, -1);
      }
    }
    return true;
  });
}

}  // namespace tharnwick
