// The fast path's distances (distance_evaluation.cpp): the wide tree
// searched for every node, on threads.
#ifndef THARNWICK_SRC_REINIT_DISTANCE_EVALUATION_H
#define THARNWICK_SRC_REINIT_DISTANCE_EVALUATION_H

#include "distance_task.h"
#include "wide_tree.h"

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

}  // namespace tharnwick

#endif
