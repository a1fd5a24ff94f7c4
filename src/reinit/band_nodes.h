// The nodes a clamped step measures (band_nodes.cpp): those of the grid
// cells that can lie within the clamp of the interface.
#ifndef THARNWICK_SRC_REINIT_BAND_NODES_H
#define THARNWICK_SRC_REINIT_BAND_NODES_H

#include "distance_task.h"
#include "node_order.h"
#include "wide_tree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// The nodes in cells near the interface, in the grid's order, and the same
// nodes as bits (bit i % 64 of word i / 64).
struct BandNodes {
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint64_t> bits;
};

// Every node of the grid (node_count nodes, in the tree's unit) that lies
// within band of some primitive of the tree, and others near them: the cells
// that the primitives' bounding boxes touch, widened along each axis by
// enough cells to hold band and the rounding of the cells' positions. A
// node left out lies farther than band from every primitive along some
// axis.
BandNodes nodes_near_primitives(const SpatialNodeGrid& grid, std::size_t node_count,
                                const WideTree& tree, double band, int thread_count);

// Grids made for a clamped call's band hold at least this many nodes a cell
// on average: small cells make the band follow the interface closely.
constexpr std::size_t kNodesPerBandCell = 2;

struct InterfaceExtension;

// A clamped task's distances (distance_evaluation.h): the nodes of the
// grid's cells that can lie within the clamp searched, in the grid's order,
// every other node given the clamp by its sign. The results are those of
// distances_and_interface_points, bit for bit; its codes too.
int distances_within_band(const SpatialNodeGrid& grid, const WideTree& tree,
                          const DistanceTask& task, const InterfaceExtension* extension,
                          int thread_count);

}  // namespace tharnwick

#endif
