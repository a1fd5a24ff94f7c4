// The binary bounding-volume hierarchy that the fast search used before the
// wide tree, kept for the benchmark's side-by-side rows: over the segments
// (2-D) or triangles (3-D) of an iso-line or iso-surface, a query visits
// only the boxes that can hold something nearer than the best distance found
// so far, or than a caller's bound.
#ifndef THARNWICK_BENCH_BINARY_TREE_H
#define THARNWICK_BENCH_BINARY_TREE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reinit/primitive_distance.h"
#include "reinit/surface_primitives.h"

namespace tharnwick {

struct SurfaceTree {
  struct Node {
    double lower[3];
    double upper[3];
    // A slab that holds the node's triangles: every corner x has
    // slab_low <= dot(slab_normal, x) <= slab_high. Near-flat patches get a
    // thin slab, a far tighter bound than the box on a curved surface.
    // slab_normal is zero where no slab helps (segments, closed patches).
    double slab_normal[3];
    double slab_low;
    double slab_high;
    // Inner node: children at first_child and first_child + 1. Leaf: the
    // primitives from first_primitive to first_primitive + primitive_count.
    std::uint32_t first;
    std::uint32_t primitive_count;  // 0 for an inner node
  };
  int corners_per_primitive = 0;    // 2 for segments, 3 for triangles
  std::vector<double> corners;      // primitive after primitive, x y z per corner
  // Triangles: the squared distance from the first corner within which the
  // quickest form of the distance is exact to rounding (0: never).
  std::vector<double> plain_reach_squared;
  std::vector<Node> nodes;          // nodes[0] is the root
};

// Builds the tree over the primitives, which it copies in its own order.
// Returns an empty tree (no nodes) when there are none.
SurfaceTree build_surface_tree(const SurfacePrimitives& primitives);

// The smallest squared distance from point to a primitive of the tree that
// is at most bound_squared, or +infinity when no primitive is that near.
// hint, when not negative, is a primitive likely to be nearest (the one that
// was nearest to a neighbouring point): measured first, it starts the search
// with a tight bound. *nearest, when not null, receives the primitive found,
// or -1.
double closest_squared_distance(const SurfaceTree& tree, const double point[3],
                                double bound_squared, std::int64_t hint = -1,
                                std::int64_t* nearest = nullptr);

// The squared distance from point to primitive i of the tree, as the search
// measures it.
double squared_distance_to_primitive(const SurfaceTree& tree, const double point[3],
                                     std::size_t primitive);

// The search of closest_squared_distance with another point-triangle
// distance, called through a pointer and given the tree's reach of each
// triangle: for benchmarks that compare distance functions inside the same
// search. A tree of segments is searched as closest_squared_distance does.
using TriangleDistance = double (*)(const double p[3], const double a[3], const double b[3],
                                    const double c[3], double plain_reach_squared);
double closest_squared_distance_using(TriangleDistance triangle_distance,
                                      const SurfaceTree& tree, const double point[3],
                                      double bound_squared);

}  // namespace tharnwick

#endif
