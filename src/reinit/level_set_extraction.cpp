// Level-set extraction: the iso-line or iso-surface of "phi" at iso_value.
#include "reinit_stages.h"

#include <vtkContourFilter.h>
#include <vtkNew.h>

namespace tharnwick {

vtkSmartPointer<vtkPolyData> extract_zero_level_set(vtkUnstructuredGrid* grid,
                                                    double iso_value) {
  if (!grid) return nullptr;

  vtkNew<vtkContourFilter> filter;
  filter->SetInputData(grid);
  filter->SetValue(0, iso_value);
  // A span-space scalar tree visits only the cells whose value range holds
  // iso_value instead of every cell; the triangles and lines are the same.
  filter->UseScalarTreeOn();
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
