// The order the fast distance stage visits the nodes in (node_order.cpp).
#ifndef THARNWICK_SRC_REINIT_NODE_ORDER_H
#define THARNWICK_SRC_REINIT_NODE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// The nodes in an order that keeps neighbours in space together whatever
// their numbering: by cells of a coarse grid over their bounding box, the
// cells along a Morton curve, a cell's nodes in index order. The same order
// for every thread count.
std::vector<std::uint32_t> spatial_node_order(int dimension, std::size_t node_count,
                                              const double* node_coords, int thread_count);

// The grid of that order: 2^bits cells along each axis of the nodes'
// bounding box (the fewest cells that hold at least nodes_per_cell nodes
// each on average, at most 2^10 an axis), each cell's nodes a range of
// order. Node i lies in the cell whose coordinate along axis d is
// grid_cell(x_d, lower[d], scale[d], cells_per_axis - 1), and cell c's nodes
// are order[cell_starts[k]] to order[cell_starts[k + 1] - 1], k its Morton
// key (morton_key).
struct SpatialNodeGrid {
  int axes = 3;  // 2 in 2-D: z is not split
  std::uint32_t cells_per_axis = 1;
  double lower[3] = {0.0, 0.0, 0.0};
  double scale[3] = {0.0, 0.0, 0.0};  // cells per unit length; 0 for a flat axis
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> cell_starts;  // cells + 1
};

// The cell along one axis of a coordinate: (coordinate - lower) * scale
// rounded down and kept within [0, last_cell], never decreasing as the
// coordinate grows.
std::uint32_t grid_cell(double coordinate, double lower, double scale, double last_cell);

// The Morton key of a cell's coordinates along the grid's axes.
std::uint32_t morton_key(const std::uint32_t cell[3], int axes);

// spatial_node_order (nodes_per_cell 8) with its grid.
SpatialNodeGrid spatial_node_grid(int dimension, std::size_t node_count,
                                  const double* node_coords, int thread_count,
                                  std::size_t nodes_per_cell);

}  // namespace tharnwick

#endif
