// A bounding-volume hierarchy over the segments (2-D) or triangles (3-D) of
// an extracted level set, answering closest-distance queries with pruning:
// a query visits only the boxes that can hold something nearer than the best
// distance found so far, or than a caller's bound.
#ifndef THARNWICK_SRC_REINIT_SURFACE_TREE_H
#define THARNWICK_SRC_REINIT_SURFACE_TREE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "primitive_distance.h"

class vtkPolyData;

namespace tharnwick {

// Where a corner of a primitive lies on the mesh: on the edge between two
// nodes, at point = node from + weight (node to - node from), the way the
// contour computed it (from is the node below the iso value).
struct CornerEdge {
  int from_node = 0;
  int to_node = 0;
  double weight = 0.0;
};

// The pieces of an iso-line or iso-surface as flat arrays: segments (2
// corners) or triangles (3 corners), x y z per corner, piece after piece.
// The fast contour also says which element (in the caller's numbering) each
// piece came from and, when asked, on which edge each corner lies; a
// contour from VTK's filter fills only the corners.
struct SurfacePrimitives {
  int corners_per_primitive = 0;
  std::vector<double> corners;
  std::vector<int> elements;               // one per primitive, or empty
  std::vector<CornerEdge> corner_edges;    // one per corner, or empty
  // Pieces received from other ranks carry, instead of corner edges, the
  // rank that owns each piece's element (elements then holds that rank's
  // own index) and the field values at their corners, corner after corner,
  // field_count a corner.
  std::vector<int> ranks;                  // one per primitive, or empty
  std::vector<double> corner_values;       // field_count per corner, or empty

  std::size_t values_per_primitive() const {
    return 3 * static_cast<std::size_t>(corners_per_primitive);
  }
  std::size_t count() const {
    return corners_per_primitive > 0 ? corners.size() / values_per_primitive() : 0;
  }
};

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

// The primitives of a contour (surface_primitives.cpp): with
// corners_per_primitive 2 the segments of its lines (a line of k points gives
// k - 1), with 3 the triangles of its polygons (a polygon of k corners gives
// k - 2, a fan), collapsed ones included.
SurfacePrimitives collect_surface_primitives(vtkPolyData* level_set, int corners_per_primitive);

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

// The axis (0, 1 or 2) along which a box is longest, the first of equals:
// where both trees split their primitives.
inline int longest_axis(const double lower[3], const double upper[3]) {
  int axis = 0;
  double extent = -1.0;
  for (int d = 0; d < 3; ++d) {
    if (upper[d] - lower[d] > extent) {
      extent = upper[d] - lower[d];
      axis = d;
    }
  }
  return axis;
}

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
