// VTK-based oracles for the tests and benchmarks (vtk_surfaces.h).
#include "vtk_surfaces.h"

#include "reinit/element_types.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

namespace tharnwick {

// Turns contour output into a flat list of corner coordinates, and builds a grid holding just the
// elements a contour value passes through. The two functions share no state: a caller can contour
// the grid from the second and hand the resulting polygon data to the first. The grid borrows the
// coordinate and level set arrays but owns its copy of the connectivity, whose indices are
// converted to VTK's type.
SurfacePrimitives collect_surface_primitives(vtkPolyData* level_set, int corners_per_primitive) {
  SurfacePrimitives primitives;
  primitives.corners_per_primitive = corners_per_primitive;
  std::vector<double>& corners = primitives.corners;
  const bool segments = corners_per_primitive == 2;
  vtkCellArray* cells = segments ? level_set->GetLines() : level_set->GetPolys();
  // NewIterator returns a reference the caller owns; Take adopts it without adding another, so the
  // iterator is released on return.
  auto cell = vtkSmartPointer<vtkCellArrayIterator>::Take(cells->NewIterator());
  double a[3], b[3], c[3];
  for (cell->GoToFirstCell(); !cell->IsDoneWithTraversal(); cell->GoToNextCell()) {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    cell->GetCurrentCell(size, ids);
    if (segments) {
      // Written as k + 1 < size so that a line of no points or one point gives nothing.
      for (vtkIdType k = 0; k + 1 < size; ++k) {
        level_set->GetPoint(ids[k], a);
        level_set->GetPoint(ids[k + 1], b);
        corners.insert(corners.end(), {a[0], a[1], a[2], b[0], b[1], b[2]});
      }
    } else {
      // Needed before ids[0] is read, since an empty cell has no first corner.
      if (size < 3) continue;
      level_set->GetPoint(ids[0], a);
      // Every triangle starts at corner 0: five corners give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
      for (vtkIdType k = 1; k + 1 < size; ++k) {
        level_set->GetPoint(ids[k], b);
        level_set->GetPoint(ids[k + 1], c);
        corners.insert(corners.end(), {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
      }
    }
  }
  return primitives;
}

namespace {

// A VTK array over the caller's memory: VTK neither copies nor frees it, and
// the contour filters only read it.
vtkSmartPointer<vtkDoubleArray> borrowed_array(const double* values, vtkIdType tuples,
                                               int components) {
  auto array = vtkSmartPointer<vtkDoubleArray>::New();
  array->SetNumberOfComponents(components);
  // The size is the number of values, not of tuples: 4 nodes with 3 components make 12.
  array->SetArray(const_cast<double*>(values), tuples * components, /*save=*/1);
  return array;
}

}  // namespace

vtkSmartPointer<vtkUnstructuredGrid> build_interface_grid(
    int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value) {
  const vtkIdType nodes = node_count;
  const vtkIdType elements = element_count;

  vtkNew<vtkPoints> points;
  points->SetData(borrowed_array(node_coords, nodes, 3));

  vtkNew<vtkCellArray> cells;
  vtkNew<vtkUnsignedCharArray> cell_types;
  vtkIdType ids[8];  // the most corners of any element type: the hexahedron's
  for (vtkIdType e = 0; e < elements; ++e) {
    const int begin = element_offsets[e];
    const int count = element_offsets[e + 1] - begin;
    const int* corners = element_connectivity + begin;
    // Skipped elements leave the points alone, so corner indices need no renumbering.
    if (!element_crosses(corners, count, node_phi, iso_value)) continue;
    for (int k = 0; k < count; ++k) ids[k] = corners[k];
    cells->InsertNextCell(count, ids);
    // Types are matched to cells by position, so both are appended after the skip. If only
    // elements 0 and 2 cross, they become cells 0 and 1.
    cell_types->InsertNextValue(
        static_cast<unsigned char>(vtk_cell_type_of_element_type(element_types[e])));
  }

  vtkSmartPointer<vtkUnstructuredGrid> grid =
      vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);
  grid->SetCells(cell_types, cells);

  vtkSmartPointer<vtkDoubleArray> phi = borrowed_array(node_phi, nodes, 1);
  phi->SetName("phi");
  // Makes phi the active point scalars, which VTK's contour filters read by default.
  grid->GetPointData()->SetScalars(phi);
  return grid;
}

}  // namespace tharnwick
