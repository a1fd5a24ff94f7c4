#include "pipeline.h"

#include "input_checks.h"
#include "interface_extension.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

double* time_of(StageTimes* times, double StageTimes::*stage) {
  return times ? &(times->*stage) : nullptr;
}

DistanceTask distance_task(const ReinitCall& call, const UnitSizedMesh& unit) {
  DistanceTask task;
  task.node_count = static_cast<std::size_t>(call.node_count);
  task.node_coords = unit.node_coords;
  task.node_phi = call.node_phi;
  task.iso_value = call.iso_value;
  task.max_distance = call.max_distance;
  task.length_unit = unit.length_unit;
  task.out_distance = call.out_distance;
  task.message = call.message;
  return task;
}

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

// The reference pipeline after the unit size: the whole mesh as a grid, its
// contour and the locator's queries.
int reference_distances(const ReinitCall& call, const UnitSizedMesh& unit, StageTimes* times) {
  vtkSmartPointer<vtkPolyData> level_set;
  const int code = grid_and_contour(call, unit, &level_set, times);
  if (code != THARNWICK_SUCCESS) return code;
  if (!level_set) {
    explain_empty_level_set(call);
    return THARNWICK_EMPTY_LEVEL_SET;
  }
  return run_stage(call.message, "computing distances", time_of(times, &StageTimes::distances),
                   [&] { return distances_by_locator(level_set, distance_task(call, unit)); });
}

}  // namespace

int contour_crossed_elements(const ReinitCall& call, const UnitSizedMesh& unit,
                             SurfacePrimitives* primitives, bool* reaches_iso_value,
                             StageTimes* times, const CrossedElements* scanned,
                             bool with_corner_edges) {
  *reaches_iso_value = false;
  primitives->corners_per_primitive = call.dimension;
  // The checks' scan holds the caller's signs; a level set brought to unit
  // size is scanned again, since rounding at the bottom of the range may
  // bring a value onto the iso value.
  CrossedElements rescanned;
  const CrossedElements* crossed = scanned;
  if (!crossed || !unit.scaled_phi.empty()) {
    const int code = run_stage(call.message, "finding the crossed elements",
                               time_of(times, &StageTimes::grid), [&] {
                                 rescanned = find_crossed_elements(
                                     call.thread_count, call.node_count, call.element_count,
                                     call.element_offsets, call.element_connectivity,
                                     unit.contour_phi, unit.contour_iso_value);
                                 return THARNWICK_SUCCESS;
                               });
    if (code != THARNWICK_SUCCESS) return code;
    crossed = &rescanned;
  }
  const ContourMesh mesh =
      contour_mesh_of(call, unit.node_coords, unit.contour_phi, unit.contour_iso_value);
  return run_stage(call.message, "contouring", time_of(times, &StageTimes::contour), [&] {
    *primitives = march_crossed_elements(mesh, *crossed, with_corner_edges, call.thread_count,
                                         reaches_iso_value);
    return THARNWICK_SUCCESS;
  });
}

int distances_to_primitives(const ReinitCall& call, const UnitSizedMesh& unit,
                            SurfacePrimitives primitives, StageTimes* times, int own_rank) {
  WideTree tree;
  InterfaceExtension extension;
  const int code =
      run_stage(call.message, "building the search tree", time_of(times, &StageTimes::tree), [&] {
        tree = build_wide_tree(primitives, call.thread_count);
        std::vector<double>().swap(primitives.corners);
        if (call.outputs.any()) {
          extension = interface_extension(tree, call.outputs,
                                          static_cast<std::size_t>(call.node_count), primitives,
                                          own_rank);
        }
        return THARNWICK_SUCCESS;
      });
  if (code != THARNWICK_SUCCESS) return code;
  return run_stage(call.message, "computing distances", time_of(times, &StageTimes::distances),
                   [&] {
                     return distances_and_interface_points(
                         tree, distance_task(call, unit),
                         extension.wanted() ? &extension : nullptr, call.dimension,
                         call.thread_count);
                   });
}

void explain_empty_level_set(const ReinitCall& call) {
  if (!call.message.text || call.message.size == 0) return;
  double smallest = std::numeric_limits<double>::infinity();
  double largest = -smallest;
  for (std::size_t i = 0; i < static_cast<std::size_t>(call.node_count); ++i) {
    smallest = std::min(smallest, call.node_phi[i]);
    largest = std::max(largest, call.node_phi[i]);
  }
  const NumberText iso = number_text(call.iso_value);
  if (call.iso_value > largest) {
    write_message(call.message, "iso value %s is above every phi value (largest %s)", iso.text,
                  number_text(largest).text);
  } else if (call.iso_value <= smallest) {
    write_message(call.message, "iso value %s is at or below every phi value (smallest %s)",
                  iso.text, number_text(smallest).text);
  } else {
    // Nodes of no element, or a contour that meets elements only in
    // corners, where it has no piece.
    write_message(call.message, "the contour at iso value %s has no pieces (phi spans %s to %s)",
                  iso.text, number_text(smallest).text, number_text(largest).text);
  }
}

int run_pipeline(const ReinitCall& call, Pipeline pipeline, StageTimes* times) {
  const bool fast = pipeline == Pipeline::fast;
  // The fast pipeline's checks also find the magnitudes and the crossed
  // elements, in the same reading of the arrays.
  CallScan scan;
  int code = run_stage(call.message, "checking the input", time_of(times, &StageTimes::checks),
                       [&] {
                         return fast ? check_and_scan_call(call, ElementTypeSet::with_pyramid,
                                                           &scan)
                                     : check_call(call, ElementTypeSet::five_codes);
                       });
  if (code != THARNWICK_SUCCESS) return code;

  // A mesh or a level set of extreme magnitude is computed on a copy brought
  // to unit size; the results come back in the caller's unit. The signs are
  // taken from the caller's values.
  UnitSizedMesh unit;
  code = run_stage(call.message, "bringing the mesh to unit size",
                   time_of(times, &StageTimes::unit_size), [&] {
                     const std::size_t nodes = static_cast<std::size_t>(call.node_count);
                     bring_to_unit_size(
                         call.node_count, call.node_coords, call.node_phi, call.iso_value,
                         fast ? scan.coordinate_magnitude
                              : largest_magnitude(call.thread_count, 3 * nodes, call.node_coords,
                                                  0.0),
                         fast ? scan.level_magnitude
                              : largest_magnitude(call.thread_count, nodes, call.node_phi,
                                                  call.iso_value),
                         &unit);
                     return THARNWICK_SUCCESS;
                   });
  if (code != THARNWICK_SUCCESS) return code;
  if (!fast) return reference_distances(call, unit, times);

  SurfacePrimitives primitives;
  bool reaches_iso_value = false;
  code = contour_crossed_elements(call, unit, &primitives, &reaches_iso_value, times,
                                  &scan.crossed, call.outputs.field_count > 0);
  if (code != THARNWICK_SUCCESS) return code;
  scan.crossed = CrossedElements();  // released before the tree is built
  if (!reaches_iso_value) {
    explain_empty_level_set(call);
    return THARNWICK_EMPTY_LEVEL_SET;
  }
  return distances_to_primitives(call, unit, std::move(primitives), times);
}

}  // namespace tharnwick
