// The pipeline of one call, stage after stage, for the reference and the
// fast entry points, and the steps of it that the distributed call runs on
// each rank's part.
#ifndef THARNWICK_SRC_REINIT_PIPELINE_H
#define THARNWICK_SRC_REINIT_PIPELINE_H

#include "call_message.h"
#include "crossed_element_scan.h"
#include "distance_task.h"
#include "reinit_call.h"
#include "surface_primitives.h"
#include "unit_scaling.h"

#include <tharnwick/tharnwick.h>

#include <chrono>
#include <new>

namespace tharnwick {

struct InterfaceExtension;
struct WideTree;

// Seconds each stage of a call took, for benchmarks. A stage that did not
// run keeps 0.
// The fast pipeline's checks include its scan for crossed elements; its grid
// is only the scan again of a level set brought to unit size, and it has no
// primitives stage of its own (the contour gives them).
struct StageTimes {
  double checks = 0.0;
  double unit_size = 0.0;
  double grid = 0.0;
  double contour = 0.0;
  double primitives = 0.0;
  double tree = 0.0;
  double distances = 0.0;
};

// Where a stage's time goes: nowhere when times is null.
inline double* time_of(StageTimes* times, double StageTimes::*stage) {
  return times ? &(times->*stage) : nullptr;
}

// The reference pipeline: the five element types, checked on the caller's
// thread, the whole mesh copied into a VTK grid and contoured, and VTK's cell
// locator. The fast one: pyramids too, checks on threads, only the crossed
// elements contoured (read in place), and the wide tree.
enum class Pipeline { reference, fast };

// Runs the whole call: checks, unit size, grid, contour, then for the fast
// pipeline primitives, tree and tree queries, for the reference one the
// locator's queries. Returns the result code; every failure is explained in
// call.message. Never throws. times, when not null, receives each stage's
// time.
int run_pipeline(const ReinitCall& call, Pipeline pipeline, StageTimes* times = nullptr);

// Runs one stage, timed into *seconds when that is not null. Whatever the
// stage throws becomes code 5, explained as "out of memory while <doing>"
// (or "failure while <doing>"): a C host cannot unwind a C++ exception.
template <typename Stage>
int run_stage(const CallMessage& message, const char* doing, double* seconds, Stage&& stage) {
  const auto start = std::chrono::steady_clock::now();
  int code = THARNWICK_STAGE_FAILURE;
  try {
    code = stage();
  } catch (const std::bad_alloc&) {
    write_message(message, "out of memory while %s", doing);
  } catch (...) {
    write_message(message, "failure while %s", doing);
  }
  if (seconds) {
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return code;
}

// The fast pipeline's contour of the call's elements that the iso value
// crosses, as segments (2-D) or triangles (3-D) in the unit of unit, into
// *primitives, by march_crossed_elements: no VTK object is made. scanned,
// when not null, holds the crossed elements of the caller's level set (the
// checks' scan); they are found again when the level set was brought to
// unit size, or when scanned is null. The corners' edges are kept when the
// call extends fields. Returns 0, or 5 when a stage failed.
int contour_crossed_elements(const ReinitCall& call, const UnitSizedMesh& unit,
                             SurfacePrimitives* primitives,
                             const CrossedElements* scanned = nullptr,
                             StageTimes* times = nullptr);

// The fast pipeline's search over the primitives: builds the tree
// (releasing the primitives, which it holds in its own order) into *tree
// and, when the call asks for interface outputs, what fills them into
// *extension. Returns 0, or 5 explained.
int build_search(const ReinitCall& call, SurfacePrimitives primitives, WideTree* tree,
                 InterfaceExtension* extension, StageTimes* times = nullptr);
// Where the fast pipeline's stages end, as fractions of the call that the
// progress callback is told: the node loop takes the rest, up to 1. Rough
// shares of a call's time on large meshes, clamped or not.
struct FastProgress {
  double checked = 0.05;
  double contoured = 0.10;
  double tree_built = 0.15;
};
inline constexpr FastProgress kFastProgress{};

// The fast pipeline's distances of the call's nodes to the primitives:
// builds the tree (releasing the primitives, which it holds in its own
// order) and queries it on call.thread_count threads, filling the call's
// interface outputs too when it asks for them. No primitive at all is
// fine under a clamp: every node gets the clamp by its sign. Returns 0, 4
// or 5, explained.
int distances_to_primitives(const ReinitCall& call, const UnitSizedMesh& unit,
                            SurfacePrimitives primitives, StageTimes* times = nullptr);
// The same, the progress callback told tree_built once the tree is built,
// then the node loop's runs from there to 1; code 6 when it cancels.
int distances_to_primitives(const ReinitCall& call, const UnitSizedMesh& unit,
                            SurfacePrimitives primitives, double tree_built,
                            StageTimes* times = nullptr);

// The reference pipeline after the unit size (reference_pipeline.cpp): the
// whole mesh as VTK's grid, VTK's contour, and the cell locator's queries.
int run_reference_pipeline(const ReinitCall& call, const UnitSizedMesh& unit,
                           StageTimes* times);

// The task of the call's distance stage, in the unit of unit.
DistanceTask distance_task(const ReinitCall& call, const UnitSizedMesh& unit);

// The message of code 3: where the iso value lies against the call's phi
// values. Reads phi once; for the failure path only.
void explain_empty_level_set(const ReinitCall& call);

}  // namespace tharnwick

#endif
