// The fast path's contour without any VTK object (marching_cells.cpp): the
// marching cells over the crossed elements that crossed_element_scan.h finds.
#ifndef THARNWICK_SRC_REINIT_MARCHING_CELLS_H
#define THARNWICK_SRC_REINIT_MARCHING_CELLS_H

#include "crossed_element_scan.h"
#include "reinit_call.h"
#include "surface_primitives.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// A validated mesh as the fast contour reads it, in the contour's unit.
struct ContourMesh {
  int dimension = 0;
  const double* node_coords = nullptr;
  const int* element_types = nullptr;
  const int* element_offsets = nullptr;
  const int* element_connectivity = nullptr;
  const double* node_phi = nullptr;
  double iso_value = 0.0;
};

// The call's mesh with these coordinates and level set: the caller's, or
// those brought to unit size.
inline ContourMesh contour_mesh_of(const ReinitCall& call, const double* node_coords,
                                   const double* node_phi, double iso_value) {
  ContourMesh mesh;
  mesh.dimension = call.dimension;
  mesh.node_coords = node_coords;
  mesh.element_types = call.element_types;
  mesh.element_offsets = call.element_offsets;
  mesh.element_connectivity = call.element_connectivity;
  mesh.node_phi = node_phi;
  mesh.iso_value = iso_value;
  return mesh;
}

// The iso-line or iso-surface of the crossed elements, straight from the
// mesh's arrays by the case tables of contour_case_table.h: the primitives VTK's
// contour filter forms in each element (its points, bit for bit, and its
// segments and triangles in its order), element after element in ascending
// order. Collapsed primitives are kept: a segment whose corners meet, or a
// triangle of zero area, is the part of the iso-set that lies there (a point,
// or a segment where two nodes at the iso value meet nodes below it).
// elements is always filled; corner_edges only when with_corner_edges. On
// up to thread_count
// threads in fixed runs: the same primitives for every thread count.
// Fills primitives->element_keys: the centroid of each primitive's element,
// its corners summed in their order, on up to thread_count threads.
void add_element_keys(const ContourMesh& mesh, int thread_count, SurfacePrimitives* primitives);

SurfacePrimitives march_crossed_elements(const ContourMesh& mesh, const CrossedElements& crossed,
                                         bool with_corner_edges, int thread_count);

}  // namespace tharnwick

#endif
