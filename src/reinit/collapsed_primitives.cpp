// The reference path's contour with its collapsed primitives as line and vertex
// cells (collapsed_primitives.h).
#include "collapsed_primitives.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkNew.h>

#include <algorithm>
#include <cmath>

namespace tharnwick {
namespace {

// A triangle narrower than this share of its longest edge is measured as
// its edges: they lie within that width of every point of it, and VTK's
// triangle evaluation fails on triangles whose area is at the rounding of
// their size (2^-52), far below this.
constexpr double kCollapsedWidth = 0x1p-44;

bool same_point(const double a[3], const double b[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

double squared_gap(const double a[3], const double b[3]) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// Whether triangle abc is collapsed: its twice-area |ab x ac| is at most
// kCollapsedWidth times its longest edge squared. (The cross product errs by
// a few 2^-52 of that, so no wider triangle passes.)
bool is_collapsed(const double a[3], const double b[3], const double c[3]) {
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                       ab[0] * ac[1] - ab[1] * ac[0]};
  const double longest = std::max({squared_gap(a, b), squared_gap(b, c), squared_gap(c, a)});
  const double twice_area_squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  return twice_area_squared <= kCollapsedWidth * kCollapsedWidth * longest * longest;
}

}  // namespace

vtkSmartPointer<vtkPolyData> with_collapsed_primitives_as_lines(vtkPolyData* level_set) {
  vtkNew<vtkCellArray> vertices, lines, polygons;
  double a[3], b[3], c[3];
  const auto add_vertex = [&](vtkIdType id) { vertices->InsertNextCell(1, &id); };
  // A segment, or its one point where its ends coincide.
  const auto add_segment = [&](vtkIdType from, vtkIdType to) {
    level_set->GetPoint(from, a);
    level_set->GetPoint(to, b);
    if (same_point(a, b)) {
      add_vertex(from);
      return;
    }
    const vtkIdType ids[2] = {from, to};
    lines->InsertNextCell(2, ids);
  };

  auto line = vtkSmartPointer<vtkCellArrayIterator>::Take(level_set->GetLines()->NewIterator());
  for (line->GoToFirstCell(); !line->IsDoneWithTraversal(); line->GoToNextCell()) {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    line->GetCurrentCell(size, ids);
    for (vtkIdType k = 0; k + 1 < size; ++k) add_segment(ids[k], ids[k + 1]);
  }

  auto polygon =
      vtkSmartPointer<vtkCellArrayIterator>::Take(level_set->GetPolys()->NewIterator());
  for (polygon->GoToFirstCell(); !polygon->IsDoneWithTraversal(); polygon->GoToNextCell()) {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    polygon->GetCurrentCell(size, ids);
    // A polygon as the fan of triangles from its first corner.
    for (vtkIdType k = 1; k + 1 < size; ++k) {
      const vtkIdType corner[3] = {ids[0], ids[k], ids[k + 1]};
      level_set->GetPoint(corner[0], a);
      level_set->GetPoint(corner[1], b);
      level_set->GetPoint(corner[2], c);
      if (!is_collapsed(a, b, c)) {
        polygons->InsertNextCell(3, corner);
        continue;
      }
      if (same_point(a, b) && same_point(b, c)) {
        add_vertex(corner[0]);
        continue;
      }
      // The edges whose ends differ; a collinear triangle is their union.
      for (int e = 0; e < 3; ++e) {
        level_set->GetPoint(corner[e], a);
        level_set->GetPoint(corner[(e + 1) % 3], b);
        if (!same_point(a, b)) {
          const vtkIdType ids_of_edge[2] = {corner[e], corner[(e + 1) % 3]};
          lines->InsertNextCell(2, ids_of_edge);
        }
      }
    }
  }

  vtkSmartPointer<vtkPolyData> measurable = vtkSmartPointer<vtkPolyData>::New();
  measurable->SetPoints(level_set->GetPoints());
  if (vertices->GetNumberOfCells() > 0) measurable->SetVerts(vertices);
  if (lines->GetNumberOfCells() > 0) measurable->SetLines(lines);
  if (polygons->GetNumberOfCells() > 0) measurable->SetPolys(polygons);
  return measurable;
}

}  // namespace tharnwick
