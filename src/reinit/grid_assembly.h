// The reference path's grid (grid_assembly.cpp): every element of the
// validated flat arrays as a cell of a VTK unstructured grid.
#ifndef THARNWICK_SRC_REINIT_GRID_ASSEMBLY_H
#define THARNWICK_SRC_REINIT_GRID_ASSEMBLY_H

#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

namespace tharnwick {

// Copies validated flat arrays into a new grid: point i is node i, cell e is
// element e, and the values are the active point scalars "phi". Never empty.
vtkSmartPointer<vtkUnstructuredGrid> build_unstructured_grid(
    int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi);

}  // namespace tharnwick

#endif
