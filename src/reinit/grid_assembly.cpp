// Grid assembly: the validated flat arrays become a VTK unstructured grid.
#include "reinit_stages.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkUnsignedCharArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <cstddef>

namespace tharnwick {

vtkSmartPointer<vtkUnstructuredGrid> build_unstructured_grid(
    int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi) {
  const vtkIdType nodes = node_count;

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) {
    const double* xyz = node_coords + 3 * static_cast<std::size_t>(i);
    points->SetPoint(i, xyz[0], xyz[1], xyz[2]);
  }

  vtkSmartPointer<vtkUnstructuredGrid> grid =
      vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);

  const vtkIdType elements = element_count;
  for (vtkIdType e = 0; e < elements; ++e) {
    const int cell_type = vtk_cell_type_of_element_type(element_types[e]);
    const vtkIdType start = element_offsets[e];
    const vtkIdType count = element_offsets[e + 1] - start;
    vtkNew<vtkIdList> ids;
    ids->SetNumberOfIds(count);
    for (vtkIdType k = 0; k < count; ++k) {
      ids->SetId(k, static_cast<vtkIdType>(element_connectivity[start + k]));
    }
    grid->InsertNextCell(cell_type, ids);
  }

  vtkNew<vtkDoubleArray> phi;
  phi->SetName("phi");
  phi->SetNumberOfComponents(1);
  phi->SetNumberOfTuples(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) phi->SetValue(i, node_phi[i]);
  grid->GetPointData()->SetScalars(phi);

  return grid;
}

namespace {

// A VTK array over the caller's memory: VTK neither copies nor frees it, and
// the contour filters only read it.
vtkSmartPointer<vtkDoubleArray> borrowed_array(const double* values, vtkIdType tuples,
                                               int components) {
  auto array = vtkSmartPointer<vtkDoubleArray>::New();
  array->SetNumberOfComponents(components);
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
    if (!element_crosses(corners, count, node_phi, iso_value)) continue;
    for (int k = 0; k < count; ++k) ids[k] = corners[k];
    cells->InsertNextCell(count, ids);
    cell_types->InsertNextValue(
        static_cast<unsigned char>(vtk_cell_type_of_element_type(element_types[e])));
  }

  vtkSmartPointer<vtkUnstructuredGrid> grid =
      vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);
  grid->SetCells(cell_types, cells);

  vtkSmartPointer<vtkDoubleArray> phi = borrowed_array(node_phi, nodes, 1);
  phi->SetName("phi");
  grid->GetPointData()->SetScalars(phi);
  return grid;
}

}  // namespace tharnwick
