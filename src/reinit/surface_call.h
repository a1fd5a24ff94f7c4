// One call of tharnwick_distance_to_surface as its stages see it: the
// arguments and the options, read once at the entry point.
#ifndef THARNWICK_SRC_REINIT_SURFACE_CALL_H
#define THARNWICK_SRC_REINIT_SURFACE_CALL_H

#include "reinit_call.h"

namespace tharnwick {

enum class SurfaceSign { none = 0, pseudonormal = 1, winding_number = 2 };

// The optional outputs at each point's nearest surface point; all null and
// field_count 0: none is wanted.
struct SurfaceOutputs {
  double* closest_points = nullptr;  // 3 * point_count
  int* nearest_faces = nullptr;      // point_count
  double* face_normals = nullptr;    // 3 * point_count
  int field_count = 0;
  const double* vertex_fields = nullptr;  // field_count * vertex_count
  double* extended_fields = nullptr;      // field_count * point_count

  bool any() const { return closest_points || nearest_faces || face_normals || field_count > 0; }
};

struct SurfaceCall {
  int dimension = 0;
  int point_count = 0;
  const double* points = nullptr;  // 3 * point_count
  int vertex_count = 0;
  const double* vertex_coords = nullptr;  // 3 * vertex_count
  int face_count = 0;
  const int* face_offsets = nullptr;       // face_count + 1
  const int* face_connectivity = nullptr;  // face_offsets[face_count]
  double max_distance = 0.0;
  double* out_distance = nullptr;  // point_count
  // From the options (at least one thread, the default resolved).
  int thread_count = 1;
  SurfaceSign sign = SurfaceSign::none;
  CallMessage message;
  SurfaceOutputs outputs;
  // The winding number by its plain sum over every face instead of the
  // tree: only for the benchmark's side-by-side row and the tests (no
  // entry point sets it).
  bool plain_winding_number = false;
  // The winding number's side carried from a point to the next where no
  // face lies between them (surface_distance.cpp); false evaluates the tree
  // at every point, for the tests that hold the two alike.
  bool carry_winding_sides = true;
  // Not null: each stage's seconds, in SurfaceStage's order (the
  // benchmark's stage columns; no entry point sets it).
  double* stage_seconds = nullptr;
};

// The stages of run_surface_pipeline, as stage_seconds numbers them.
enum SurfaceStage {
  kSurfaceChecks,
  kSurfaceUnitSize,
  kSurfaceFaces,
  kSurfaceTree,
  kSurfaceNormals,
  kSurfaceWindingTree,
  kSurfaceFreeing,
  kSurfaceOrder,
  kSurfaceSearch,
  kSurfaceStageCount
};

}  // namespace tharnwick

#endif
