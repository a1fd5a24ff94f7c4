// The reference path's distances (locator_distances.cpp): VTK's cell locator
// on the contour, one closest-point query per node in node order.
#ifndef THARNWICK_SRC_REINIT_LOCATOR_DISTANCES_H
#define THARNWICK_SRC_REINIT_LOCATOR_DISTANCES_H

#include "distance_task.h"

#include <vtkPolyData.h>

namespace tharnwick {

// Writes the signed, optionally clamped distance of every node to level_set
// into out_distance, in node order. Returns 0; 1 when an argument check fails
// (nothing created or written); 4 at the first failed query, with the entries
// before that node written and the rest untouched.
int compute_signed_distances(vtkPolyData* level_set, int node_count,
                             const double* node_coords, const double* node_phi,
                             double iso_value, double max_distance,
                             double* out_distance);

// The same for a task, as the pipeline runs it: a vtkStaticCellLocator on
// with_collapsed_primitives_as_lines of level_set and one FindClosestPoint per
// node, in node order on the caller's thread, results in the task's unit
// and clamp, a failed query explained in task.message.
int compute_signed_distances(vtkPolyData* level_set, const DistanceTask& task);

}  // namespace tharnwick

#endif
