// A plan's pipeline: made once from the mesh, then step after step. The
// stages are the fast pipeline's own; the plan adds what it keeps between
// calls: the node order's grid, each node's elements, and the sign bits and
// crossed elements of the last step.
#include "plan_pipeline.h"

#include "band_nodes.h"
#include "beside_thread.h"
#include "call_progress.h"
#include "distance_evaluation.h"
#include "input_checks.h"
#include "interface_extension.h"
#include "mass_keeping.h"
#include "parallel_runs.h"
#include "plan_crossed_elements.h"
#include "wide_tree.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

// Values filled in a run of a coordinate copy: 4 MiB, a thousand pages.
constexpr std::size_t kValuesPerCopyRun = std::size_t{1} << 19;

// The length unit of coordinates of the given largest magnitude.
LengthUnit unit_of_magnitude(double magnitude) {
  UnitSizedMesh probe;
  bring_coordinates_to_unit_size(0, nullptr, magnitude, &probe);
  return probe.length_unit;
}

// count values of source into *copy, times 2^-exponent where exponent is
// not 0 (exact, the unit size's own scaling), on thread_count threads, each
// run of values first touched by the thread that fills it; a raised stop
// ends it after the runs under way.
void fill_coordinates(int thread_count, const double* source, std::size_t count, int exponent,
                      CoordinateArray* copy, const std::atomic<bool>* stop = nullptr) {
  copy->resize(count);
  double* const values = copy->data();
  const std::size_t runs = (count + kValuesPerCopyRun - 1) / kValuesPerCopyRun;
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    const std::size_t first = run * kValuesPerCopyRun;
    const std::size_t end = std::min(count, first + kValuesPerCopyRun);
    if (exponent == 0) {
      std::memcpy(values + first, source + first, (end - first) * sizeof(double));
    } else {
      for (std::size_t k = first; k < end; ++k) values[k] = std::ldexp(source[k], -exponent);
    }
    return true;
  });
}

// What a plan takes from its coordinates.
struct PlanCoordinates {
  CoordinateArray node_coords;
  LengthUnit length_unit;
  CoordinateArray scaled_coords;
};

// Copies the coordinates and brings them to unit size, on thread_count
// threads.
PlanCoordinates plan_coordinates(int node_count, const double* node_coords, double magnitude,
                                 int thread_count) {
  const std::size_t values = 3 * static_cast<std::size_t>(node_count);
  PlanCoordinates coordinates;
  fill_coordinates(thread_count, node_coords, values, 0, &coordinates.node_coords);
  coordinates.length_unit = unit_of_magnitude(magnitude);
  if (coordinates.length_unit.exponent != 0) {
    fill_coordinates(thread_count, node_coords, values, coordinates.length_unit.exponent,
                     &coordinates.scaled_coords);
  }
  return coordinates;
}

const double* unit_coords_of(const PlanCoordinates& coordinates) {
  return coordinates.scaled_coords.empty() ? coordinates.node_coords.data()
                                           : coordinates.scaled_coords.data();
}

void take_coordinates(ReinitPlan* plan, PlanCoordinates coordinates, double magnitude,
                      SpatialNodeGrid grid) {
  plan->node_coords = std::move(coordinates.node_coords);
  plan->coordinate_magnitude = magnitude;
  plan->length_unit = coordinates.length_unit;
  plan->scaled_coords = std::move(coordinates.scaled_coords);
  plan->grid = std::move(grid);
}

// Grows the plan's kept threads to the call's count, the caller's thread
// one of them; a thread that cannot be had leaves the call fewer.
void keep_threads_for(ReinitPlan* plan, int thread_count) {
  try {
    if (!plan->threads) plan->threads = std::make_unique<RunThreads>();
    add_run_threads(plan->threads.get(),
                    static_cast<std::size_t>(std::max(thread_count, 1) - 1));
  } catch (const std::bad_alloc&) {
  }
}

// A plan's copy of the coordinates, made on threads beside its incidence
// and node order, which do not read it: in runs, so that a failed stage
// stops it soon; a failure is kept for the caller.
struct CoordinatesCopy {
  const double* source = nullptr;
  std::size_t count = 0;
  int thread_count = 1;
  CoordinateArray copy;
  std::atomic<bool> stop{false};
  double seconds = 0.0;
  std::exception_ptr failure;
};

void copy_coordinates(void* context) {
  CoordinatesCopy& copying = *static_cast<CoordinatesCopy*>(context);
  const auto start = std::chrono::steady_clock::now();
  try {
    fill_coordinates(copying.thread_count, copying.source, copying.count, 0, &copying.copy,
                     &copying.stop);
  } catch (...) {
    copying.failure = std::current_exception();
  }
  copying.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A plan's unit and node order, made beside its incidence from the
// caller's coordinates (the same bits as the copy's) on thread_count
// threads (the scaled copy on scaling_threads); a failure is kept for the
// caller.
struct OrderBeside {
  const ReinitCall* call = nullptr;
  double magnitude = 0.0;
  int thread_count = 1;
  int scaling_threads = 1;
  LengthUnit length_unit;
  CoordinateArray scaled_coords;
  SpatialNodeGrid grid;
  double seconds = 0.0;
  std::exception_ptr failure;
};

void order_nodes(void* context) {
  OrderBeside& ordering = *static_cast<OrderBeside*>(context);
  const ReinitCall& call = *ordering.call;
  const auto start = std::chrono::steady_clock::now();
  try {
    ordering.length_unit = unit_of_magnitude(ordering.magnitude);
    if (ordering.length_unit.exponent != 0) {
      fill_coordinates(ordering.scaling_threads, call.node_coords,
                       3 * static_cast<std::size_t>(call.node_count),
                       ordering.length_unit.exponent, &ordering.scaled_coords);
    }
    ordering.grid = spatial_node_grid(
        call.dimension, static_cast<std::size_t>(call.node_count),
        ordering.scaled_coords.empty() ? call.node_coords : ordering.scaled_coords.data(),
        ordering.thread_count, kNodesPerBandCell);
  } catch (...) {
    ordering.failure = std::current_exception();
  }
  ordering.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How a plan's making shares its threads: the copy's and the node order's
// beside the incidence's. With 2 threads the copy beside the incidence, then
// the order on the incidence's thread; with one, every stage after the one
// before (copy 0: on the caller's thread after the rest; order 0: on the
// incidence's threads after it).
struct CreationThreads {
  int copy = 0;
  int order = 0;
  int incidence = 1;
};

// From 3 threads, each stage's share by its work: 3 units a node for the
// copy, 5 a node for the node order, 1 an incidence entry (at 10^6 nodes
// the order's cost a node is about 1.8 entries' on one thread, at 10^7 3.8,
// and it gains little beyond 6 threads); the copy at most one thread for
// each 80 MB it writes (about 40 ms of page faults on fresh memory at 2 us
// a 4 KiB page), and at least one thread each.
// CoordinateCopying::one_thread: the copy on one thread and the order's
// share as it was, 5 units a node against 3 an entry.
CreationThreads creation_threads(int thread_count, int node_count, int entries,
                                 CoordinateCopying copying) {
  CreationThreads threads;
  if (thread_count < 3) {
    threads.copy = thread_count > 1 ? 1 : 0;
    threads.incidence = std::max(thread_count - threads.copy, 1);
    return threads;
  }
  constexpr double kCopyBytesPerThread = 80e6;
  const double nodes = node_count;
  double order = 5.0 * nodes, incidence = 3.0 * entries;
  threads.copy = 1;
  if (copying == CoordinateCopying::shared_threads) {
    order = 5.0 * nodes;
    incidence = 1.0 * entries;
    const double bytes = 3.0 * sizeof(double) * nodes, copy = 3.0 * nodes;
    const int by_bytes = static_cast<int>(std::lround(bytes / kCopyBytesPerThread));
    const int by_work =
        static_cast<int>(std::lround(thread_count * copy / (copy + order + incidence)));
    threads.copy = std::min(std::max(std::min(by_bytes, by_work), 1), thread_count - 2);
  }
  const int rest = thread_count - threads.copy;
  const double work = order + incidence;
  const int share = work > 0.0 ? static_cast<int>(std::lround(rest * order / work)) : 1;
  threads.order = std::min(std::max(share, 1), rest - 1);
  threads.incidence = thread_count - threads.copy - threads.order;
  return threads;
}

}  // namespace

bool built_from(const WideTree& tree, const SurfacePrimitives& primitives, int thread_count) {
  const std::size_t count = primitives.count();
  if (tree.leaves.empty() || tree.corners_per_primitive != primitives.corners_per_primitive ||
      tree.source.size() != count || tree.corners.size() != primitives.corners.size() ||
      tree.element_keys.size() != primitives.element_keys.size()) {
    return false;
  }
  const std::size_t values = primitives.values_per_primitive();
  const bool keys = !primitives.element_keys.empty();
  constexpr std::size_t kPrimitivesPerRun = 8192;
  const std::size_t runs = (count + kPrimitivesPerRun - 1) / kPrimitivesPerRun;
  std::atomic<bool> same{true};
  for_each_run(thread_count, runs, 2, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kPrimitivesPerRun);
    for (std::size_t j = run * kPrimitivesPerRun; j < end; ++j) {
      const std::size_t i = tree.source[j];
      if (i >= count ||
          std::memcmp(&tree.corners[j * values], &primitives.corners[i * values],
                      values * sizeof(double)) != 0 ||
          (keys && std::memcmp(&tree.element_keys[3 * j], &primitives.element_keys[3 * i],
                               3 * sizeof(double)) != 0)) {
        same.store(false, std::memory_order_relaxed);
        return false;
      }
    }
    return true;
  });
  return same.load(std::memory_order_relaxed);
}

void keep_plan_threads(ReinitPlan* plan, int thread_count) {
  keep_threads_for(plan, thread_count);
}

ReinitCall plan_step_call(const ReinitPlan& plan, ReinitCall call) {
  call.dimension = plan.dimension;
  call.node_count = plan.node_count;
  call.node_coords = plan.node_coords.data();
  call.element_count = plan.element_count;
  call.element_types = plan.element_types;
  call.element_offsets = plan.element_offsets;
  call.element_connectivity = plan.element_connectivity;
  return call;
}

int make_plan(const ReinitCall& call, std::unique_ptr<ReinitPlan>* plan, StageTimes* times,
              CoordinateCopying copy_mode) {
  // The plan's threads, started first and lent to every stage of its making.
  const int thread_count = std::max(call.thread_count, 1);
  std::unique_ptr<RunThreads> threads = start_call_threads(thread_count);
  const LentRunThreads lent(threads.get());
  CallScan scan;
  int code = run_stage(call.message, "checking the input", time_of(times, &StageTimes::checks),
                       [&] {
                         return check_and_scan_part(call, CheckedPart::mesh,
                                                    ElementTypeSet::with_pyramid, &scan);
                       });
  if (code != THARNWICK_SUCCESS) return code;
  // Beside the incidence, which reads neither: the copy of the coordinates
  // and the node order, each on threads of its own (creation_threads).
  const CreationThreads shares = creation_threads(
      thread_count, call.node_count, call.element_offsets[call.element_count], copy_mode);
  CoordinatesCopy copying;
  copying.source = call.node_coords;
  copying.count = 3 * static_cast<std::size_t>(call.node_count);
  copying.thread_count = std::max(shares.copy, 1);
  OrderBeside ordering;
  ordering.call = &call;
  ordering.magnitude = scan.coordinate_magnitude;
  ordering.thread_count = shares.order;
  ordering.scaling_threads =
      copy_mode == CoordinateCopying::one_thread ? 1 : std::max(shares.order, 1);
  const int incidence_threads = shares.incidence;
  BesideThread copy_beside, order_beside;
  if (shares.copy > 0) start_beside(&copy_beside, &copy_coordinates, &copying);
  if (ordering.thread_count > 0) start_beside(&order_beside, &order_nodes, &ordering);
  // Whatever stage fails, the copy stops before it is joined.
  struct StopCopy {
    CoordinatesCopy& copying;
    ~StopCopy() { copying.stop = true; }
  } stop_copy{copying};
  std::unique_ptr<ReinitPlan> made;
  code = run_stage(call.message, "copying the coordinates", nullptr, [&] {
    made = std::make_unique<ReinitPlan>();
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  made->threads = std::move(threads);
  made->dimension = call.dimension;
  made->node_count = call.node_count;
  made->element_count = call.element_count;
  made->element_types = call.element_types;
  made->element_offsets = call.element_offsets;
  made->element_connectivity = call.element_connectivity;
  code = run_stage(call.message, "listing the elements of each node",
                   time_of(times, &StageTimes::grid), [&] {
                     made->incidence = node_incidence(incidence_threads, call.node_count,
                                                      call.element_count, call.element_offsets,
                                                      call.element_connectivity);
                     return THARNWICK_SUCCESS;
                   });
  if (code != THARNWICK_SUCCESS) return code;
  if (ordering.thread_count > 0) {
    finish_beside(&order_beside);
  } else {
    ordering.thread_count = incidence_threads;
    ordering.scaling_threads =
        copy_mode == CoordinateCopying::one_thread ? 1 : incidence_threads;
    order_nodes(&ordering);
  }
  if (times) times->primitives = ordering.seconds;
  code = run_stage(call.message, "ordering the nodes", nullptr, [&] {
    if (ordering.failure) std::rethrow_exception(ordering.failure);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  if (shares.copy > 0) {
    finish_beside(&copy_beside);
  } else {
    copy_coordinates(&copying);
  }
  if (times) times->unit_size = copying.seconds;
  PlanCoordinates coordinates;
  code = run_stage(call.message, "copying the coordinates", nullptr, [&] {
    if (copying.failure) std::rethrow_exception(copying.failure);
    coordinates.node_coords = std::move(copying.copy);
    coordinates.length_unit = ordering.length_unit;
    coordinates.scaled_coords = std::move(ordering.scaled_coords);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  SpatialNodeGrid& grid = ordering.grid;
  take_coordinates(made.get(), std::move(coordinates), scan.coordinate_magnitude,
                   std::move(grid));
  *plan = std::move(made);
  return THARNWICK_SUCCESS;
}

int update_plan_coordinates(ReinitPlan* plan, const double* node_coords, int thread_count,
                            const CallMessage& message, double magnitude_at_least) {
  ReinitCall call;
  call.dimension = plan->dimension;
  call.node_count = plan->node_count;
  call.node_coords = node_coords;
  call.thread_count = thread_count;
  call.message = message;
  keep_threads_for(plan, thread_count);
  const LentRunThreads lent(plan->threads.get());
  CallScan scan;
  int code = run_stage(message, "checking the input", nullptr, [&] {
    return check_and_scan_part(call, CheckedPart::coordinates, ElementTypeSet::with_pyramid,
                               &scan);
  });
  if (code != THARNWICK_SUCCESS) return code;
  const double magnitude = std::max(scan.coordinate_magnitude, magnitude_at_least);
  PlanCoordinates coordinates;
  code = run_stage(message, "copying the coordinates", nullptr, [&] {
    coordinates = plan_coordinates(plan->node_count, node_coords, magnitude, thread_count);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  SpatialNodeGrid grid;
  code = run_stage(message, "ordering the nodes", nullptr, [&] {
    grid = spatial_node_grid(plan->dimension, static_cast<std::size_t>(plan->node_count),
                             unit_coords_of(coordinates), thread_count, kNodesPerBandCell);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  // The signs and crossed elements do not depend on the coordinates.
  take_coordinates(plan, std::move(coordinates), magnitude, std::move(grid));
  return THARNWICK_SUCCESS;
}

int set_plan_coordinate_magnitude(ReinitPlan* plan, double magnitude, int thread_count,
                                  const CallMessage& message) {
  UnitSizedMesh probe;
  bring_coordinates_to_unit_size(0, nullptr, magnitude, &probe);
  if (probe.length_unit.exponent == plan->length_unit.exponent) {
    plan->coordinate_magnitude = magnitude;
    return THARNWICK_SUCCESS;
  }
  // The copy kept is the caller's coordinates: checked already, read again
  // at the other unit.
  keep_threads_for(plan, thread_count);
  const LentRunThreads lent(plan->threads.get());
  PlanCoordinates coordinates;
  SpatialNodeGrid grid;
  const int code = run_stage(message, "bringing the mesh to unit size", nullptr, [&] {
    coordinates =
        plan_coordinates(plan->node_count, plan->node_coords.data(), magnitude, thread_count);
    grid = spatial_node_grid(plan->dimension, static_cast<std::size_t>(plan->node_count),
                             unit_coords_of(coordinates), thread_count, kNodesPerBandCell);
    return THARNWICK_SUCCESS;
  });
  if (code != THARNWICK_SUCCESS) return code;
  take_coordinates(plan, std::move(coordinates), magnitude, std::move(grid));
  return THARNWICK_SUCCESS;
}

int contour_plan_level_set(ReinitPlan* plan, const ReinitCall& call, CallScan* scan,
                           double level_magnitude, UnitSizedMesh* unit,
                           SurfacePrimitives* primitives, StageTimes* times) {
  // The coordinates are at unit size already; a level set of extreme
  // magnitude is scaled as the fast call scales it, and its signs taken
  // again from the scaled values, which the contour reads.
  std::vector<std::uint64_t> contour_signs;
  int code = run_stage(call.message, "bringing the mesh to unit size",
                       time_of(times, &StageTimes::unit_size), [&] {
                         unit->length_unit = plan->length_unit;
                         unit->node_coords = plan->unit_coords();
                         bring_level_set_to_unit_size(call.node_count, call.node_phi,
                                                      call.iso_value, level_magnitude, unit);
                         contour_signs = unit->scaled_phi.empty()
                                             ? std::move(scan->crossed.node_signs)
                                             : find_node_signs(call.thread_count, call.node_count,
                                                               unit->contour_phi,
                                                               unit->contour_iso_value);
                         return THARNWICK_SUCCESS;
                       });
  if (code != THARNWICK_SUCCESS) return code;

  // Kept by the plan at once: the pair of sign bits and crossed elements
  // holds whatever the later stages answer.
  code = run_stage(call.message, "finding the crossed elements",
                   time_of(times, &StageTimes::grid), [&] {
                     IncidentMesh mesh;
                     mesh.node_count = plan->node_count;
                     mesh.element_count = plan->element_count;
                     mesh.element_offsets = plan->element_offsets;
                     mesh.element_connectivity = plan->element_connectivity;
                     mesh.incidence = &plan->incidence;
                     plan->crossed = crossed_after_sign_change(call.thread_count, mesh,
                                                               plan->crossed,
                                                               std::move(contour_signs));
                     return THARNWICK_SUCCESS;
                   });
  if (code != THARNWICK_SUCCESS) return code;

  return contour_crossed_elements(call, *unit, primitives, &plan->crossed, times);
}

int run_plan_step(ReinitPlan* plan, ReinitCall call, StageTimes* times) {
  call = plan_step_call(*plan, call);
  const std::size_t nodes = static_cast<std::size_t>(call.node_count);
  keep_threads_for(plan, call.thread_count);
  const LentRunThreads lent(plan->threads.get());

  // The progress callback is told the fast call's fractions at the same
  // stages, and may cancel at each of them (code 6) as it may the fast call.
  int code = progress_after(call.progress, call.message, 0.0, "before the checks");
  if (code != THARNWICK_SUCCESS) return code;
  // The level set's checks, its magnitude and sign bits in one reading.
  CallScan scan;
  code = run_stage(call.message, "checking the input", time_of(times, &StageTimes::checks),
                       [&] {
                         return check_and_scan_part(call, CheckedPart::level_set,
                                                    ElementTypeSet::with_pyramid, &scan);
                       });
  if (code != THARNWICK_SUCCESS) return code;
  code = progress_after(call.progress, call.message, kFastProgress.checked, "after the checks");
  if (code != THARNWICK_SUCCESS) return code;

  UnitSizedMesh unit;
  SurfacePrimitives primitives;
  code = contour_plan_level_set(plan, call, &scan, scan.level_magnitude, &unit, &primitives,
                                times);
  if (code != THARNWICK_SUCCESS) return code;
  if (primitives.count() == 0) {
    explain_empty_level_set(call);
    return THARNWICK_EMPTY_LEVEL_SET;
  }
  code = progress_after(call.progress, call.message, kFastProgress.contoured, "after the contour");
  if (code != THARNWICK_SUCCESS) return code;
  // The options that keep the interface or the volume, as the fast call
  // applies them around its distances.
  MassKeeping keeping;
  code = keep_before_distances(call, unit, VolumeAgreement{}, &keeping);
  if (code != THARNWICK_SUCCESS) return code;
  // The tree kept from the step before when this step's primitives are its
  // own, else a new one, kept for the next step.
  InterfaceExtension extension;
  bool kept = false;
  code = run_stage(call.message, "building the search tree", time_of(times, &StageTimes::tree),
                   [&] {
                     kept = built_from(plan->tree, primitives, call.thread_count);
                     if (kept && call.outputs.any()) {
                       extension = interface_extension(plan->tree, call.outputs, nodes,
                                                       primitives);
                     }
                     return THARNWICK_SUCCESS;
                   });
  if (code != THARNWICK_SUCCESS) return code;
  if (!kept) {
    // Kept once built: a failed build leaves the tree before, which is
    // still the tree of its own primitives. The tree along the curve costs
    // a half to a third of the stateless call's to build, for about its
    // searches and the same results (wide_tree.h).
    WideTree built;
    if (plan->trees_along_curve) {
      code = run_stage(call.message, "building the search tree",
                       time_of(times, &StageTimes::tree), [&] {
                         built = build_wide_tree_along_curve(primitives, call.thread_count);
                         if (call.outputs.any()) {
                           extension = interface_extension(built, call.outputs, nodes, primitives);
                         }
                         return THARNWICK_SUCCESS;
                       });
    } else {
      code = build_search(call, std::move(primitives), &built, &extension, times);
    }
    if (code != THARNWICK_SUCCESS) return code;
    plan->tree = std::move(built);
  }
  const WideTree& tree = plan->tree;
  code = progress_after(call.progress, call.message, kFastProgress.tree_built,
                        "after building the search tree");
  if (code != THARNWICK_SUCCESS) return code;
  enter_progress_span(call.progress, kFastProgress.tree_built, 1.0);

  code = run_stage(call.message, "computing distances", time_of(times, &StageTimes::distances),
                   [&] {
                     const DistanceTask task = distance_task(call, unit);
                     const InterfaceExtension* wanted =
                         extension.wanted() ? &extension : nullptr;
                     if (!(call.max_distance > 0.0)) {
                       return distances_of_listed_nodes(tree, task, wanted,
                                                        plan->grid.order.data(), nodes,
                                                        call.thread_count);
                     }
                     // Clamped: only the nodes that can lie within the clamp
                     // are searched, every other one gets the clamp by its sign.
                     return distances_within_band(plan->grid, tree, task, wanted,
                                                  call.thread_count);
                   });
  if (code != THARNWICK_SUCCESS) return code;
  code = keep_after_distances(call, unit, VolumeAgreement{}, keeping);
  if (code != THARNWICK_SUCCESS) return code;
  return progress_after(call.progress, call.message, 1.0, "after computing every distance");
}

}  // namespace tharnwick
