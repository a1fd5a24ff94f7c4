// Keeping the interface: the nodes of the elements the iso value crosses
// keep their level set, measured from the iso value, in place of their
// distance (crossed_values_kept.cpp), so that the result's contour at 0 is
// the caller's contour at the iso value.
#ifndef THARNWICK_SRC_REINIT_CROSSED_VALUES_KEPT_H
#define THARNWICK_SRC_REINIT_CROSSED_VALUES_KEPT_H

#include <cstddef>
#include <vector>

namespace tharnwick {

// The nodes of the crossed elements, ascending, and the value each keeps:
// phi - iso_value, which is +0.0 for a node at the iso value.
struct KeptValues {
  std::vector<int> nodes;
  std::vector<double> values;
};

// Read before the distances, since they may overwrite node_phi. Elements as
// the contour takes them (element_crosses: a corner at or above the iso
// value and one below); on up to thread_count threads.
KeptValues crossed_node_values(int node_count, int element_count, const int* element_offsets,
                               const int* element_connectivity, const double* node_phi,
                               double iso_value, int thread_count);

// Writes the kept values over the distances.
void restore_kept_values(const KeptValues& kept, double* distances);

}  // namespace tharnwick

#endif
