// The element type table: node count, accepted dimension, name and VTK cell
// type of each element type code, and the one test of whether an element is
// crossed by the iso-surface. Shared by the entry points, the mesh reader and
// the command-line tool; free of VTK's headers so that its users need none.
#ifndef THARNWICK_SRC_REINIT_ELEMENT_TYPES_H
#define THARNWICK_SRC_REINIT_ELEMENT_TYPES_H

namespace tharnwick {

// Which codes a reader of the table takes. The reference entry point and the
// text mesh format know the five codes 1 to 5; the fast and the distributed
// entry points take the pyramid (code 6) as well.
enum class ElementTypeSet {
  five_codes,
  with_pyramid,
};

// 3, 4, 4, 6 or 8 for the codes 1 to 5; -1 for every other value.
int nodes_per_element_type(int code);
// The same, and 5 for code 6 when the set holds the pyramid.
int nodes_per_element_type(int code, ElementTypeSet set);

// The node count of a code that an entry point accepts in a mesh of this
// dimension (2-D: triangle and quadrilateral; 3-D: tetrahedron, wedge,
// hexahedron, and the pyramid when the set holds it); -1 for any other code,
// which is an unusable element type there. One lookup for the validators.
int accepted_node_count(int code, int dimension, ElementTypeSet set);

// The most nodes of any element type (the hexahedron's 8), for fixed arrays
// that hold one element.
constexpr int kMostNodesPerElementType = 8;

// The VTK cell type for a code from 1 to 6, and -1 for any other value.
// Code 4 (wedge) is VTK_WEDGE (13) and code 5 (hexahedron) VTK_HEXAHEDRON
// (12): VTK numbers these two the other way round. Code 6 is VTK_PYRAMID
// (14). Only codes that a validation let through reach it.
int vtk_cell_type_of_element_type(int code);

// "triangle", "quadrilateral", "tetrahedron", "wedge", "hexahedron" or
// "pyramid" for the codes 1 to 6; "unknown element type" for any other value.
const char* element_type_name(int code);

// True when the element's contour is not empty: the contour of a linear cell
// has a primitive exactly when some corner is at or above the iso value and some
// corner below it. corners holds count node indices into node_phi.
inline bool element_crosses(const int* corners, int count, const double* node_phi,
                            double iso_value) {
  bool above = false, below = false;
  for (int k = 0; k < count; ++k) {
    if (node_phi[corners[k]] >= iso_value) {
      above = true;
    } else {
      below = true;
    }
  }
  return above && below;
}

}  // namespace tharnwick

#endif
