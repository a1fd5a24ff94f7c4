// A plan's crossed elements after a step (plan_crossed_elements.cpp): found
// from the change in the nodes' sign bits since the step before.
#ifndef THARNWICK_SRC_REINIT_PLAN_CROSSED_ELEMENTS_H
#define THARNWICK_SRC_REINIT_PLAN_CROSSED_ELEMENTS_H

#include "crossed_element_scan.h"
#include "node_incidence.h"

#include <cstdint>
#include <vector>

namespace tharnwick {

// The mesh as the update reads it: validated, with its incidence.
struct IncidentMesh {
  int node_count = 0;
  int element_count = 0;
  const int* element_offsets = nullptr;
  const int* element_connectivity = nullptr;
  const NodeIncidence* incidence = nullptr;
};

// The crossed elements for the sign bits node_signs (which it takes), the
// same list in the same order as crossed_elements_by_signs gives.
// previous holds the sign bits of an earlier step with exactly its crossed
// elements, or no sign bits at all. An element none of whose corners
// changed sign crosses now exactly when it crossed then: so the elements
// crossed then, less those around changed nodes that no longer cross, with
// those around them that now cross and did not, are all of them, whatever
// the level set did in between; the list before is read in order, and
// only the elements around changed nodes are tested. Where so
// many nodes changed that walking their elements would cost more than
// reading the whole connectivity, or without previous sign bits, every
// element is tested. On up to thread_count threads.
CrossedElements crossed_after_sign_change(int thread_count, const IncidentMesh& mesh,
                                          const CrossedElements& previous,
                                          std::vector<std::uint64_t> node_signs);

}  // namespace tharnwick

#endif
