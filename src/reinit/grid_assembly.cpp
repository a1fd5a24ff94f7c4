// Grid assembly: the validated flat arrays become a VTK unstructured grid.
#include "grid_assembly.h"

#include "element_types.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <cstddef>

namespace tharnwick {

// Copies coordinates, connectivity and level-set values in input order into VTK-owned storage,
// relying on earlier checks because no range is tested here.
vtkSmartPointer<vtkUnstructuredGrid> build_unstructured_grid(
    int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi) {
  const vtkIdType nodes = node_count;

  vtkNew<vtkPoints> points;
  // vtkPoints stores single precision by default, which would round the caller's coordinates.
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(nodes);
  for (vtkIdType i = 0; i < nodes; ++i) {
    // The cast keeps 3 * i from overflowing where vtkIdType is 32 bits wide.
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
    // The entry after the last element closes it, so element_offsets holds element_count + 1
    // values: offsets 0, 4, 7 give element 1 start 4 and count 3.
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
  // The grid takes its own reference, so the array outlives this function's vtkNew.
  grid->GetPointData()->SetScalars(phi);

  return grid;
}

}  // namespace tharnwick
