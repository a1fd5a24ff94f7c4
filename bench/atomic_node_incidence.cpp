// The former build of each node's elements (atomic_node_incidence.h): a
// count of each node's corners, the counts summed into starts, then each
// element written at its nodes' next free places, claimed by atomic
// increments.
#include "atomic_node_incidence.h"

#include "reinit/parallel_runs.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace tharnwick {
namespace {

constexpr std::size_t kElementsPerRun = 1 << 15;

}  // namespace

NodeIncidence atomic_node_incidence(int thread_count, int node_count, int element_count,
                             const int* element_offsets, const int* element_connectivity) {
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  const std::size_t elements = static_cast<std::size_t>(element_count);
  const std::size_t runs = (elements + kElementsPerRun - 1) / kElementsPerRun;
  // One counter a node: first its corner count, then its next free place.
  std::unique_ptr<std::atomic<int>[]> counters(new std::atomic<int>[nodes]);
  for (std::size_t i = 0; i < nodes; ++i) counters[i].store(0, std::memory_order_relaxed);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(elements, (run + 1) * kElementsPerRun);
    for (int k = element_offsets[run * kElementsPerRun]; k < element_offsets[end]; ++k) {
      counters[static_cast<std::size_t>(element_connectivity[k])].fetch_add(
          1, std::memory_order_relaxed);
    }
    return true;
  });
  NodeIncidence incidence;
  incidence.starts.resize(nodes + 1);
  int total = 0;
  for (std::size_t i = 0; i < nodes; ++i) {
    incidence.starts[i] = total;
    const int count = counters[i].load(std::memory_order_relaxed);
    counters[i].store(total, std::memory_order_relaxed);
    total += count;
  }
  incidence.starts[nodes] = total;
  incidence.elements.resize(static_cast<std::size_t>(total));
  int* places = incidence.elements.data();
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(elements, (run + 1) * kElementsPerRun);
    for (std::size_t e = run * kElementsPerRun; e < end; ++e) {
      for (int k = element_offsets[e]; k < element_offsets[e + 1]; ++k) {
        const int place = counters[static_cast<std::size_t>(element_connectivity[k])].fetch_add(
            1, std::memory_order_relaxed);
        places[place] = static_cast<int>(e);
      }
    }
    return true;
  });
  return incidence;
}

}  // namespace tharnwick
