// What both distance stages share: the nodes a stage measures and the rule
// that turns a node's squared distance into its entry of out_distance.
#ifndef THARNWICK_SRC_REINIT_DISTANCE_TASK_H
#define THARNWICK_SRC_REINIT_DISTANCE_TASK_H

#include "reinit_call.h"
#include "unit_scaling.h"

#include <cmath>
#include <cstddef>

namespace tharnwick {

// The nodes whose distances a distance stage writes, and what turns a
// squared distance into an entry of out_distance.
struct DistanceTask {
  std::size_t node_count = 0;
  const double* node_coords = nullptr;  // in length_unit
  const double* node_phi = nullptr;     // the caller's: they give the signs
  double iso_value = 0.0;               // the caller's
  double max_distance = 0.0;            // the caller's
  // The unit of node_coords and of the level set; results are written in
  // the caller's unit, clamped to the caller's max_distance.
  LengthUnit length_unit;
  double* out_distance = nullptr;
  CallMessage message;  // explains a failed query
  // Told how many runs of nodes are done, on the caller's thread; null when
  // the caller has no progress callback.
  CallProgress* progress = nullptr;
  // The fast search asks for the arrays of the nodes ahead of it in its
  // order early; off only for the benchmark's side-by-side row.
  bool prefetch_nodes = true;
};

// The sign and clamp rule for one node: sqrt(squared_distance) with the sign
// of (phi - iso_value), ties positive; clamped to [-max_distance,
// max_distance] only when max_distance > 0, a NaN coming out as +max_distance.
inline double signed_clamped_distance(double squared_distance, double phi, double iso_value,
                                      double max_distance) {
  const double sign = (phi - iso_value >= 0.0) ? 1.0 : -1.0;
  double distance = std::sqrt(squared_distance) * sign;
  if (max_distance > 0.0) {
    // Written as "unless less than" so that a NaN lands on +max_distance.
    if (!(distance < max_distance)) distance = max_distance;
    if (!(distance > -max_distance)) distance = -max_distance;
  }
  return distance;
}

// How a node's squared distance, in the unit of the coordinates the stage
// sees, becomes its entry of out_distance.
struct ResultRule {
  double iso_value;
  double search_bound;  // the clamp in the stage's unit; 0 or less: none
  double max_distance;  // the caller's
  LengthUnit unit;

  explicit ResultRule(const DistanceTask& task)
      : iso_value(task.iso_value),
        search_bound(task.length_unit.search_bound(task.max_distance)),
        max_distance(task.max_distance),
        unit(task.length_unit) {}

  double result(double squared_distance, double phi) const {
    return unit.to_caller(
        signed_clamped_distance(squared_distance, phi, iso_value, search_bound), max_distance);
  }
};

}  // namespace tharnwick

#endif
