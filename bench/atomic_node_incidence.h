// The plan's first build of each node's elements, kept for bench_reinit's
// side-by-side row: two passes over the connectivity on threads, counts and
// places claimed by atomic increments (the order within a node's list then
// varies). node_incidence.cpp's build without atomic operations replaced it.
#ifndef THARNWICK_BENCH_ATOMIC_NODE_INCIDENCE_H
#define THARNWICK_BENCH_ATOMIC_NODE_INCIDENCE_H

#include "reinit/node_incidence.h"

namespace tharnwick {

NodeIncidence atomic_node_incidence(int thread_count, int node_count, int element_count,
                                    const int* element_offsets, const int* element_connectivity);

}  // namespace tharnwick

#endif
