// The order in which the distance stage visits the nodes: cell by cell of a
// coarse grid over their bounding box, the cells along a Morton curve, and
// the nodes of one cell in their own order. Neighbours in this order are
// neighbours in space whatever the caller's numbering, so the bound carried
// from one node to the next stays tight and the search stays in cache.
#include "parallel_runs.h"
#include "node_order.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

constexpr std::size_t kNodesPerRun = 1 << 16;

// The counting sort of the order takes at most this many runs of nodes.
constexpr std::size_t kMostSortRuns = 64;

// About this many nodes share a cell.
constexpr std::size_t kNodesPerCell = 8;

// The low 10 bits of v spread to every third bit (every second in 2-D), for
// the Morton key of a cell.
std::uint32_t spread_bits(std::uint32_t v, int axes) {
  if (axes == 2) {
    v &= 0x3ffu;
    v = (v | (v << 8)) & 0x00ff00ffu;
    v = (v | (v << 4)) & 0x0f0f0f0fu;
    v = (v | (v << 2)) & 0x33333333u;
    return (v | (v << 1)) & 0x55555555u;
  }
  v &= 0x3ffu;
  v = (v | (v << 16)) & 0x030000ffu;
  v = (v | (v << 8)) & 0x0300f00fu;
  v = (v | (v << 4)) & 0x030c30c3u;
  return (v | (v << 2)) & 0x09249249u;
}

struct Box {
  double lower[3] = {std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity()};
  double upper[3] = {-std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};
};

}  // namespace

std::uint32_t grid_cell(double coordinate, double lower, double scale, double last_cell) {
  // Within the cells before the conversion, which is undefined beyond them:
  // a box thinner than a cell count of ulps scales a difference to
  // infinity, and 0 times an infinite scale is NaN.
  double position = (coordinate - lower) * scale;
  if (!(position > 0.0)) position = 0.0;
  if (position > last_cell) position = last_cell;
  return static_cast<std::uint32_t>(position);
}

std::uint32_t morton_key(const std::uint32_t cell[3], int axes) {
  std::uint32_t key = 0;
  for (int d = 0; d < axes; ++d) key |= spread_bits(cell[d], axes) << d;
  return key;
}

std::vector<std::uint32_t> spatial_node_order(int dimension, std::size_t node_count,
                                              const double* node_coords, int thread_count) {
  return spatial_node_grid(dimension, node_count, node_coords, thread_count, kNodesPerCell)
      .order;
}

SpatialNodeGrid spatial_node_grid(int dimension, std::size_t node_count,
                                  const double* node_coords, int thread_count,
                                  std::size_t nodes_per_cell) {
  const std::size_t runs = (node_count + kNodesPerRun - 1) / kNodesPerRun;
  std::vector<Box> run_boxes(runs);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    Box& box = run_boxes[run];
    const std::size_t end = std::min(node_count, (run + 1) * kNodesPerRun);
    for (std::size_t i = run * kNodesPerRun; i < end; ++i) {
      for (int d = 0; d < 3; ++d) {
        box.lower[d] = std::min(box.lower[d], node_coords[3 * i + d]);
        box.upper[d] = std::max(box.upper[d], node_coords[3 * i + d]);
      }
    }
    return true;
  });
  Box box;
  for (const Box& run_box : run_boxes) {
    for (int d = 0; d < 3; ++d) {
      box.lower[d] = std::min(box.lower[d], run_box.lower[d]);
      box.upper[d] = std::max(box.upper[d], run_box.upper[d]);
    }
  }

  // 2^bits cells along each axis, at most 2^10.
  const int axes = dimension == 2 ? 2 : 3;
  int bits = 0;
  while (bits < 10 && (std::size_t{1} << (axes * (bits + 1))) * nodes_per_cell <= node_count) {
    ++bits;
  }
  const std::uint32_t cells_per_axis = 1u << bits;
  double scale[3];
  for (int d = 0; d < 3; ++d) {
    const double extent = box.upper[d] - box.lower[d];
    scale[d] = extent > 0.0 ? cells_per_axis / extent : 0.0;
  }
  const double last_cell = cells_per_axis - 1;
  std::vector<std::uint32_t> keys(node_count);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(node_count, (run + 1) * kNodesPerRun);
    for (std::size_t i = run * kNodesPerRun; i < end; ++i) {
      std::uint32_t key = 0;
      for (int d = 0; d < axes; ++d) {
        key |= spread_bits(grid_cell(node_coords[3 * i + d], box.lower[d], scale[d], last_cell),
                           axes)
               << d;
      }
      keys[i] = key;
    }
    return true;
  });

  // A counting sort by key keeps the nodes of a cell in their own order:
  // each run of nodes counts its keys, each cell's place for each run
  // follows from the counts of the runs before (cell by cell, run by run),
  // and each run then places its nodes, so that the order is the same on
  // any number of threads.
  const std::size_t cells = std::size_t{1} << (axes * bits);
  std::vector<std::uint32_t> starts(cells + 1, 0);
  // The table of counts, sort_runs * cells, is kept within two words a
  // node; with too few nodes for that, one run on the caller's thread.
  const std::size_t sort_runs =
      std::min<std::size_t>({runs, node_count / (2 * cells), kMostSortRuns});
  const std::size_t per_sort_run =
      sort_runs > 1 ? (node_count + sort_runs - 1) / sort_runs : node_count;
  std::vector<std::uint32_t> run_places(sort_runs > 1 ? sort_runs * cells : 0);
  if (sort_runs > 1) {
    for_each_run(thread_count, sort_runs, 1, [&](std::size_t run) {
      std::uint32_t* counts = &run_places[run * cells];
      const std::size_t end = std::min(node_count, (run + 1) * per_sort_run);
      for (std::size_t i = run * per_sort_run; i < end; ++i) ++counts[keys[i]];
      return true;
    });
    // Within each block of cells, each cell's place and every run's place
    // in it; the blocks' totals then shift them.
    constexpr std::size_t kCellsPerBlock = 1 << 12;
    const std::size_t blocks = (cells + kCellsPerBlock - 1) / kCellsPerBlock;
    std::vector<std::uint32_t> block_totals(blocks + 1, 0);
    for_each_run(thread_count, blocks, 1, [&](std::size_t block) {
      const std::size_t first = block * kCellsPerBlock;
      const std::size_t end = std::min(cells, first + kCellsPerBlock);
      std::uint32_t next[kCellsPerBlock];
      std::fill(next, next + (end - first), 0u);
      for (std::size_t run = 0; run < sort_runs; ++run) {
        const std::uint32_t* counts = &run_places[run * cells];
        for (std::size_t c = first; c < end; ++c) next[c - first] += counts[c];
      }
      std::uint32_t place = 0;
      for (std::size_t c = first; c < end; ++c) {
        const std::uint32_t count = next[c - first];
        starts[c] = next[c - first] = place;
        place += count;
      }
      for (std::size_t run = 0; run < sort_runs; ++run) {
        std::uint32_t* places = &run_places[run * cells];
        for (std::size_t c = first; c < end; ++c) {
          const std::uint32_t count = places[c];
          places[c] = next[c - first];
          next[c - first] += count;
        }
      }
      block_totals[block + 1] = place;
      return true;
    });
    for (std::size_t b = 0; b < blocks; ++b) block_totals[b + 1] += block_totals[b];
    for_each_run(thread_count, blocks, 1, [&](std::size_t block) {
      const std::uint32_t shift = block_totals[block];
      const std::size_t first = block * kCellsPerBlock;
      const std::size_t end = std::min(cells, first + kCellsPerBlock);
      for (std::size_t c = first; c < end; ++c) starts[c] += shift;
      for (std::size_t run = 0; run < sort_runs; ++run) {
        std::uint32_t* places = &run_places[run * cells];
        for (std::size_t c = first; c < end; ++c) places[c] += shift;
      }
      return true;
    });
    starts[cells] = static_cast<std::uint32_t>(node_count);
  } else {
    for (std::uint32_t key : keys) ++starts[key + 1];
    for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  }
  SpatialNodeGrid grid;
  grid.axes = axes;
  grid.cells_per_axis = cells_per_axis;
  for (int d = 0; d < 3; ++d) {
    grid.lower[d] = box.lower[d];
    grid.scale[d] = scale[d];
  }
  grid.order.resize(node_count);
  if (sort_runs > 1) {
    for_each_run(thread_count, sort_runs, 1, [&](std::size_t run) {
      std::uint32_t* places = &run_places[run * cells];
      const std::size_t end = std::min(node_count, (run + 1) * per_sort_run);
      for (std::size_t i = run * per_sort_run; i < end; ++i) {
        grid.order[places[keys[i]]++] = static_cast<std::uint32_t>(i);
      }
      return true;
    });
  } else {
    for (std::size_t i = 0; i < node_count; ++i) {
      grid.order[starts[keys[i]]++] = static_cast<std::uint32_t>(i);
    }
    // starts[key] now ends cell key; shifted, it begins it.
    for (std::size_t k = starts.size() - 1; k > 0; --k) starts[k] = starts[k - 1];
    starts[0] = 0;
  }
  grid.cell_starts = std::move(starts);
  return grid;
}

}  // namespace tharnwick
