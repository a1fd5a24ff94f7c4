#include "element_types.h"

#include <vtkCellType.h>

namespace tharnwick {
namespace {

struct ElementTypeInfo {
  int node_count;
  int dimension;
  int vtk_cell_type;
  const char* name;
};

// Indexed by code - 1. The order is this table's, not VTK's: code 4 is the
// wedge and code 5 the hexahedron. The pyramid comes last, so that the five
// codes of the text format are a prefix of the table.
constexpr ElementTypeInfo kElementTypes[] = {
    {3, 2, VTK_TRIANGLE, "triangle"},
    {4, 2, VTK_QUAD, "quadrilateral"},
    {4, 3, VTK_TETRA, "tetrahedron"},
    {6, 3, VTK_WEDGE, "wedge"},
    {8, 3, VTK_HEXAHEDRON, "hexahedron"},
    {5, 3, VTK_PYRAMID, "pyramid"},  // base 0-1-2-3 along its boundary, then the apex
};

constexpr int kAllCodes = static_cast<int>(sizeof(kElementTypes) / sizeof(kElementTypes[0]));
constexpr int kFiveCodes = 5;

constexpr bool no_type_has_more_nodes_than(int most) {
  for (const ElementTypeInfo& info : kElementTypes) {
    if (info.node_count > most) return false;
  }
  return true;
}
static_assert(no_type_has_more_nodes_than(kMostNodesPerElementType),
              "kMostNodesPerElementType is below a node count of the table");

constexpr int code_count(ElementTypeSet set) {
  return set == ElementTypeSet::with_pyramid ? kAllCodes : kFiveCodes;
}

const ElementTypeInfo* find_element_type(int code, int codes) {
  if (code < 1 || code > codes) return nullptr;
  return &kElementTypes[code - 1];
}

}  // namespace

int nodes_per_element_type(int code) {
  return nodes_per_element_type(code, ElementTypeSet::five_codes);
}

int nodes_per_element_type(int code, ElementTypeSet set) {
  const ElementTypeInfo* info = find_element_type(code, code_count(set));
  return info ? info->node_count : -1;
}

int accepted_node_count(int code, int dimension, ElementTypeSet set) {
  const ElementTypeInfo* info = find_element_type(code, code_count(set));
  return info && info->dimension == dimension ? info->node_count : -1;
}

int vtk_cell_type_of_element_type(int code) {
  const ElementTypeInfo* info = find_element_type(code, kAllCodes);
  return info ? info->vtk_cell_type : -1;
}

const char* element_type_name(int code) {
  const ElementTypeInfo* info = find_element_type(code, kAllCodes);
  return info ? info->name : "unknown element type";
}

}  // namespace tharnwick
