// Small geometry for the tests that check contours of whole cells: points as
// arrays, their arithmetic, the faces of each 3-D cell type, and a contour's
// triangles.
#ifndef THARNWICK_TESTS_CELL_GEOMETRY_H
#define THARNWICK_TESTS_CELL_GEOMETRY_H

#include "reinit/surface_primitives.h"

#include <tharnwick/tharnwick.h>

#include <array>
#include <cstddef>
#include <vector>

namespace tharnwick {

using Point = std::array<double, 3>;

inline Point minus(const Point& a, const Point& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double dot(const Point& a, const Point& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The faces of each 3-D cell type, as positions in its corner list (VTK's
// numbering).
inline std::vector<std::vector<int>> faces_of(int type) {
  switch (type) {
    case THARNWICK_TETRAHEDRON: return {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
    case THARNWICK_WEDGE: return {{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
    case THARNWICK_HEXAHEDRON:
      return {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    case THARNWICK_PYRAMID: return {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  }
  return {};
}

// The triangles of a 3-D contour, corners as points.
inline std::vector<std::array<Point, 3>> contour_triangles(const SurfacePrimitives& primitives) {
  std::vector<std::array<Point, 3>> triangles(primitives.count());
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t d = 0; d < 3; ++d) {
        triangles[t][k][d] = primitives.corners[9 * t + 3 * k + d];
      }
    }
  }
  return triangles;
}

}  // namespace tharnwick

#endif
