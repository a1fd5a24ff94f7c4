// The side of the surface a point lies on (surface_sign.cpp): by the
// angle-weighted pseudonormal of the feature nearest to it (Baerentzen and
// Aanaes, Signed distance computation using the angle weighted
// pseudonormal, IEEE TVCG 11, 2005), or by the generalized winding number
// of every face (Jacobson, Kavan and Sorkine-Hornung, Robust inside-outside
// segmentation using generalized winding numbers, SIGGRAPH 2013).
#ifndef THARNWICK_SRC_REINIT_SURFACE_SIGN_H
#define THARNWICK_SRC_REINIT_SURFACE_SIGN_H

#include "primitive_distance.h"
#include "surface_faces.h"
#include "wide_tree.h"

#include <cstddef>
#include <vector>

namespace tharnwick {

// Unit normals of the primitives and, for the pseudonormal sign, the
// pseudonormals of their edges and welded vertices; each sum taken in a
// fixed order, so the same for every thread count.
struct SurfaceNormals {
  int dimension = 0;
  std::vector<double> face_normals;    // 3 per primitive (input order), 0 0 0 without area
  std::vector<int> edge_of;            // 3-D: per primitive its edges 0-1, 1-2, 2-0
  std::vector<double> edge_normals;    // 3-D: 3 per edge, the sum of its faces' normals
  std::vector<double> vertex_normals;  // 3 per vertex index (welded ones hold the sum)
};

// The unit normal of one primitive from its corners (0 0 0 without area):
// a segment's b - a turned clockwise, a triangle's by the right-hand rule.
void face_normal(int dimension, const double* corners, double normal[3]);

// A triangle's angle at corner k (0, 1 or 2), the weight of its normal in
// that vertex's pseudonormal.
double corner_angle(const double* corners, int k);

// The faces' normals, and with pseudonormals their edges' and vertices',
// the per-face parts on up to thread_count threads (the same sums for every
// thread count).
SurfaceNormals surface_normals(const SurfaceFaces& faces, int dimension, int vertex_count,
                               bool pseudonormals, int thread_count = 1);

// +1 where p lies outside, -1 inside, by the pseudonormal of the feature
// of primitive (input order, corners its corners) that holds at, p's
// closest point on it: the face's own side decided exactly when at lies
// inside it, the edge's or vertex's pseudonormal otherwise. +1 where p lies
// on the surface.
int pseudonormal_side(const SurfaceNormals& normals, const SurfaceFaces& faces,
                      std::size_t primitive, const double* corners, const PrimitivePoint& at,
                      const double p[3]);

// The feature of a primitive (corners its corners) that holds at, a
// point's closest point on it: the face itself, its edge index (0-1, 1-2,
// 2-0) or its corner index (a vertex); two corners at the same coordinates
// are one vertex.
struct HeldFeature {
  enum Kind { face, edge, vertex } kind;
  int index;
};
HeldFeature held_feature(int dimension, const double* corners, const PrimitivePoint& at);

// pseudonormal_side with the feature's pseudonormal given (unused for a
// face): the rule every process applies alike.
int side_of_feature(int dimension, const double* corners, HeldFeature feature,
                    const double* pseudonormal, const PrimitivePoint& at, const double p[3]);

// The sum of the solid angles of count triangles (corners_per_primitive 3)
// or the angles of count segments (2) at p, their corners one after the
// other in corners, in that order. Each one's sign is the exact side of p
// where rounding could have changed it.
double angle_sum(int corners_per_primitive, const double* corners, std::size_t count,
                 const double p[3]);

// Whether the faces' boundary cancels: every edge between welded vertices
// (every vertex in 2-D) met as often in one direction as in the other, as
// on a closed, consistently oriented surface, also one of several parts or
// with faces duplicated in pairs of opposite orientation. The winding
// number of such a surface is an integer off its faces, constant on each
// piece of space they bound; of any other it varies continuously there.
// On up to thread_count threads, linear but for the few edges at each
// vertex.
bool faces_bound_nothing(const SurfaceFaces& faces, int dimension, int thread_count = 1);

// The generalized winding number of the tree's primitives at p: the sum of
// their solid angles over 4 pi (triangles) or angles over 2 pi (segments),
// in the tree's order. O(primitives): the plain form, which the tree of
// winding_number_tree.h is held to.
double winding_number(const WideTree& tree, const double p[3]);

}  // namespace tharnwick

#endif
