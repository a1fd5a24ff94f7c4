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

}  // namespace tharnwick

#endif
