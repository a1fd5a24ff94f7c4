// Each node's elements as the plan built them before their final array was
// written in place: the elements with a corner in each block of nodes
// listed into an array of their own first, then each block's corners read
// again through it into a list a block, sorted by node into the incidence.
// Kept for bench_reinit, which times it beside today's
// (src/reinit/node_incidence.h) on the same mesh.
#ifndef THARNWICK_BENCH_PREVIOUS_NODE_INCIDENCE_NODE_INCIDENCE_H
#define THARNWICK_BENCH_PREVIOUS_NODE_INCIDENCE_NODE_INCIDENCE_H

#include "reinit/node_incidence.h"

namespace tharnwick {
namespace previous_node_incidence {

NodeIncidence node_incidence(int thread_count, int node_count, int element_count,
                             const int* element_offsets, const int* element_connectivity);

}  // namespace previous_node_incidence
}  // namespace tharnwick

#endif
