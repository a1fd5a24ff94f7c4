/*
 * Checks that assembling a vtkUnstructuredGrid carries a flat-array mesh over unchanged: points,
 * cell types, corner order and the level set values as the one point array. Each test builds a
 * LevelsetMeshData, passes it to assemble and gives grid and mesh to expect_grid_matches, which
 * compares them entry by entry, values with exact equality. The meshes cover mixed element types,
 * planar elements with varying z, irregular connectivity, and caller arrays that are overwritten
 * and freed after assembly.
 */
#include "reinit/element_types.h"
#include "stage_calls.h"

#include <gtest/gtest.h>
#include <vtkCellType.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <cstddef>
#include <vector>

namespace tharnwick {
namespace {

// Every point, cell and value of the grid against the flat arrays.
void expect_grid_matches(vtkUnstructuredGrid* grid, const LevelsetMeshData& mesh) {
  const vtkIdType nodes = node_count_of(mesh);
  const vtkIdType elements = element_count_of(mesh);
  ASSERT_EQ(grid->GetNumberOfPoints(), nodes);
  ASSERT_EQ(grid->GetNumberOfCells(), elements);
  // Single precision storage would round coordinates such as 1/3 and break the exact comparison
  // below.
  EXPECT_EQ(grid->GetPoints()->GetDataType(), VTK_DOUBLE);
  for (vtkIdType i = 0; i < nodes; ++i) {
    double p[3];
    grid->GetPoint(i, p);
    for (int d = 0; d < 3; ++d) ASSERT_EQ(p[d], mesh.node_coords[3 * i + d]);
  }
  vtkNew<vtkIdList> ids;
  for (vtkIdType e = 0; e < elements; ++e) {
    ASSERT_EQ(grid->GetCellType(e), vtk_cell_type_of_element_type(mesh.element_types[e]));
    grid->GetCellPoints(e, ids);
    // Element e owns the connectivity entries from offsets[e] up to, not including, offsets[e +
    // 1], so there is one offset more than elements.
    const int begin = mesh.element_offsets[e];
    const int end = mesh.element_offsets[e + 1];
    ASSERT_EQ(ids->GetNumberOfIds(), end - begin);
    for (int k = begin; k < end; ++k) {
      ASSERT_EQ(ids->GetId(k - begin), mesh.element_connectivity[k]);
    }
  }
  vtkPointData* point_data = grid->GetPointData();
  ASSERT_EQ(point_data->GetNumberOfArrays(), 1);
  // The level set must be the active scalars, not merely an array that is present; a null here has
  // to stop the check before it is dereferenced.
  vtkDataArray* phi = point_data->GetScalars();
  ASSERT_NE(phi, nullptr);
  EXPECT_STREQ(phi->GetName(), "phi");
  EXPECT_EQ(phi->GetNumberOfComponents(), 1);
  ASSERT_EQ(phi->GetNumberOfTuples(), nodes);
  for (vtkIdType i = 0; i < nodes; ++i) ASSERT_EQ(phi->GetTuple1(i), mesh.node_phi[i]);
  EXPECT_EQ(grid->GetCellData()->GetNumberOfArrays(), 0);
}

TEST(GridAssembly, MixedThreeDimensionalMeshInElementOrder) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::mixed, 3, 0.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x + 2 * y - z; });
  vtkSmartPointer<vtkUnstructuredGrid> grid = assemble(mesh);
  ASSERT_TRUE(grid);
  expect_grid_matches(grid, mesh);
  // Layers of hexahedra, wedges and tetrahedra: all three VTK types occur, and
  // codes 4 and 5 land on VTK's wedge and hexahedron.
  EXPECT_EQ(grid->GetCellType(0), VTK_HEXAHEDRON);
  // A layer has 3 x 3 = 9 cubes: hexahedra are cells 0 to 8, two wedges per cube make cells 9 to
  // 26, and tetrahedra start at 27.
  EXPECT_EQ(grid->GetCellType(9), VTK_WEDGE);
  EXPECT_EQ(grid->GetCellType(9 + 18), VTK_TETRA);
}

TEST(GridAssembly, TwoDimensionalPointsKeepTheirZ) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::quadrilaterals, 2, 0.0, 1.0);
  for (std::size_t i = 0; i < mesh.node_coords.size() / 3; ++i) {
    // A different z for each node, so a z that was dropped or set to zero shows at every node but
    // the first.
    mesh.node_coords[3 * i + 2] = 0.25 * static_cast<double>(i);
  }
  assign_level_set(mesh, [](double x, double, double) { return x - 0.3; });
  expect_grid_matches(assemble(mesh), mesh);
}

TEST(GridAssembly, UnusedNodesRepeatedIndicesAndUnusualOrderPassUnchanged) {
  LevelsetMeshData mesh;
  mesh.dimension = 3;
  // A hexahedron listed in another order than VTK's, a tetrahedron naming a
  // node twice, and node 8 used by nothing.
  for (int i = 0; i < 9; ++i) {
    // The bits of i are the coordinates: node 5 is (1, 0, 1). Node 8 lands on (0, 0, 0) like node
    // 0, so merging equal points would fail too.
    mesh.node_coords.insert(mesh.node_coords.end(),
                            {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    mesh.node_phi.push_back(0.1 * i - 0.3);
  }
  mesh.element_types = {5, 3};
  mesh.element_offsets = {0, 8, 12};
  mesh.element_connectivity = {7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 1, 2};
  expect_grid_matches(assemble(mesh), mesh);
}

TEST(GridAssembly, GridHoldsCopiesOfTheCallersArrays) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 2, 0.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double) { return x - y; });
  const LevelsetMeshData original = mesh;
  vtkSmartPointer<vtkUnstructuredGrid> grid = assemble(mesh);
  // Overwriting comes before freeing because freed memory may still hold the old values; a grid
  // that shared the arrays would now show -99.
  for (double& v : mesh.node_coords) v = -99.0;
  for (double& v : mesh.node_phi) v = -99.0;
  for (int& v : mesh.element_connectivity) v = 0;
  mesh = LevelsetMeshData{};  // frees the arrays
  expect_grid_matches(grid, original);
}

}  // namespace
}  // namespace tharnwick
