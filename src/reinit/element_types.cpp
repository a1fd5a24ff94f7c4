#include "element_types.h"

#include <vtkCellType.h>

namespace tharnwick {
namespace {

struct ElementTypeInfo {
  int node_count;
  int dimension;
  int vtk_cell_type;
};

// Indexed by code - 1. The order is this table's, not VTK's: code 4 is the
// wedge and code 5 the hexahedron.
constexpr ElementTypeInfo kElementTypes[] = {
    {3, 2, VTK_TRIANGLE},
    {4, 2, VTK_QUAD},
    {4, 3, VTK_TETRA},
    {6, 3, VTK_WEDGE},
    {8, 3, VTK_HEXAHEDRON},
};

constexpr int kElementTypeCount =
    static_cast<int>(sizeof(kElementTypes) / sizeof(kElementTypes[0]));

const ElementTypeInfo* find_element_type(int code) {
  if (code < 1 || code > kElementTypeCount) return nullptr;
  return &kElementTypes[code - 1];
}

}  // namespace

int nodes_per_element_type(int code) {
  const ElementTypeInfo* info = find_element_type(code);
  return info ? info->node_count : -1;
}

bool element_type_accepted_in_dimension(int code, int dimension) {
  const ElementTypeInfo* info = find_element_type(code);
  return info && info->dimension == dimension;
}

int vtk_cell_type_of_element_type(int code) {
  const ElementTypeInfo* info = find_element_type(code);
  return info ? info->vtk_cell_type : -1;
}

}  // namespace tharnwick
