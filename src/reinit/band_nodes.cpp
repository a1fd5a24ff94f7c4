// The band of a clamped step: the grid cells that the primitives' boxes
// touch, marked as bits (each line of cells along x a row of 64-bit words)
// and then widened by the clamp along each axis in turn, and the nodes of the
// marked cells in the grid's (Morton) order.
#include "band_nodes.h"

#include "distance_evaluation.h"
#include "parallel_runs.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {
namespace {

constexpr std::size_t kPrimitivesPerRun = 2048;
constexpr std::size_t kLinesPerRun = 256;
constexpr std::size_t kKeysPerRun = 1 << 12;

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

// The marked cells: cell (x, y, z) is bit x % 64 of word x / 64 of line
// y + n z, each line words_per_line words.
struct CellBits {
  std::size_t n = 0;
  std::size_t words_per_line = 0;
  std::size_t lines = 0;
  std::vector<std::uint64_t> words;

  bool marked(std::size_t x, std::size_t line) const {
    return (words[line * words_per_line + x / 64] >> (x % 64)) & 1u;
  }
};

// Shifts a line of words by s cells towards higher x (s > 0) or lower x
// (s < 0), OR-ing the result into out; cells shifted past either end are
// dropped. The line's bits beyond cell n - 1 are zero and stay so (mask).
void or_shifted(const std::uint64_t* line, std::size_t words, long s, std::uint64_t* out) {
  const std::size_t shift = static_cast<std::size_t>(s < 0 ? -s : s);
  const std::size_t whole = shift / 64, bits = shift % 64;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t v = 0;
    if (s > 0) {
      if (w >= whole) {
        v = line[w - whole] << bits;
        if (bits && w >= whole + 1) v |= line[w - whole - 1] >> (64 - bits);
      }
    } else {
      if (w + whole < words) {
        v = line[w + whole] >> bits;
        if (bits && w + whole + 1 < words) v |= line[w + whole + 1] << (64 - bits);
      }
    }
    out[w] |= v;
  }
}

// The steps that widen by radius cells: each widening by s of a set already
// widened by c <= s - 1 cells leaves it widened by c + s.
std::vector<std::size_t> widening_steps(std::size_t radius) {
  std::vector<std::size_t> steps;
  for (std::size_t c = 0; c < radius;) {
    const std::size_t s = std::min(c + 1, radius - c);
    steps.push_back(s);
    c += s;
  }
  return steps;
}

// Widens the marks along x by radius cells, line by line.
void widen_along_lines(CellBits* cells, std::size_t radius, int thread_count) {
  if (radius == 0) return;
  const std::vector<std::size_t> steps = widening_steps(radius);
  const std::size_t words = cells->words_per_line;
  // The bits of the last word beyond cell n - 1.
  const std::size_t used = cells->n - 64 * (words - 1);
  const std::uint64_t last_mask = used == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
  const std::size_t runs = (cells->lines + kLinesPerRun - 1) / kLinesPerRun;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    std::vector<std::uint64_t> before(words);
    const std::size_t end = std::min(cells->lines, (run + 1) * kLinesPerRun);
    for (std::size_t line = run * kLinesPerRun; line < end; ++line) {
      std::uint64_t* row = &cells->words[line * words];
      for (const std::size_t s : steps) {
        std::copy_n(row, words, before.begin());
        or_shifted(before.data(), words, static_cast<long>(s), row);
        or_shifted(before.data(), words, -static_cast<long>(s), row);
        row[words - 1] &= last_mask;
      }
    }
    return true;
  });
}

// Widens the marks along y (axis 1) or z (axis 2) by radius cells: a line is
// OR-ed with the lines radius on along that axis.
void widen_across_lines(CellBits* cells, int axis, std::size_t radius, int thread_count) {
  if (radius == 0) return;
  const std::size_t n = cells->n, words = cells->words_per_line;
  const std::size_t stride = axis == 1 ? 1 : n;  // in lines
  const std::size_t runs = (cells->lines + kLinesPerRun - 1) / kLinesPerRun;
  for (const std::size_t s : widening_steps(radius)) {
    const std::vector<std::uint64_t> before = cells->words;
    for_each_run(thread_count, runs, 4, [&](std::size_t run) {
      const std::size_t end = std::min(cells->lines, (run + 1) * kLinesPerRun);
      for (std::size_t line = run * kLinesPerRun; line < end; ++line) {
        const std::size_t k = (line / stride) % n;  // the line's cell along axis
        std::uint64_t* row = &cells->words[line * words];
        if (k >= s) {
          const std::uint64_t* from = &before[(line - s * stride) * words];
          for (std::size_t w = 0; w < words; ++w) row[w] |= from[w];
        }
        if (k + s < n) {
          const std::uint64_t* from = &before[(line + s * stride) * words];
          for (std::size_t w = 0; w < words; ++w) row[w] |= from[w];
        }
      }
      return true;
    });
  }
}

}  // namespace

BandNodes nodes_near_primitives(const SpatialNodeGrid& grid, std::size_t node_count,
                                const WideTree& tree, double band, int thread_count) {
  const int axes = grid.axes;
  const std::size_t n = grid.cells_per_axis;
  std::size_t key_count = 1;
  for (int d = 0; d < axes; ++d) key_count *= n;
  const double last_cell = static_cast<double>(n - 1);
  CellBits cells;
  cells.n = n;
  cells.words_per_line = (n + 63) / 64;
  cells.lines = key_count / n;

  // The cells each primitive's box touches, by the cell function of the
  // nodes, which never decreases: a point of the box lies in a cell between
  // those of the box's corners. Runs of primitives mark at once, by atomic
  // OR, so the marks are the same whichever run comes first.
  {
    std::vector<std::atomic<std::uint64_t>> marks(cells.lines * cells.words_per_line);
    for (std::atomic<std::uint64_t>& word : marks) word.store(0, std::memory_order_relaxed);
    const std::size_t corners = static_cast<std::size_t>(tree.corners_per_primitive);
    const std::size_t primitives = corners > 0 ? tree.corners.size() / (3 * corners) : 0;
    const std::size_t runs = (primitives + kPrimitivesPerRun - 1) / kPrimitivesPerRun;
    for_each_run(thread_count, runs, 2, [&](std::size_t run) {
      const std::size_t end = std::min(primitives, (run + 1) * kPrimitivesPerRun);
      for (std::size_t p = run * kPrimitivesPerRun; p < end; ++p) {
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
            const std::size_t line = y + n * z;
            for (std::uint32_t x = from[0]; x <= to[0]; ++x) {
              marks[line * cells.words_per_line + x / 64].fetch_or(std::uint64_t{1} << (x % 64),
                                                                    std::memory_order_relaxed);
            }
          }
        }
      }
      return true;
    });
    cells.words.resize(marks.size());
    for (std::size_t w = 0; w < marks.size(); ++w) {
      cells.words[w] = marks[w].load(std::memory_order_relaxed);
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
    if (d == 0) {
      widen_along_lines(&cells, radius, thread_count);
    } else {
      widen_across_lines(&cells, d, radius, thread_count);
    }
  }

  // The marked cells' nodes, in key order.
  const std::size_t runs = (key_count + kKeysPerRun - 1) / kKeysPerRun;
  std::vector<std::vector<std::uint32_t>> run_nodes(runs);
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t end = std::min(key_count, (run + 1) * kKeysPerRun);
    for (std::size_t key = run * kKeysPerRun; key < end; ++key) {
      if (grid.cell_starts[key] == grid.cell_starts[key + 1]) continue;
      const std::uint32_t k = static_cast<std::uint32_t>(key);
      const std::size_t x = compact_bits(k, axes);
      const std::size_t y = compact_bits(k >> 1, axes);
      const std::size_t z = axes == 3 ? compact_bits(k >> 2, axes) : 0;
      if (!cells.marked(x, y + n * z)) continue;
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

int distances_within_band(const SpatialNodeGrid& grid, const WideTree& tree,
                          const DistanceTask& task, const InterfaceExtension* extension,
                          int thread_count) {
  const BandNodes band =
      nodes_near_primitives(grid, task.node_count, tree,
                            task.length_unit.search_bound(task.max_distance), thread_count);
  const int measured = distances_of_listed_nodes(tree, task, extension, band.nodes.data(),
                                                 band.nodes.size(), thread_count);
  if (measured == THARNWICK_SUCCESS) {
    write_clamp_beyond_band(tree, task, extension, band.bits.data(), thread_count);
  }
  return measured;
}

}  // namespace tharnwick
