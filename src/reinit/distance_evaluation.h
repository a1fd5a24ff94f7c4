// The fast path's distances (distance_evaluation.cpp): the wide tree
// searched for every node, on threads.
#ifndef THARNWICK_SRC_REINIT_DISTANCE_EVALUATION_H
#define THARNWICK_SRC_REINIT_DISTANCE_EVALUATION_H

#include "distance_task.h"
#include "wide_tree.h"

#include <cstddef>
#include <cstdint>

namespace tharnwick {

struct InterfaceExtension;

// Every node's distance to the tree's primitives: each node's search bounded
// by its predecessor's distance and by the clamp, the nodes taken in
// spatial_node_order and split over threads in fixed runs of it, so the
// results are the same for every thread count and every numbering. With an
// extension (not null), its outputs too, from the nearest primitive each
// search finds. An empty tree serves a clamped task (every node gets the
// clamp by its sign); unclamped it is code 4, as is a node whose search
// fails; any entries may then have been written. With task.progress, the
// caller's thread tells it the runs done, and a cancel stops every thread
// after its run: code 6, explained, any entries written.
int distances_and_interface_points(const WideTree& tree, const DistanceTask& task,
                                   const InterfaceExtension* extension, int dimension,
                                   int thread_count);

// The same for the nodes listed (each at most once), in the order listed:
// distances_and_interface_points is this with every node in
// spatial_node_order. Entries of the other nodes are not touched.
int distances_of_listed_nodes(const WideTree& tree, const DistanceTask& task,
                              const InterfaceExtension* extension, const std::uint32_t* nodes,
                              std::size_t count, int thread_count);

// For a clamped task: every node whose bit is not set in band_nodes (bit i
// % 64 of word i / 64) gets what its search would find if no primitive lay
// within the clamp, +-max_distance by its sign, and no closest point (with
// an extension, the outputs of a node beyond the clamp). Only for nodes
// that are known to lie at the clamp or beyond it.
void write_clamp_beyond_band(const WideTree& tree, const DistanceTask& task,
                             const InterfaceExtension* extension,
                             const std::uint64_t* band_nodes, int thread_count);

}  // namespace tharnwick

#endif
