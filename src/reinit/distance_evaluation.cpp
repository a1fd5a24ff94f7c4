// Distance evaluation: one closest-point query per node, then sign and clamp.
#include "reinit_stages.h"

#include <tharnwick/tharnwick.h>

#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkStaticCellLocator.h>

#include <cmath>
#include <cstddef>

namespace tharnwick {

double signed_clamped_distance(double squared_distance, double phi,
                               double iso_value, double max_distance) {
  const double sign = (phi - iso_value >= 0.0) ? 1.0 : -1.0;
  double distance = std::sqrt(squared_distance) * sign;
  if (max_distance > 0.0) {
    // Written as "unless less than" so that a NaN lands on +max_distance.
    if (!(distance < max_distance)) distance = max_distance;
    if (!(distance > -max_distance)) distance = -max_distance;
  }
  return distance;
}

int compute_signed_distances(vtkPolyData* level_set, int node_count,
                             const double* node_coords, const double* node_phi,
                             double iso_value, double max_distance,
                             double* out_distance) {
  if (!level_set) return THARNWICK_INVALID_INPUT;
  if (level_set->GetNumberOfPoints() == 0) return THARNWICK_INVALID_INPUT;
  if (level_set->GetNumberOfCells() == 0) return THARNWICK_INVALID_INPUT;
  if (node_count <= 0) return THARNWICK_INVALID_INPUT;
  if (!node_coords || !node_phi || !out_distance) return THARNWICK_INVALID_INPUT;

  vtkNew<vtkStaticCellLocator> locator;
  locator->SetDataSet(level_set);
  // VTK 9.1 pads every cell's bounds by an absolute 0.001 by default, which
  // on a small mesh puts every cell in every bin; later versions pad nothing,
  // and 0 gives that behaviour on both.
  locator->SetTolerance(0.0);
  locator->BuildLocator();

  vtkNew<vtkGenericCell> scratch_cell;
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  for (std::size_t i = 0; i < nodes; ++i) {
    double query[3] = {node_coords[3 * i], node_coords[3 * i + 1],
                       node_coords[3 * i + 2]};
    double closest[3] = {0.0, 0.0, 0.0};
    vtkIdType cell_id = -1;
    int sub_id = -1;
    double squared_distance = 0.0;
    locator->FindClosestPoint(query, closest, scratch_cell, cell_id, sub_id,
                              squared_distance);
    if (cell_id < 0) return THARNWICK_GEOMETRY_FAILURE;
    if (squared_distance < 0.0) return THARNWICK_GEOMETRY_FAILURE;
    out_distance[i] = signed_clamped_distance(squared_distance, node_phi[i],
                                              iso_value, max_distance);
  }
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick
