// The reference path's contour as VTK's cells can measure it
// (collapsed_primitives.cpp).
#ifndef THARNWICK_SRC_REINIT_COLLAPSED_PIECES_H
#define THARNWICK_SRC_REINIT_COLLAPSED_PIECES_H

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

namespace tharnwick {

// The contour as VTK's cells can measure it: a triangle of zero area, or
// of a width below the rounding of its size (which VTK's triangle cannot
// evaluate and a locator passes over), becomes its edges as line cells, or
// a vertex cell where its corners coincide; in 2-D a line whose ends
// coincide becomes a vertex. Other cells stay as they are. The same points.
vtkSmartPointer<vtkPolyData> with_collapsed_primitives_as_lines(vtkPolyData* level_set);

}  // namespace tharnwick

#endif
