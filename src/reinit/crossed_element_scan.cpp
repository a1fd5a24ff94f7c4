// The crossed elements of a mesh: each node's side of the iso value as one
// bit, then every element's corners tested against those bits.
#include "crossed_element_scan.h"

#include "parallel_runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {
namespace {

// Nodes and elements a run takes; the node runs cover whole words of bits.
constexpr std::size_t kNodesPerRun = 1 << 16;
// Element runs only read the sign bits, so unlike the node runs their size need not be a multiple
// of 64.
constexpr std::size_t kElementsPerRun = 1 << 15;

}  // namespace

// A NaN value fails the >= test and so counts as below, as it does in element_crosses.
void set_node_signs(std::size_t begin, std::size_t end, const double* node_phi,
                    double iso_value, std::uint64_t* node_signs) {
  for (std::size_t word_begin = begin; word_begin < end; word_begin += 64) {
    const std::size_t word_end = std::min(end, word_begin + 64);
    std::uint64_t word = 0;
    for (std::size_t i = word_begin; i < word_end; ++i) {
      word |= static_cast<std::uint64_t>(node_phi[i] >= iso_value) << (i - word_begin);
    }
    // The word is stored whole, not merged into what was there, which is why begin must be a
    // multiple of 64. For nodes 64 to 69 this writes word 1 with bits 0 to 5 from the values and
    // the rest 0.
    node_signs[word_begin / 64] = word;
  }
}

std::vector<int> crossed_elements_by_signs(int thread_count, int element_count,
                                           const int* element_offsets,
                                           const int* element_connectivity,
                                           const std::uint64_t* node_signs) {
  const std::size_t elements = static_cast<std::size_t>(element_count);
  // Rounded up, so 32769 elements make two runs, the second of one element, and an empty mesh
  // makes none.
  const std::size_t runs = (elements + kElementsPerRun - 1) / kElementsPerRun;
  std::vector<std::vector<int>> run_elements(runs);
  // Each run appends only to its own list, so the threads need no lock.
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(elements, (run + 1) * kElementsPerRun);
    std::vector<int>& found = run_elements[run];
    for (std::size_t e = run * kElementsPerRun; e < end; ++e) {
      // Reading entry e + 1 means element_offsets must hold element_count + 1 entries.
      const int begin = element_offsets[e];
      if (element_crosses_by_signs(element_connectivity + begin, element_offsets[e + 1] - begin,
                                   node_signs)) {
        found.push_back(static_cast<int>(e));
      }
    }
    return true;
  });
  std::vector<int> crossed;
  std::size_t total = 0;
  for (const std::vector<int>& found : run_elements) total += found.size();
  crossed.reserve(total);
  // Joining the lists by run number, not by finishing order, keeps the elements ascending for
  // every thread count.
  for (const std::vector<int>& found : run_elements) {
    crossed.insert(crossed.end(), found.begin(), found.end());
  }
  return crossed;
}

std::vector<std::uint64_t> find_node_signs(int thread_count, int node_count,
                                           const double* node_phi, double iso_value) {
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  std::vector<std::uint64_t> node_signs((nodes + 63) / 64, 0);
  std::uint64_t* signs = node_signs.data();
  // A run of 65536 nodes fills 1024 whole words, so no two threads write the same word. With 70000
  // nodes the second run starts at word 1024 and ends at node 69999.
  for_each_run(thread_count, (nodes + kNodesPerRun - 1) / kNodesPerRun, 1, [&](std::size_t run) {
    set_node_signs(run * kNodesPerRun, std::min(nodes, (run + 1) * kNodesPerRun), node_phi,
                   iso_value, signs);
    return true;
  });
  return node_signs;
}

CrossedElements find_crossed_elements(int thread_count, int node_count, int element_count,
                                      const int* element_offsets,
                                      const int* element_connectivity, const double* node_phi,
                                      double iso_value) {
  CrossedElements crossed;
  // Every sign must be written before the element scan starts, since an element's corners may come
  // from different node runs.
  crossed.node_signs = find_node_signs(thread_count, node_count, node_phi, iso_value);
  crossed.elements = crossed_elements_by_signs(thread_count, element_count, element_offsets,
                                               element_connectivity, crossed.node_signs.data());
  return crossed;
}

}  // namespace tharnwick
