// Each node's elements (node_incidence.cpp): what a plan walks from a node
// whose sign changed to the elements it may have made crossed.
#ifndef THARNWICK_SRC_REINIT_NODE_INCIDENCE_H
#define THARNWICK_SRC_REINIT_NODE_INCIDENCE_H

#include "wide_tree.h"  // UninitializedAllocator

#include <cstddef>
#include <vector>

namespace tharnwick {

// The elements of node i are elements[starts[i]] to elements[starts[i + 1] -
// 1], once for each time i is one of their corners, in ascending order.
// Holds as many entries as the connectivity, and a start a node, 32 bits
// each. Both arrays are written in full on threads, not filled first.
struct NodeIncidence {
  std::vector<int, UninitializedAllocator<int>> starts;  // node_count + 1
  std::vector<int, UninitializedAllocator<int>> elements;
};

// The incidence of a validated mesh, on up to thread_count threads; the
// same arrays for every thread count.
NodeIncidence node_incidence(int thread_count, int node_count, int element_count,
                             const int* element_offsets, const int* element_connectivity);

}  // namespace tharnwick

#endif
