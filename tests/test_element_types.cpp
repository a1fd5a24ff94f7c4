#include "reinit/element_types.h"

#include <gtest/gtest.h>
#include <vtkCellType.h>

#include <climits>

namespace tharnwick {
namespace {

struct ElementTypeRow {
  int code;
  int nodes;
  int dimension;
  int vtk_cell_type;
};

// Code 4 is the wedge and 5 the hexahedron, against VTK's own order.
const ElementTypeRow kTable[] = {
    {1, 3, 2, VTK_TRIANGLE},   {2, 4, 2, VTK_QUAD},
    {3, 4, 3, VTK_TETRA},      {4, 6, 3, VTK_WEDGE},
    {5, 8, 3, VTK_HEXAHEDRON},
};

TEST(ElementTypes, TableOfTheFiveCodes) {
  for (const ElementTypeRow& row : kTable) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(nodes_per_element_type(row.code), row.nodes);
    EXPECT_EQ(vtk_cell_type_of_element_type(row.code), row.vtk_cell_type);
    EXPECT_TRUE(element_type_accepted_in_dimension(row.code, row.dimension));
    EXPECT_FALSE(element_type_accepted_in_dimension(row.code, 5 - row.dimension));
  }
  EXPECT_EQ(vtk_cell_type_of_element_type(4), 13);
  EXPECT_EQ(vtk_cell_type_of_element_type(5), 12);
}

TEST(ElementTypes, EveryOtherValueNamesNoType) {
  for (int code : {0, 6, 7, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(nodes_per_element_type(code), -1);
    EXPECT_EQ(vtk_cell_type_of_element_type(code), -1);
    EXPECT_FALSE(element_type_accepted_in_dimension(code, 2));
    EXPECT_FALSE(element_type_accepted_in_dimension(code, 3));
  }
}

}  // namespace
}  // namespace tharnwick
