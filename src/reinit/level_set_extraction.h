// The reference path's contour (level_set_extraction.cpp): VTK's contour
// filter on the grid.
#ifndef THARNWICK_SRC_REINIT_LEVEL_SET_EXTRACTION_H
#define THARNWICK_SRC_REINIT_LEVEL_SET_EXTRACTION_H

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

namespace tharnwick {

// Contours the grid's point scalars at iso_value into an owned deep copy:
// lines for 2-D cells, polygons for 3-D cells, every primitive the filter forms
// in each cell, collapsed ones included (points are not merged). Empty when
// grid is null or the contour has no points or no cells.
vtkSmartPointer<vtkPolyData> extract_zero_level_set(vtkUnstructuredGrid* grid,
                                                    double iso_value);

}  // namespace tharnwick

#endif
