// Level-set extraction: the iso-line or iso-surface of "phi" at iso_value.
#include "level_set_extraction.h"

#include <vtkContourFilter.h>
#include <vtkNew.h>
#include <vtkNonMergingPointLocator.h>

namespace tharnwick {

vtkSmartPointer<vtkPolyData> extract_zero_level_set(vtkUnstructuredGrid* grid,
                                                    double iso_value) {
  if (!grid) return nullptr;

  vtkNew<vtkContourFilter> filter;
  filter->SetInputData(grid);
  filter->SetValue(0, iso_value);
  // Nothing downstream reads normals: the distances use only the points and
  // cells. (The span-space scalar tree would be faster still, but VTK 9.1's
  // crashes on a constant field, drops cells whose largest value equals the
  // iso value, misses cells of a range beyond single precision, and races
  // while it is built on 32-bit cell storage.)
  filter->ComputeNormalsOff();
  // Points are not merged: a merging locator makes one point of the corners
  // that a node at the iso value gives each of its edges, and the filter
  // then drops the primitive, though that collapsed primitive (a segment or a point)
  // is part of the iso-set. Each cell's primitives keep their own points, the
  // same coordinates.
  vtkNew<vtkNonMergingPointLocator> every_point;
  filter->SetLocator(every_point);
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
