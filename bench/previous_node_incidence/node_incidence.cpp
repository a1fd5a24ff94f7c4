// The former build of each node's elements (node_incidence.h here): the
// nodes cut into blocks of consecutive numbers; each run of elements lists,
// block by block, the elements with a corner in that block into its own
// place of one array laid out block after block; then each block reads its
// elements' corners again and sorts them by node into the incidence.
#include "node_incidence.h"

#include "reinit/parallel_runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {
namespace previous_node_incidence {
namespace {

constexpr std::size_t kElementsPerRun = 1 << 15;
// At most this many runs, so that the counts of every run in every block
// stay a small fraction of the mesh.
constexpr std::size_t kMostRuns = 256;
// Nodes of a block: its counts stay in the first level of cache.
constexpr int kBlockShift = 12;

// Calls found(block) once for each block that element e has a corner in.
template <typename Found>
void each_block_of(const int* corners, int count, Found&& found) {
  int seen[8];
  int seen_count = 0;
  for (int k = 0; k < count; ++k) {
    const int block = corners[k] >> kBlockShift;
    bool again = false;
    for (int j = 0; j < seen_count; ++j) again |= seen[j] == block;
    if (again) continue;
    if (seen_count < 8) seen[seen_count++] = block;
    found(block);
  }
}

}  // namespace

NodeIncidence node_incidence(int thread_count, int node_count, int element_count,
                             const int* element_offsets, const int* element_connectivity) {
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  const std::size_t elements = static_cast<std::size_t>(element_count);
  const std::size_t per_run = std::max(kElementsPerRun, (elements + kMostRuns - 1) / kMostRuns);
  const std::size_t runs = (elements + per_run - 1) / per_run;
  const std::size_t blocks = (nodes >> kBlockShift) + 1;

  // Of each run in each block: the elements listed, and the corners.
  std::vector<std::size_t> places(runs * blocks, 0), corners(runs * blocks, 0);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    std::size_t* listed = &places[run * blocks];
    std::size_t* counted = &corners[run * blocks];
    const std::size_t end = std::min(elements, (run + 1) * per_run);
    for (std::size_t e = run * per_run; e < end; ++e) {
      const int begin = element_offsets[e], stop = element_offsets[e + 1];
      for (int k = begin; k < stop; ++k) ++counted[element_connectivity[k] >> kBlockShift];
      each_block_of(element_connectivity + begin, stop - begin, [&](int block) { ++listed[block]; });
    }
    return true;
  });
  // places[run * blocks + block] becomes the first place of that run's
  // entries of that block, laid out block after block; a block's incidence
  // entries begin after the corners of every block before it.
  std::vector<std::size_t> block_begins(blocks + 1, 0), block_firsts(blocks + 1, 0);
  {
    std::size_t total = 0, corner_total = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      block_begins[b] = total;
      block_firsts[b] = corner_total;
      for (std::size_t run = 0; run < runs; ++run) {
        const std::size_t count = places[run * blocks + b];
        places[run * blocks + b] = total;
        total += count;
        corner_total += corners[run * blocks + b];
      }
    }
    block_begins[blocks] = total;
    block_firsts[blocks] = corner_total;
  }
  std::vector<std::size_t>().swap(corners);
  std::vector<int, UninitializedAllocator<int>> entries(block_begins[blocks]);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    std::size_t* next = &places[run * blocks];
    const std::size_t end = std::min(elements, (run + 1) * per_run);
    for (std::size_t e = run * per_run; e < end; ++e) {
      const int begin = element_offsets[e];
      each_block_of(element_connectivity + begin, element_offsets[e + 1] - begin,
                    [&](int block) { entries[next[block]++] = static_cast<int>(e); });
    }
    return true;
  });
  std::vector<std::size_t>().swap(places);

  // Each block on its own: its nodes' corners in element order, counted by
  // node, then placed.
  NodeIncidence incidence;
  incidence.starts.resize(nodes + 1);
  incidence.elements.resize(block_firsts[blocks]);
  for_each_run(thread_count, blocks, 4, [&](std::size_t b) {
    const std::size_t low = b << kBlockShift;
    const std::size_t high = std::min(nodes, low + (std::size_t{1} << kBlockShift));
    if (low >= high) return true;
    struct Corner {
      std::uint32_t node;  // within the block
      int element;
    };
    std::vector<Corner> found;
    found.reserve(block_firsts[b + 1] - block_firsts[b]);
    for (std::size_t j = block_begins[b]; j < block_begins[b + 1]; ++j) {
      const int e = entries[j];
      for (int k = element_offsets[e]; k < element_offsets[e + 1]; ++k) {
        const std::size_t node = static_cast<std::size_t>(element_connectivity[k]);
        if (node >= low && node < high) {
          found.push_back(Corner{static_cast<std::uint32_t>(node - low), e});
        }
      }
    }
    // Each node's first place within the block, then its next free one.
    std::vector<int> next(high - low, 0);
    for (const Corner& c : found) ++next[c.node];
    const int first = static_cast<int>(block_firsts[b]);
    int offset = 0;
    for (std::size_t i = 0; i < high - low; ++i) {
      const int count = next[i];
      next[i] = offset;
      incidence.starts[low + i] = first + offset;
      offset += count;
    }
    int* into = incidence.elements.data() + block_firsts[b];
    for (const Corner& c : found) into[next[c.node]++] = c.element;
    return true;
  });
  incidence.starts[nodes] = static_cast<int>(block_firsts[blocks]);
  return incidence;
}

}  // namespace previous_node_incidence
}  // namespace tharnwick
