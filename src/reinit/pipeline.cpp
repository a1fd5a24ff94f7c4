/*
 * Runs a call from its raw input to the finished distances as a chain of stages, in which the
 * first code other than THARNWICK_SUCCESS ends the call. run_pipeline checks the input and brings
 * the mesh to unit size, then either hands over to the reference pipeline or contours the crossed
 * elements, builds a search tree over the resulting primitives and computes the nodes' distances
 * from it. Large intermediates are moved on or emptied once the next stage has used them, so a
 * stage cannot go back to what an earlier one held. Progress is reported between the stages,
 * ending at 1.
 */
#include "pipeline.h"

#include "band_nodes.h"
#include "call_progress.h"
#include "distance_evaluation.h"
#include "input_checks.h"
#include "interface_extension.h"
#include "marching_cells.h"
#include "mass_keeping.h"
#include "wide_tree.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace tharnwick {

// For the fast pipeline, whose tree is finished at the fixed fraction kFastProgress.tree_built; a
// caller with other stages before the tree passes its own fraction to the longer overload.
int distances_to_primitives(const ReinitCall& call, const UnitSizedMesh& unit,
                            SurfacePrimitives primitives, StageTimes* times) {
  return distances_to_primitives(call, unit, std::move(primitives), kFastProgress.tree_built,
                                 times);
}

// Mixes two sources on purpose: the coordinates are those of the unit-sized mesh, while phi and
// the iso value are the caller's, so that scaling cannot change a node's sign. max_distance is
// passed on as the caller gave it, and length_unit goes along to relate the two units.
DistanceTask distance_task(const ReinitCall& call, const UnitSizedMesh& unit) {
  DistanceTask task;
  task.prefetch_nodes = call.prefetch_nodes;
  task.node_count = static_cast<std::size_t>(call.node_count);
  task.node_coords = unit.node_coords;
  task.node_phi = call.node_phi;
  task.iso_value = call.iso_value;
  task.max_distance = call.max_distance;
  task.length_unit = unit.length_unit;
  task.out_distance = call.out_distance;
  task.message = call.message;
  task.progress = call.progress;
  return task;
}

// Finds the elements to contour, or takes them from an earlier scan, and marches them into
// *primitives. scanned may be null, in which case the scan is made here. An empty result is not an
// error at this level: the caller has to test primitives->count().
int contour_crossed_elements(const ReinitCall& call, const UnitSizedMesh& unit,
                             SurfacePrimitives* primitives, const CrossedElements* scanned,
                             StageTimes* times) {
  primitives->corners_per_primitive = call.dimension;
  // The checks' scan holds the caller's signs; a level set brought to unit
  // size is scanned again, since rounding at the bottom of the range may
  // bring a value onto the iso value.
  CrossedElements rescanned;
  const CrossedElements* crossed = scanned;
  // A non-empty scaled_phi means that the level set was scaled, so a scan of the caller's values
  // no longer fits what is contoured.
  if (!crossed || !unit.scaled_phi.empty()) {
    const int code = run_stage(call.message, "finding the crossed elements",
                               time_of(times, &StageTimes::grid), [&] {
                                 // Scans the same contour_phi and iso value that the contour mesh
                                 // below is given, so both see the same signs.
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
  // Fields are extended from the corners' edges; which element and which
  // fields a node gets may hang on which of two primitives with the same
  // corners is chosen, and the element keys choose.
  const bool with_corner_edges = call.outputs.field_count > 0;
  // Distances alone do not depend on which of two coinciding primitives is chosen, so the keys are
  // left out when no output names an element or a rank and no field is extended.
  const bool with_element_keys = with_corner_edges || call.outputs.nearest_elements ||
                                 call.outputs.nearest_ranks;
  return run_stage(call.message, "contouring", time_of(times, &StageTimes::contour), [&] {
    *primitives =
        march_crossed_elements(mesh, *crossed, with_corner_edges, call.thread_count);
    if (with_element_keys) add_element_keys(mesh, call.thread_count, primitives);
    return THARNWICK_SUCCESS;
  });
}

// Takes the primitives by value, so that what is left of them is freed when the caller moves them
// in and the search is built. *extension is left as it was when the call asks for no interface
// output.
int build_search(const ReinitCall& call, SurfacePrimitives primitives, WideTree* tree,
                 InterfaceExtension* extension, StageTimes* times) {
  return run_stage(call.message, "building the search tree", time_of(times, &StageTimes::tree),
                   [&] {
                     *tree = build_wide_tree(primitives, call.thread_count);
                     // Swapping with an empty vector gives the memory back at once, which clear()
                     // would not. It has to follow the tree's construction, which reads the
                     // corners, and interface_extension below gets primitives without them.
                     std::vector<double>().swap(primitives.corners);
                     if (call.outputs.any()) {
                       *extension = interface_extension(
                           *tree, call.outputs, static_cast<std::size_t>(call.node_count),
                           primitives);
                     }
                     return THARNWICK_SUCCESS;
                   });
}

int distances_to_primitives(const ReinitCall& call, const UnitSizedMesh& unit,
                            SurfacePrimitives primitives, double tree_built, StageTimes* times) {
  WideTree tree;
  InterfaceExtension extension;
  // Moved in, so the primitives no longer take memory while the distances are computed; the tree
  // and the extension are what remains.
  int code = build_search(call, std::move(primitives), &tree, &extension, times);
  if (code != THARNWICK_SUCCESS) return code;
  code = progress_after(call.progress, call.message, tree_built, "after building the search tree");
  if (code != THARNWICK_SUCCESS) return code;
  // The distance stage takes the rest of the progress, from tree_built to 1, so the span is
  // entered before its first run can report.
  enter_progress_span(call.progress, tree_built, 1.0);
  return run_stage(call.message, "computing distances", time_of(times, &StageTimes::distances),
                   [&] {
                     const DistanceTask task = distance_task(call, unit);
                     const InterfaceExtension* wanted = extension.wanted() ? &extension : nullptr;
                     // A max_distance of 0 means no clamp. The negated test sends NaN here as
                     // well, to the search of all nodes.
                     if (!(call.max_distance > 0.0) || !call.clamp_by_band) {
                       return distances_and_interface_points(tree, task, wanted, call.dimension,
                                                             call.thread_count);
                     }
                     // Clamped: a grid of the nodes, and only the nodes of its
                     // cells that can lie within the clamp searched.
                     const SpatialNodeGrid grid =
                         spatial_node_grid(call.dimension, task.node_count, task.node_coords,
                                           call.thread_count, kNodesPerBandCell);
                     return distances_within_band(grid, tree, task, wanted, call.thread_count);
                   });
}

// Says why a contour came out empty. It reads every phi value again, which is worth doing only
// when there is a buffer to write to, hence the early return.
void explain_empty_level_set(const ReinitCall& call) {
  if (!call.message.text || call.message.size == 0) return;
  double smallest = std::numeric_limits<double>::infinity();
  double largest = -smallest;
  for (std::size_t i = 0; i < static_cast<std::size_t>(call.node_count); ++i) {
    smallest = std::min(smallest, call.node_phi[i]);
    largest = std::max(largest, call.node_phi[i]);
  }
  // Kept in a variable because all the messages use it; the other number_text results are
  // temporaries that live until their write_message call returns.
  const NumberText iso = number_text(call.iso_value);
  // The two tests differ at equality, since a value equal to the iso value does not count as below
  // it. With phi from 1 to 3, an iso value of 4 is above every value and 1 is at or below every
  // value, but 3 falls through to the last message.
  if (call.iso_value > largest) {
    write_message(call.message, "iso value %s is above every phi value (largest %s)", iso.text,
                  number_text(largest).text);
  } else if (call.iso_value <= smallest) {
    write_message(call.message, "iso value %s is at or below every phi value (smallest %s)",
                  iso.text, number_text(smallest).text);
  } else {
    // Nodes of no element, or a contour that meets elements only in
    // corners, where it has no primitive.
    write_message(call.message, "the contour at iso value %s has no pieces (phi spans %s to %s)",
                  iso.text, number_text(smallest).text, number_text(largest).text);
  }
}

// The order of the stages matters: the checks come before anything that relies on a valid mesh,
// and mass keeping encloses the distance stage. The reference pipeline shares only the checks and
// the scaling.
int run_pipeline(const ReinitCall& call, Pipeline pipeline, StageTimes* times) {
  const bool fast = pipeline == Pipeline::fast;
  int code = progress_after(call.progress, call.message, 0.0, "before the checks");
  if (code != THARNWICK_SUCCESS) return code;
  // The fast pipeline's checks also find the magnitudes and the crossed
  // elements, in the same reading of the arrays.
  CallScan scan;
  code = run_stage(call.message, "checking the input", time_of(times, &StageTimes::checks),
                       [&] {
                         // The two pipelines accept different element types: pyramids pass only in
                         // the fast one.
                         return fast ? check_and_scan_call(call, ElementTypeSet::with_pyramid,
                                                           &scan)
                                     : check_call(call, ElementTypeSet::five_codes);
                       });
  if (code != THARNWICK_SUCCESS) return code;
  code = progress_after(call.progress, call.message, kFastProgress.checked, "after the checks");
  if (code != THARNWICK_SUCCESS) return code;

  // A mesh or a level set of extreme magnitude is computed on a copy brought
  // to unit size; the results come back in the caller's unit. The signs are
  // taken from the caller's values.
  UnitSizedMesh unit;
  code = run_stage(call.message, "bringing the mesh to unit size",
                   time_of(times, &StageTimes::unit_size), [&] {
                     // Widened before the multiplication by 3: 800,000,000 nodes have
                     // 2,400,000,000 coordinates, more than a 32-bit int holds.
                     const std::size_t nodes = static_cast<std::size_t>(call.node_count);
                     // The reference pipeline's checks leave scan untouched, so its magnitudes are
                     // found here by a separate reading of the arrays.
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
  if (!fast) return run_reference_pipeline(call, unit, times);

  SurfacePrimitives primitives;
  code = contour_crossed_elements(call, unit, &primitives, &scan.crossed, times);
  if (code != THARNWICK_SUCCESS) return code;
  scan.crossed = CrossedElements();  // released before the tree is built
  // Tested before the tree is built, so the later stages can count on at least one primitive.
  if (primitives.count() == 0) {
    explain_empty_level_set(call);
    return THARNWICK_EMPTY_LEVEL_SET;
  }
  code = progress_after(call.progress, call.message, kFastProgress.contoured, "after the contour");
  if (code != THARNWICK_SUCCESS) return code;
  MassKeeping keeping;
  // keeping carries what is found here, before the distances are computed, to
  // keep_after_distances, so both calls must get the same object.
  code = keep_before_distances(call, unit, VolumeAgreement{}, &keeping);
  if (code != THARNWICK_SUCCESS) return code;
  code = distances_to_primitives(call, unit, std::move(primitives), times);
  if (code != THARNWICK_SUCCESS) return code;
  code = keep_after_distances(call, unit, VolumeAgreement{}, keeping);
  if (code != THARNWICK_SUCCESS) return code;
  // Reported only once mass keeping is done too. Its code is the call's result, although every
  // stage has finished by then.
  return progress_after(call.progress, call.message, 1.0, "after computing every distance");
}

}  // namespace tharnwick
