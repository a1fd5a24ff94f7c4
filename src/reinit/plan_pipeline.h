// A plan (plan_pipeline.cpp, its C functions in reinit_plan.cpp): the fast pipeline for a caller that measures a
// new level set on the same mesh again and again. What depends on the mesh
// alone is checked and computed once; each step reads the level set, finds
// the crossed elements from the signs that changed, and with a clamp
// measures only the nodes that can lie within it.
#ifndef THARNWICK_SRC_REINIT_PLAN_PIPELINE_H
#define THARNWICK_SRC_REINIT_PLAN_PIPELINE_H

#include "crossed_element_scan.h"
#include "input_checks.h"
#include "node_incidence.h"
#include "node_order.h"
#include "pipeline.h"
#include "reinit_call.h"
#include "run_threads.h"
#include "surface_primitives.h"
#include "unit_scaling.h"
#include "wide_tree.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tharnwick {

// An allocator (through the global operator new, as every other) whose
// vectors grow without initialising their values: a plan's coordinate
// arrays are filled on several threads, each the first to touch its own
// part, with no zero fill on one thread before.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};

// A plan's coordinates (3 values a node), the caller's or at unit size.
using CoordinateArray = std::vector<double, UninitialisedAllocator<double>>;

// How a plan's making copies the coordinates: on a share of its threads
// beside the incidence, or (the benchmark's row of the making before) on one
// thread beside it, the node order's share as it was.
enum class CoordinateCopying { shared_threads, one_thread };

struct ReinitPlan {
  int dimension = 0;
  int node_count = 0;
  int element_count = 0;
  // The caller's, borrowed for the plan's life.
  const int* element_types = nullptr;
  const int* element_offsets = nullptr;
  const int* element_connectivity = nullptr;
  // The plan's own copy of the coordinates, and what follows from them:
  // their largest magnitude, the unit the stages see them in (scaled_coords
  // when that is not the caller's), and the grid of the node order.
  CoordinateArray node_coords;
  double coordinate_magnitude = 0.0;
  LengthUnit length_unit;
  CoordinateArray scaled_coords;
  SpatialNodeGrid grid;
  NodeIncidence incidence;
  // The contour's sign bits of the last step that found its crossed
  // elements, with exactly those elements; no sign bits before the first.
  CrossedElements crossed;
  // The search tree of the last step that built one: a step whose
  // primitives are those of its tree, bit for bit, searches it again (the
  // same tree a build would give).
  WideTree tree;
  // Each step's tree built along the curve of its primitives
  // (build_wide_tree_along_curve); false: as the stateless call builds it,
  // the benchmark's row of the step before that build.
  bool trees_along_curve = true;
  // Threads kept for the plan's calls, lent to their stages; grown to a
  // call's thread count less one, never shrunk.
  std::unique_ptr<RunThreads> threads;

  const double* unit_coords() const {
    return scaled_coords.empty() ? node_coords.data() : scaled_coords.data();
  }
};

// A new plan for the mesh of call (its dimension, counts, coordinates and
// element arrays; the level set's arguments are not read), checked as the
// fast function checks it, into *plan, on call.thread_count threads.
// Returns 0, or the code of the first check that fails (or 5 when a stage
// fails), explained in call.message, *plan then untouched. The same plan
// whichever the copying.
int make_plan(const ReinitCall& call, std::unique_ptr<ReinitPlan>* plan,
              StageTimes* times = nullptr,
              CoordinateCopying copying = CoordinateCopying::shared_threads);

// One step: the level set of call (node_phi, iso_value, max_distance,
// out_distance, the threads, the message and the interface outputs; its
// mesh arguments are the plan's) measured on the plan's mesh. The results,
// codes and messages of run_pipeline's fast call on the same arguments.
// Whatever the step answers, the plan stays usable.
int run_plan_step(ReinitPlan* plan, ReinitCall call, StageTimes* times = nullptr);

// New coordinates for the plan's nodes, checked and copied, with the node
// order again. On a failure (1, 5) the plan keeps its former coordinates.
// magnitude_at_least: a distributed plan's rank brings its coordinates to
// the unit of the whole mesh, whose largest magnitude may be larger.
int update_plan_coordinates(ReinitPlan* plan, const double* node_coords, int thread_count,
                            const CallMessage& message, double magnitude_at_least = 0.0);

// What a distributed plan (src/mpi/plan_mpi.cpp) takes of a plan for its
// rank's part.

// The plan's coordinates at the unit of a largest magnitude that is not
// their own (the whole mesh's, for a rank's part): brought to it again only
// where that unit differs. On a failure (5) the plan is as it was.
int set_plan_coordinate_magnitude(ReinitPlan* plan, double magnitude, int thread_count,
                                  const CallMessage& message);

// Grows the plan's kept threads to thread_count, the caller's one of them.
void keep_plan_threads(ReinitPlan* plan, int thread_count);

// Whether tree was built from exactly these primitives: the same corners
// and element keys, bit for bit, primitive for primitive (the tree's order
// is source's). Whatever else the primitives carry the tree does not read.
// On thread_count threads.
bool built_from(const WideTree& tree, const SurfacePrimitives& primitives, int thread_count);

// call with the plan's mesh arguments in place of its own.
ReinitCall plan_step_call(const ReinitPlan& plan, ReinitCall call);

// A step's stages after the level set's checks (*scan, which gives up its
// sign bits) up to the contour: the level set at the unit of level_magnitude
// (the checks' own, or the whole mesh's for a rank's part) into *unit, the
// crossed elements from the signs that changed, kept by the plan, and their
// primitives. call has the plan's mesh arguments. A part without
// primitives is not a failure here.
int contour_plan_level_set(ReinitPlan* plan, const ReinitCall& call, CallScan* scan,
                           double level_magnitude, UnitSizedMesh* unit,
                           SurfacePrimitives* primitives, StageTimes* times = nullptr);

}  // namespace tharnwick

#endif
