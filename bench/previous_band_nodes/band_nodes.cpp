// The band of a clamped step: the grid cells that the primitives' boxes
// touch, marked and then widened by the clamp along each axis in turn, and
// the nodes of the marked cells in the grid's (Morton) order.
#include "band_nodes.h"

#include "reinit/parallel_runs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {
namespace previous_band_nodes {
namespace {

constexpr std::size_t kLinesPerRun = 256;
constexpr std::size_t kKeysPerRun = 1 << 14;

// The inverse of the Morton key's spreading: every third bit (every second
// in 2-D) of key >> axis, packed.
std::uint32_t compact_bits(std::uint32_t v, int axes) {
  if (axes == 2) {
    v &= 0x55555555u;
    v = (v | (v >> 1)) & 0x33333333u;
    v = (v | (v >> 2)) & 0x0f0f0f0fu;
    v = (v | (v >> 4)) & 0x00ff00ffu;
    return (v | (v >> 8)) & 0x0000ffffu;
  }
  v &= 0x09249249u;
  v = (v | (v >> 2)) & 0x030c30c3u;
  v = (v | (v >> 4)) & 0x0300f00fu;
  v = (v | (v >> 8)) & 0x030000ffu;
  return (v | (v >> 16)) & 0x000003ffu;
}

// Widens the marks along axis by radius cells: a cell is marked afterwards
// when a cell within radius along that axis was before.
void widen_along(std::vector<std::uint8_t>* marks, std::size_t cells_per_axis, int axis,
                 std::size_t radius, int thread_count) {
  if (radius == 0) return;
  const std::size_t n = cells_per_axis;
  const std::size_t stride = axis == 0 ? 1 : (axis == 1 ? n : n * n);
  const std::size_t lines = marks->size() / n;
  const std::vector<std::uint8_t> before = *marks;
  std::uint8_t* after = marks->data();
  const std::size_t runs = (lines + kLinesPerRun - 1) / kLinesPerRun;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t end = std::min(lines, (run + 1) * kLinesPerRun);
    for (std::size_t line = run * kLinesPerRun; line < end; ++line) {
      // The line's first cell: line counts the cells of the other axes.
      const std::size_t low = line % stride;
      const std::size_t high = line / stride;
      const std::size_t first = high * stride * n + low;
      // A sliding count of the marks within radius.
      std::size_t inside = 0;
      for (std::size_t k = 0; k < std::min(n, radius); ++k) inside += before[first + k * stride];
      for (std::size_t k = 0; k < n; ++k) {
        if (k + radius < n) inside += before[first + (k + radius) * stride];
        after[first + k * stride] = inside > 0;
        if (k >= radius) inside -= before[first + (k - radius) * stride];
      }
    }
    return true;
  });
}

}  // namespace

BandNodes nodes_near_primitives(const SpatialNodeGrid& grid, std::size_t node_count,
                                const WideTree& tree, double band, int thread_count) {
  const int axes = grid.axes;
  const std::size_t n = grid.cells_per_axis;
  std::size_t cells = 1;
  for (int d = 0; d < axes; ++d) cells *= n;
  const double last_cell = static_cast<double>(n - 1);

  // The cells each primitive's box touches, by the cell function of the
  // nodes, which never decreases: a point of the box lies in a cell between
  // those of the box's corners.
  std::vector<std::uint8_t> marks(cells, 0);
  const std::size_t corners = static_cast<std::size_t>(tree.corners_per_primitive);
  const std::size_t primitives = corners > 0 ? tree.corners.size() / (3 * corners) : 0;
  for (std::size_t p = 0; p < primitives; ++p) {
    const double* c = &tree.corners[3 * corners * p];
    std::uint32_t from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
    for (int d = 0; d < axes; ++d) {
      double lower = c[d], upper = c[d];
      for (std::size_t k = 1; k < corners; ++k) {
        lower = std::min(lower, c[3 * k + d]);
        upper = std::max(upper, c[3 * k + d]);
      }
      from[d] = grid_cell(lower, grid.lower[d], grid.scale[d], last_cell);
      to[d] = grid_cell(upper, grid.lower[d], grid.scale[d], last_cell);
    }
    for (std::uint32_t z = from[2]; z <= to[2]; ++z) {
      for (std::uint32_t y = from[1]; y <= to[1]; ++y) {
        for (std::uint32_t x = from[0]; x <= to[0]; ++x) marks[x + n * (y + n * z)] = 1;
      }
    }
  }

  // Along each axis, a point within band of a point of a marked cell lies
  // at most ceil(band * scale) cells on, the positions' rounding (a few ulps
  // of the coordinates' magnitude, in cells) added.
  for (int d = 0; d < axes; ++d) {
    const double extent = grid.scale[d] > 0.0 ? static_cast<double>(n) / grid.scale[d] : 0.0;
    const double rounding = (std::fabs(grid.lower[d]) + extent) * 0x1p-48 * grid.scale[d] + 1e-9;
    const double reach = std::ceil(band * (1.0 + 1e-9) * grid.scale[d] + rounding);
    const std::size_t radius =
        reach < static_cast<double>(n) ? static_cast<std::size_t>(reach) : n;
    widen_along(&marks, n, d, radius, thread_count);
  }

  // The marked cells' nodes, in key order.
  const std::size_t runs = (cells + kKeysPerRun - 1) / kKeysPerRun;
  std::vector<std::vector<std::uint32_t>> run_nodes(runs);
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t end = std::min(cells, (run + 1) * kKeysPerRun);
    for (std::size_t key = run * kKeysPerRun; key < end; ++key) {
      const std::uint32_t k = static_cast<std::uint32_t>(key);
      const std::size_t x = compact_bits(k, axes);
      const std::size_t y = compact_bits(k >> 1, axes);
      const std::size_t z = axes == 3 ? compact_bits(k >> 2, axes) : 0;
      if (!marks[x + n * (y + n * z)]) continue;
      const std::uint32_t* begin = grid.order.data() + grid.cell_starts[key];
      const std::uint32_t* stop = grid.order.data() + grid.cell_starts[key + 1];
      run_nodes[run].insert(run_nodes[run].end(), begin, stop);
    }
    return true;
  });
  BandNodes band_nodes;
  std::size_t total = 0;
  for (const std::vector<std::uint32_t>& nodes : run_nodes) total += nodes.size();
  band_nodes.nodes.reserve(total);
  for (std::vector<std::uint32_t>& nodes : run_nodes) {
    band_nodes.nodes.insert(band_nodes.nodes.end(), nodes.begin(), nodes.end());
    std::vector<std::uint32_t>().swap(nodes);
  }
  band_nodes.bits.assign((node_count + 63) / 64, 0);
  for (std::uint32_t i : band_nodes.nodes) band_nodes.bits[i / 64] |= std::uint64_t{1} << (i % 64);
  return band_nodes;
}

}  // namespace previous_band_nodes
}  // namespace tharnwick
