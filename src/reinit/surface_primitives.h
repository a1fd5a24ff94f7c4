// The contour's output: the segments or triangles of an iso-line or
// iso-surface, what the search tree is built from and what ranks exchange.
#ifndef THARNWICK_SRC_REINIT_SURFACE_PRIMITIVES_H
#define THARNWICK_SRC_REINIT_SURFACE_PRIMITIVES_H

#include <cstddef>
#include <vector>

namespace tharnwick {

// Where a corner of a primitive lies on the mesh: on the edge between two
// nodes, at point = node from + weight (node to - node from), the way the
// contour computed it (from is the node below the iso value).
struct CornerEdge {
  int from_node = 0;
  int to_node = 0;
  double weight = 0.0;
};

// The primitives of an iso-line or iso-surface as flat arrays: segments (2
// corners) or triangles (3 corners), x y z per corner, primitive after
// primitive. The fast contour also says which element (in the caller's
// numbering) each came from and, when asked, on which edge each corner
// lies; a contour taken from VTK's filter fills only the corners.
struct SurfacePrimitives {
  int corners_per_primitive = 0;
  std::vector<double> corners;
  std::vector<int> elements;               // one per primitive, or empty
  std::vector<CornerEdge> corner_edges;    // one per corner, or empty
  // Primitives received from other ranks carry, instead of corner edges,
  // the rank that owns each one's element (elements then holds that rank's
  // own index) and the field values at their corners, corner after corner,
  // field_count a corner.
  std::vector<int> ranks;                  // one per primitive, or empty
  std::vector<double> corner_values;       // field_count per corner, or empty
  // Where the outputs depend on which of two primitives with the same
  // corners is the nearest (elements, fields), the centroid of each one's
  // element: it tells them apart the same way on every rank.
  std::vector<double> element_keys;        // 3 per primitive, or empty

  std::size_t values_per_primitive() const {
    return 3 * static_cast<std::size_t>(corners_per_primitive);
  }
  std::size_t count() const {
    return corners_per_primitive > 0 ? corners.size() / values_per_primitive() : 0;
  }
};

}  // namespace tharnwick

#endif
