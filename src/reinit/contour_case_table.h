// The marching-cells case tables of the fast contour: for each linear cell
// type and each pattern of corners at or above the iso value, the edges the
// contour crosses and the segments or triangles it forms on them. The tables
// themselves are generated at build time (contour_case_generator.cpp) by
// contouring one cell of each type for every pattern with VTK's contour
// filter, so that the fast contour gives the reference contour's primitives.
#ifndef THARNWICK_SRC_REINIT_CONTOUR_CASE_TABLE_H
#define THARNWICK_SRC_REINIT_CONTOUR_CASE_TABLE_H

#include <cstdint>

namespace tharnwick {

// The most crossed edges and primitives of any case of any cell type (a
// hexahedron has 12 edges, and no case has more than 5 triangles).
constexpr int kMostCaseEdges = 12;
constexpr int kMostCasePrimitives = 6;

// One case of one cell type. Case index: bit k is set when corner k is at or
// above the iso value. Each crossed edge runs from its corner below the iso
// value to its corner at or above it, which is also the direction the edge
// point is interpolated in: point = below + t (above - below) with
// t = (iso - phi_below) / (phi_above - phi_below). A primitive's corners are
// indices into the case's edges; a primitive has the cell's corners_per_primitive
// corners (2 for a 2-D cell's segments, 3 for a 3-D cell's triangles).
struct ContourCase {
  std::uint8_t edge_count;
  std::uint8_t primitive_count;
  std::uint8_t edges[kMostCaseEdges][2];  // below corner, above corner
  std::uint8_t primitives[kMostCasePrimitives][3];
};

// The cases of one cell type: 2^corner_count of them, in case index order.
struct ContourCaseTable {
  int corner_count;
  int corners_per_primitive;
  const ContourCase* cases;
};

// The table of an element type code from 1 to 6 (triangle, quadrilateral,
// tetrahedron, wedge, hexahedron, pyramid), in the corner order of the
// element type table.
const ContourCaseTable& contour_case_table(int element_type);

}  // namespace tharnwick

#endif
