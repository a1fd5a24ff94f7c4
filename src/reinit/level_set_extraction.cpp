// Level-set extraction: the iso-line or iso-surface of "phi" at iso_value.
#include "reinit_stages.h"

#include <vtkContourFilter.h>
#include <vtkNew.h>

namespace tharnwick {

vtkSmartPointer<vtkPolyData> extract_zero_level_set(vtkUnstructuredGrid* grid,
                                                    double iso_value) {
  return extract_level_set(grid, iso_value, /*use_scalar_tree=*/true);
}

vtkSmartPointer<vtkPolyData> extract_level_set(vtkUnstructuredGrid* grid, double iso_value,
                                               bool use_scalar_tree) {
  if (!grid) return nullptr;

  vtkNew<vtkContourFilter> filter;
  filter->SetInputData(grid);
  filter->SetValue(0, iso_value);
  // A span-space scalar tree visits only the cells whose value range holds
  // iso_value instead of every cell; the triangles and lines are the same.
  // (VTK 9.1 builds the tree in parallel, which is safe on this grid's
  // 64-bit cell storage but races on 32-bit storage.)
  if (use_scalar_tree) filter->UseScalarTreeOn();
  filter->Update();

  vtkPolyData* output = filter->GetOutput();
  if (!output) return nullptr;
  if (output->GetNumberOfPoints() == 0) return nullptr;
  if (output->GetNumberOfCells() == 0) return nullptr;

  vtkSmartPointer<vtkPolyData> level_set = vtkSmartPointer<vtkPolyData>::New();
  level_set->DeepCopy(output);
  return level_set;
}

}  // namespace tharnwick
