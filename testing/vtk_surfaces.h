// VTK-based oracles for the tests and benchmarks that compare the fast
// path's own stages with VTK's: a contour from VTK's filter as primitives,
// and the grid of the crossed elements that the fast path once contoured
// with VTK.
#ifndef THARNWICK_TESTING_VTK_SURFACES_H
#define THARNWICK_TESTING_VTK_SURFACES_H

#include "reinit/surface_primitives.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

namespace tharnwick {

// The primitives of a contour from VTK's filter: with corners_per_primitive
// 2 the segments of its lines (a line of k points gives k - 1), with 3 the
// triangles of its polygons (a polygon of k corners gives k - 2, a fan),
// collapsed ones included. Only the corners are filled.
SurfacePrimitives collect_surface_primitives(vtkPolyData* level_set, int corners_per_primitive);

// The part of the grid that the iso-line or iso-surface passes through: every
// node as a point, but only the elements with corners on both sides of
// iso_value as cells. Contouring it gives the same pieces as contouring the
// whole grid. The points and "phi" are the caller's arrays, read where they
// are, so those must outlive the grid and stay unchanged.
vtkSmartPointer<vtkUnstructuredGrid> build_interface_grid(
    int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value);

}  // namespace tharnwick

#endif
