// The distance stage of tharnwick_distance_to_surface (surface_distance.cpp)
// and the whole call after its options: checks, unit size, primitives,
// tree, normals, and the points' searches on threads.
#ifndef THARNWICK_SRC_REINIT_SURFACE_DISTANCE_H
#define THARNWICK_SRC_REINIT_SURFACE_DISTANCE_H

#include "surface_call.h"
#include "surface_faces.h"
#include "surface_sign.h"
#include "unit_scaling.h"
#include "wide_tree.h"
#include "winding_number_tree.h"

#include <cstdint>
#include <vector>

namespace tharnwick {

// What the points' loop reads: the tree over the primitives, the faces'
// vertices and normals, and the points in the stages' unit.
struct SurfaceSearch {
  const WideTree* tree = nullptr;
  const SurfaceFaces* faces = nullptr;
  const SurfaceNormals* normals = nullptr;
  const WindingNumberTree* winding = nullptr;  // with the winding number sign
  // The faces bound nothing (faces_bound_nothing): their winding number is
  // an integer, constant off them, and sides may be carried between points.
  bool winding_integer = false;
  const double* points = nullptr;
  LengthUnit unit;
  // The points' spatial_node_order when the caller has it already (the
  // distributed search's); null: made here.
  const std::vector<std::uint32_t>* order = nullptr;
  // Not null: receives each point's nearest face (primitives.elements of
  // faces), or -1 for a point on the surface, every point searched whatever
  // the clamp: what the distributed pseudonormal sign asks the face's owner
  // about.
  std::int64_t* nearest_face_of_every_point = nullptr;
};

// Every point's distance, sign and outputs: the points in
// spatial_node_order, in fixed runs of it over call.thread_count threads,
// each search bounded by the previous point's distance plus the step and
// by the clamp (not for the pseudonormal sign, which needs the nearest face
// of every point). Returns 0, or 4 for a point with no face at a finite
// distance, explained.
int surface_distances(const SurfaceCall& call, const SurfaceSearch& search);

// A point's result from its distance to the nearest face (in the stages'
// unit) and its side, +1 or -1: signed, clamped, in the caller's unit.
double surface_result(const SurfaceCall& call, const LengthUnit& unit, double distance,
                      double side);

// The whole call, its options already read into call: returns the result
// code, every failure explained in call.message. Never throws.
int run_surface_pipeline(const SurfaceCall& call);

}  // namespace tharnwick

#endif
