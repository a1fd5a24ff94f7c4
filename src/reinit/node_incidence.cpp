// Each node's elements, without atomic operations and without an array the
// size of the connectivity beside the incidence itself. The nodes are cut
// into blocks of consecutive numbers, the elements into runs. A first
// reading of the connectivity counts each run's corners in each block;
// their sums lay the incidence out block after block, each block's part
// run after run. A second reading writes each corner into its block, at
// its run's next place there, as one 32-bit code: the element within its
// run and the node within its block. Last each block, on a thread of its
// own, decodes its part and writes it again as elements sorted by node,
// each node's in the order they came: ascending, an element once for each
// time the node is its corner. The runs and blocks depend on the mesh
// alone, so the lists are the same for every thread count.
#include "node_incidence.h"

#include "parallel_runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tharnwick {
namespace {

// Elements of a run at least, and about this many runs at most.
constexpr std::size_t kElementsPerRun = 1 << 15;
constexpr std::size_t kMostRuns = 256;
// About this many blocks of nodes at most, and nodes of a block at least: a
// block's part, which one thread sorts, stays within the second level of
// cache on meshes up to a few million nodes, and the counts of every run in
// every block stay a small fraction of the mesh.
constexpr int kBlockCountShift = 12;
constexpr int kLeastBlockShift = 10;
// Blocks whose counts one run of the layout sums, and blocks that one run of
// the last pass sorts, with one scratch list for all of them.
constexpr std::size_t kBlocksPerLayoutRun = 256;
constexpr std::size_t kBlocksPerSortRun = 8;

int bit_width(std::size_t value) {
  int width = 0;
  for (; value != 0; value >>= 1) ++width;
  return width;
}

}  // namespace

NodeIncidence node_incidence(int thread_count, int node_count, int element_count,
                             const int* element_offsets, const int* element_connectivity) {
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  const std::size_t elements = static_cast<std::size_t>(element_count);
  // A code holds a node within its block in the low `shift` bits and an
  // element within its run in the others.
  const int shift = std::max(kLeastBlockShift, bit_width(nodes) - kBlockCountShift);
  const std::size_t block_nodes = std::size_t{1} << shift;
  const std::uint32_t node_mask = static_cast<std::uint32_t>(block_nodes - 1);
  const std::size_t blocks = (nodes + block_nodes - 1) >> shift;
  const std::size_t per_run =
      std::min(std::max(kElementsPerRun, (elements + kMostRuns - 1) / kMostRuns),
               std::size_t{1} << (32 - shift));
  const std::size_t runs = (elements + per_run - 1) / per_run;

  // The corners of each run in each block (places[run * blocks + block]);
  // then the place of the run's first entry there. A validated connectivity
  // has fewer entries than the largest int, so every place is an int.
  std::vector<int> places(runs * blocks, 0);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    int* counted = &places[run * blocks];
    const int begin = element_offsets[run * per_run];
    const int end = element_offsets[std::min(elements, (run + 1) * per_run)];
    for (int k = begin; k < end; ++k) ++counted[element_connectivity[k] >> shift];
    return true;
  });
  // Each block's count, its first place, and each run's place in it: the
  // blocks taken in ranges, each range reading the counts row by row.
  std::vector<int> block_firsts(blocks + 1, 0);
  const std::size_t layout_runs = (blocks + kBlocksPerLayoutRun - 1) / kBlocksPerLayoutRun;
  for_each_run(thread_count, layout_runs, 1, [&](std::size_t range) {
    const std::size_t low = range * kBlocksPerLayoutRun;
    const std::size_t high = std::min(blocks, low + kBlocksPerLayoutRun);
    for (std::size_t run = 0; run < runs; ++run) {
      for (std::size_t b = low; b < high; ++b) block_firsts[b + 1] += places[run * blocks + b];
    }
    return true;
  });
  for (std::size_t b = 0; b < blocks; ++b) block_firsts[b + 1] += block_firsts[b];
  for_each_run(thread_count, layout_runs, 1, [&](std::size_t range) {
    const std::size_t low = range * kBlocksPerLayoutRun;
    const std::size_t high = std::min(blocks, low + kBlocksPerLayoutRun);
    std::vector<int> next(block_firsts.begin() + static_cast<std::ptrdiff_t>(low),
                          block_firsts.begin() + static_cast<std::ptrdiff_t>(high));
    for (std::size_t run = 0; run < runs; ++run) {
      int* row = &places[run * blocks];
      for (std::size_t b = low; b < high; ++b) {
        const int count = row[b];
        row[b] = next[b - low];
        next[b - low] += count;
      }
    }
    return true;
  });
  const int total = block_firsts[blocks];

  NodeIncidence incidence;
  incidence.starts.resize(nodes + 1);
  incidence.elements.resize(static_cast<std::size_t>(total));
  // The codes, written where the elements will be; after this pass
  // places[run * blocks + block] is the end of the run's entries there.
  std::uint32_t* codes = reinterpret_cast<std::uint32_t*>(incidence.elements.data());
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    int* next = &places[run * blocks];
    const std::size_t first = run * per_run;
    const std::size_t end = std::min(elements, first + per_run);
    for (std::size_t e = first; e < end; ++e) {
      const std::uint32_t element = static_cast<std::uint32_t>(e - first) << shift;
      for (int k = element_offsets[e]; k < element_offsets[e + 1]; ++k) {
        const std::uint32_t node = static_cast<std::uint32_t>(element_connectivity[k]);
        codes[next[node >> shift]++] = element | (node & node_mask);
      }
    }
    return true;
  });

  // Each block's part: its nodes counted, the elements placed by node into
  // a scratch list, the list copied back.
  const std::size_t sort_runs = (blocks + kBlocksPerSortRun - 1) / kBlocksPerSortRun;
  int* sorted_elements = incidence.elements.data();
  int* starts = incidence.starts.data();
  for_each_run(thread_count, sort_runs, 1, [&](std::size_t sort_run) {
    const std::size_t low_block = sort_run * kBlocksPerSortRun;
    const std::size_t high_block = std::min(blocks, low_block + kBlocksPerSortRun);
    int largest = 0;
    for (std::size_t b = low_block; b < high_block; ++b) {
      largest = std::max(largest, block_firsts[b + 1] - block_firsts[b]);
    }
    std::vector<int> sorted(static_cast<std::size_t>(largest));
    std::vector<int> next(block_nodes);
    for (std::size_t b = low_block; b < high_block; ++b) {
      const std::size_t low = b << shift;
      const std::size_t count = std::min(nodes, low + block_nodes) - low;
      const int first = block_firsts[b], stop = block_firsts[b + 1];
      std::fill(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(count), 0);
      for (int j = first; j < stop; ++j) ++next[codes[j] & node_mask];
      int place = 0;
      for (std::size_t i = 0; i < count; ++i) {
        starts[low + i] = first + place;
        const int here = next[i];
        next[i] = place;
        place += here;
      }
      int j = first;
      for (std::size_t run = 0; run < runs; ++run) {
        const int end = places[run * blocks + b];
        const std::uint32_t run_first = static_cast<std::uint32_t>(run * per_run);
        for (; j < end; ++j) {
          const std::uint32_t code = codes[j];
          sorted[static_cast<std::size_t>(next[code & node_mask]++)] =
              static_cast<int>(run_first + (code >> shift));
        }
      }
      if (stop > first) {
        std::memcpy(sorted_elements + first, sorted.data(),
                    static_cast<std::size_t>(stop - first) * sizeof(int));
      }
    }
    return true;
  });
  starts[nodes] = total;
  return incidence;
}

}  // namespace tharnwick
