// The contour's segments or triangles as flat arrays: what the tree is built
// from and what the distributed call sends between ranks.
#include "surface_tree.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

namespace tharnwick {

// Walks the mesh's lines or polygons cell by cell and copies their corner coordinates into one
// flat array, which keeps no tie to the mesh. Any corner count but 2 takes the polygon branch,
// which writes three corners each, so pass only 2 or 3.
SurfacePrimitives collect_surface_primitives(vtkPolyData* level_set, int corners_per_primitive) {
  SurfacePrimitives primitives;
  primitives.corners_per_primitive = corners_per_primitive;
  std::vector<double>& corners = primitives.corners;
  const bool segments = corners_per_primitive == 2;
  vtkCellArray* cells = segments ? level_set->GetLines() : level_set->GetPolys();
  // Take adopts the reference NewIterator hands over, so the iterator is freed on return.
  auto cell = vtkSmartPointer<vtkCellArrayIterator>::Take(cells->NewIterator());
  double a[3], b[3], c[3];
  for (cell->GoToFirstCell(); !cell->IsDoneWithTraversal(); cell->GoToNextCell()) {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    cell->GetCurrentCell(size, ids);
    if (segments) {
      for (vtkIdType k = 0; k + 1 < size; ++k) {
        level_set->GetPoint(ids[k], a);
        level_set->GetPoint(ids[k + 1], b);
        corners.insert(corners.end(), {a[0], a[1], a[2], b[0], b[1], b[2]});
      }
    } else {
      // Must come before ids[0] is read, which an empty cell lacks.
      if (size < 3) continue;
      level_set->GetPoint(ids[0], a);
      // Corners 0 1 2 3 give 0 1 2 and 0 2 3, both in the polygon's own orientation.
      for (vtkIdType k = 1; k + 1 < size; ++k) {
        level_set->GetPoint(ids[k], b);
        level_set->GetPoint(ids[k + 1], c);
        corners.insert(corners.end(), {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
      }
    }
  }
  return primitives;
}

}  // namespace tharnwick
