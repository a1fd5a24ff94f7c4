#include "element_types.h"

namespace tharnwick {
namespace {

// VTK's cell type numbers (vtkCellType.h), fixed by its file formats, written
// out so that the table needs no VTK; test_element_types holds them to VTK's
// header in a build with VTK.
constexpr int kVtkTriangle = 5;
constexpr int kVtkQuad = 9;
constexpr int kVtkTetra = 10;
constexpr int kVtkHexahedron = 12;
constexpr int kVtkWedge = 13;
constexpr int kVtkPyramid = 14;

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
    {3, 2, kVtkTriangle, "triangle"},
    {4, 2, kVtkQuad, "quadrilateral"},
    {4, 3, kVtkTetra, "tetrahedron"},
    {6, 3, kVtkWedge, "wedge"},
    {8, 3, kVtkHexahedron, "hexahedron"},
    {5, 3, kVtkPyramid, "pyramid"},  // base 0-1-2-3 along its boundary, then the apex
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
