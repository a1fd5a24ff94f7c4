// The reference path's distances (locator_distances.h): VTK's static cell
// locator on the contour, its collapsed primitives as line and vertex cells.
#include "locator_distances.h"

#include "call_message.h"
#include "collapsed_primitives.h"

#include <tharnwick/tharnwick.h>

#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkStaticCellLocator.h>

#include <cstddef>

namespace tharnwick {
namespace {

inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

}  // namespace

int compute_signed_distances(vtkPolyData* level_set, const DistanceTask& task) {
  const ResultRule rule(task);
  // Collapsed primitives as VTK's line and vertex cells, which it measures.
  const vtkSmartPointer<vtkPolyData> measurable = with_collapsed_primitives_as_lines(level_set);
  vtkNew<vtkStaticCellLocator> locator;
  locator->SetDataSet(measurable);
  // VTK 9.1 pads every cell's bounds by an absolute 0.001 by default, which
  // on a small mesh puts every cell in every bin; later versions pad nothing,
  // and 0 gives that behaviour on both.
  locator->SetTolerance(0.0);
  locator->BuildLocator();

  vtkNew<vtkGenericCell> scratch_cell;
  for (std::size_t i = 0; i < task.node_count; ++i) {
    const double* xyz = task.node_coords + 3 * i;
    double query[3] = {xyz[0], xyz[1], xyz[2]};
    double closest[3] = {0.0, 0.0, 0.0};
    vtkIdType cell_id = -1;
    int sub_id = -1;
    double squared_distance = 0.0;
    locator->FindClosestPoint(query, closest, scratch_cell, cell_id, sub_id,
                              squared_distance);
    if (cell_id < 0) {
      write_message(task.message, "node %lld: the closest-point query found no cell",
                    as_number(i));
      return THARNWICK_GEOMETRY_FAILURE;
    }
    if (squared_distance < 0.0) {
      write_message(task.message,
                    "node %lld: the closest-point query gave a negative squared distance (%s)",
                    as_number(i), number_text(squared_distance).text);
      return THARNWICK_GEOMETRY_FAILURE;
    }
    task.out_distance[i] = rule.result(squared_distance, task.node_phi[i]);
  }
  return THARNWICK_SUCCESS;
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
  DistanceTask task;
  task.node_count = static_cast<std::size_t>(node_count);
  task.node_coords = node_coords;
  task.node_phi = node_phi;
  task.iso_value = iso_value;
  task.max_distance = max_distance;
  task.out_distance = out_distance;
  return compute_signed_distances(level_set, task);
}

}  // namespace tharnwick
