// The element type table: node count, accepted dimension and VTK cell type
// of each element type code. Shared by the entry point and the mesh reader;
// free of VTK so that the reader does not depend on it.
#ifndef THARNWICK_SRC_REINIT_ELEMENT_TYPES_H
#define THARNWICK_SRC_REINIT_ELEMENT_TYPES_H

namespace tharnwick {

// 3, 4, 4, 6 or 8 for the codes 1 to 5; -1 for every other value.
int nodes_per_element_type(int code);

// True when the entry point accepts the code in a mesh of this dimension
// (2-D: triangle and quadrilateral; 3-D: tetrahedron, wedge, hexahedron).
bool element_type_accepted_in_dimension(int code, int dimension);

// The VTK cell type for a code from 1 to 5, and -1 for any other value.
// Code 4 (wedge) is VTK_WEDGE (13) and code 5 (hexahedron) VTK_HEXAHEDRON
// (12): VTK numbers these two the other way round.
int vtk_cell_type_of_element_type(int code);

}  // namespace tharnwick

#endif
