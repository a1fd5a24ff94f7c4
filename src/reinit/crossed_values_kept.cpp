// The nodes of the crossed elements and their values from the iso value.
// The subtraction phi - iso_value is exact whenever the two lie within a
// factor of two of each other, and always when iso_value is 0: then the
// result's points on the crossed edges are the caller's to the bit.
#include "crossed_values_kept.h"

#include "element_types.h"
#include "parallel_runs.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tharnwick {
namespace {

constexpr std::size_t kElementsPerRun = 1 << 12;

}  // namespace

KeptValues crossed_node_values(int node_count, int element_count, const int* element_offsets,
                               const int* element_connectivity, const double* node_phi,
                               double iso_value, int thread_count) {
  // One byte a node, set by any thread that finds it in a crossed element
  // (every writer writes 1, so the order does not matter).
  std::vector<unsigned char> kept(static_cast<std::size_t>(node_count), 0);
  const std::size_t runs =
      (static_cast<std::size_t>(element_count) + kElementsPerRun - 1) / kElementsPerRun;
  std::vector<std::vector<int>> found(runs);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(static_cast<std::size_t>(element_count),
                                     (run + 1) * kElementsPerRun);
    for (std::size_t e = run * kElementsPerRun; e < end; ++e) {
      const int* corners = element_connectivity + element_offsets[e];
      const int count = element_offsets[e + 1] - element_offsets[e];
      if (element_crosses(corners, count, node_phi, iso_value)) {
        found[run].insert(found[run].end(), corners, corners + count);
      }
    }
    return true;
  });
  for (const std::vector<int>& nodes : found) {
    for (int node : nodes) kept[static_cast<std::size_t>(node)] = 1;
  }
  KeptValues result;
  for (int node = 0; node < node_count; ++node) {
    if (!kept[static_cast<std::size_t>(node)]) continue;
    result.nodes.push_back(node);
    result.values.push_back(node_phi[node] - iso_value);
  }
  return result;
}

void restore_kept_values(const KeptValues& kept, double* distances) {
  for (std::size_t i = 0; i < kept.nodes.size(); ++i) {
    distances[kept.nodes[i]] = kept.values[i];
  }
}

}  // namespace tharnwick
