// The reference pipeline after the unit size (pipeline.h): the whole mesh
// as VTK's grid, VTK's contour of it, and VTK's cell locator.
#include "pipeline.h"

#include "grid_assembly.h"
#include "level_set_extraction.h"
#include "locator_distances.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

namespace tharnwick {
namespace {

// The reference pipeline's grid of every element and VTK's contour of it,
// into *level_set: null when the contour is empty. Returns 0, or 5 when a
// stage failed.
int grid_and_contour(const ReinitCall& call, const UnitSizedMesh& unit,
                     vtkSmartPointer<vtkPolyData>* level_set, StageTimes* times) {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  const int code =
      run_stage(call.message, "building the grid", time_of(times, &StageTimes::grid), [&] {
        grid = build_unstructured_grid(call.node_count, unit.node_coords, call.element_count,
                                       call.element_types, call.element_offsets,
                                       call.element_connectivity, unit.contour_phi);
        return THARNWICK_SUCCESS;
      });
  if (code != THARNWICK_SUCCESS) return code;
  return run_stage(call.message, "contouring", time_of(times, &StageTimes::contour), [&] {
    *level_set = extract_zero_level_set(grid, unit.contour_iso_value);
    return THARNWICK_SUCCESS;
  });
}

}  // namespace

int run_reference_pipeline(const ReinitCall& call, const UnitSizedMesh& unit,
                           StageTimes* times) {
  vtkSmartPointer<vtkPolyData> level_set;
  const int code = grid_and_contour(call, unit, &level_set, times);
  if (code != THARNWICK_SUCCESS) return code;
  if (!level_set) {
    explain_empty_level_set(call);
    return THARNWICK_EMPTY_LEVEL_SET;
  }
  return run_stage(call.message, "computing distances", time_of(times, &StageTimes::distances),
                   [&] { return compute_signed_distances(level_set, distance_task(call, unit)); });
}


}  // namespace tharnwick
