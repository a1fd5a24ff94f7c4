// Small geometry for the tests that check contours of whole cells: points as
// arrays, their arithmetic, the faces of each 3-D cell type, and a contour's
// pieces as triangles.
#ifndef THARNWICK_TESTS_CELL_GEOMETRY_H
#define THARNWICK_TESTS_CELL_GEOMETRY_H

#include <tharnwick/tharnwick.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <array>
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

// The contour pieces as triangles (polygons fanned), corners as coordinates.
inline std::vector<std::array<Point, 3>> contour_triangles(vtkPolyData* level_set) {
  std::vector<std::array<Point, 3>> triangles;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < level_set->GetNumberOfCells(); ++c) {
    level_set->GetCellPoints(c, ids);
    std::vector<Point> corners(static_cast<std::size_t>(ids->GetNumberOfIds()));
    for (std::size_t k = 0; k < corners.size(); ++k) {
      level_set->GetPoint(ids->GetId(static_cast<vtkIdType>(k)), corners[k].data());
    }
    for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
      triangles.push_back({corners[0], corners[k], corners[k + 1]});
    }
  }
  return triangles;
}

}  // namespace tharnwick

#endif
