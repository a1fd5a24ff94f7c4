// The fast path's contour without any VTK object: the crossed elements found
// on one sign bit per node, and the marching cells over them
// (crossed_element_scan.cpp, marching_cells.cpp). Free of VTK's headers, so
// that the fast path's files include none.
#ifndef THARNWICK_SRC_REINIT_MARCHING_CELLS_H
#define THARNWICK_SRC_REINIT_MARCHING_CELLS_H

#include "reinit_call.h"
#include "surface_tree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// The nodes at or above the iso value, one bit each (bit i % 64 of word
// i / 64, in the contour's unit), and the elements that the iso value
// crosses, in ascending order. A mesh's crossed test then reads a small
// array that stays in cache, however its nodes are numbered.
struct CrossedElements {
  std::vector<std::uint64_t> node_signs;
  std::vector<int> elements;
};

inline unsigned node_sign(const std::uint64_t* node_signs, int node) {
  const std::size_t i = static_cast<std::size_t>(node);
  return static_cast<unsigned>(node_signs[i / 64] >> (i % 64)) & 1u;
}

// element_crosses on the sign bits: some corner at or above, some below.
inline bool element_crosses_by_signs(const int* corners, int count,
                                     const std::uint64_t* node_signs) {
  unsigned any = 0, all = 1;
  for (int k = 0; k < count; ++k) {
    const unsigned sign = node_sign(node_signs, corners[k]);
    any |= sign;
    all &= sign;
  }
  return any != 0 && all == 0;
}

// Sets the sign bits of the nodes [begin, end), begin a multiple of 64, in
// words that no other range shares unless end is the last node.
void set_node_signs(std::size_t begin, std::size_t end, const double* node_phi,
                    double iso_value, std::uint64_t* node_signs);

// The sign bits and crossed elements of a validated mesh, on up to
// thread_count threads in fixed runs: the same for every thread count.
CrossedElements find_crossed_elements(int thread_count, int node_count, int element_count,
                                      const int* element_offsets,
                                      const int* element_connectivity, const double* node_phi,
                                      double iso_value);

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
// mesh's arrays by the case tables of contour_case_table.h: the pieces VTK's
// contour filter forms in each element (its points, bit for bit, and its
// segments and triangles in its order), element after element in ascending
// order. Collapsed pieces are kept: a segment whose corners meet, or a
// triangle of zero area, is the part of the iso-set that lies there (a point,
// or a segment where two nodes at the iso value meet nodes below it).
// elements is always filled; corner_edges only when with_corner_edges.
// *reaches_iso_value: whether there is any piece. On up to thread_count
// threads in fixed runs: the same primitives for every thread count.
SurfacePrimitives march_crossed_elements(const ContourMesh& mesh, const CrossedElements& crossed,
                                         bool with_corner_edges, int thread_count,
                                         bool* reaches_iso_value);

}  // namespace tharnwick

#endif
