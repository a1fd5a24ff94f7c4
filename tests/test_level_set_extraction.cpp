#include "stage_calls.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkContourFilter.h>
#include <vtkIdList.h>
#include <vtkNew.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace tharnwick {
namespace {

LevelsetMeshData sphere_mesh(MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - 0.36);
  });
  return mesh;
}

// The cells of a poly-data as sorted lists of their corner coordinates,
// themselves sorted: equal for the same surface whatever the numbering.
std::vector<std::vector<std::array<double, 3>>> cell_geometry(vtkPolyData* poly) {
  std::vector<std::vector<std::array<double, 3>>> cells;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < poly->GetNumberOfCells(); ++c) {
    poly->GetCellPoints(c, ids);
    std::vector<std::array<double, 3>> corners;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) {
      std::array<double, 3> p;
      poly->GetPoint(ids->GetId(k), p.data());
      corners.push_back(p);
    }
    std::sort(corners.begin(), corners.end());
    cells.push_back(corners);
  }
  std::sort(cells.begin(), cells.end());
  return cells;
}

using CellGeometry = std::vector<std::vector<std::array<double, 3>>>;

// The cells of which no two corners coincide: what a filter that merges
// points keeps (it drops a piece whose corners became one point).
CellGeometry without_coincident_corners(const CellGeometry& cells) {
  CellGeometry kept;
  for (const auto& corners : cells) {
    // corners are sorted, so coincident ones are neighbours.
    if (std::adjacent_find(corners.begin(), corners.end()) == corners.end()) {
      kept.push_back(corners);
    }
  }
  return kept;
}

TEST(LevelSetExtraction, NullGridOrUnreachedIsoValueGivesNothing) {
  EXPECT_FALSE(extract_zero_level_set(nullptr, 0.0));
  const LevelsetMeshData mesh = sphere_mesh(MeshShape::tetrahedra, 4);
  vtkSmartPointer<vtkUnstructuredGrid> grid = assemble(mesh);
  const auto [lowest, highest] =
      std::minmax_element(mesh.node_phi.begin(), mesh.node_phi.end());
  EXPECT_FALSE(extract_zero_level_set(grid, *highest + 1.0));
  EXPECT_FALSE(extract_zero_level_set(grid, *lowest - 1.0));
  EXPECT_TRUE(extract_zero_level_set(grid, 0.0));
}

// Lines from 2-D cells, polygons from 3-D cells, and the same cells as the
// contour filter gives with every setting at its default.
TEST(LevelSetExtraction, SameSurfaceAsTheDefaultFilterForEveryElementType) {
  const struct { MeshShape shape; int cells; bool lines; } rows[] = {
      {MeshShape::triangles, 12, true},   {MeshShape::quadrilaterals, 12, true},
      {MeshShape::tetrahedra, 6, false},  {MeshShape::wedges, 6, false},
      {MeshShape::hexahedra, 6, false},   {MeshShape::mixed, 6, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.shape));
    const LevelsetMeshData mesh = sphere_mesh(row.shape, row.cells);
    vtkSmartPointer<vtkUnstructuredGrid> grid = assemble(mesh);
    vtkSmartPointer<vtkPolyData> level_set = extract_zero_level_set(grid, 0.0);
    ASSERT_TRUE(level_set);
    EXPECT_GT(level_set->GetNumberOfPoints(), 0);
    if (row.lines) {
      EXPECT_GT(level_set->GetNumberOfLines(), 0);
      EXPECT_EQ(level_set->GetNumberOfPolys(), 0);
    } else {
      EXPECT_GT(level_set->GetNumberOfPolys(), 0);
      EXPECT_EQ(level_set->GetNumberOfLines(), 0);
    }
    EXPECT_EQ(level_set->GetNumberOfVerts(), 0);

    vtkNew<vtkContourFilter> reference;
    reference->SetInputData(grid);
    reference->SetValue(0, 0.0);
    reference->Update();
    EXPECT_EQ(cell_geometry(level_set), cell_geometry(reference->GetOutput()));
  }
}

// Level sets that trip up shortcuts in the contouring: values exactly at a
// non-zero iso value, a range beyond single precision, a constant field.
// Where nodes lie on the iso value the default filter, which merges points,
// drops the pieces that collapse there; the extraction keeps them.
TEST(LevelSetExtraction, SameSurfaceAsTheDefaultFilterOnAwkwardValues) {
  const struct {
    const char* name;
    double iso_value;
    std::function<double(double, double, double)> phi;
  } rows[] = {
      {"largest values exactly at the iso value", 123.456,
       [](double x, double, double) { return x > 0.2 ? 123.456 : 122.456; }},
      {"range beyond single precision", 1.0,
       [](double x, double, double) { return x > 0.0 ? 1e300 : 0.0; }},
      {"constant", 2.0, [](double, double, double) { return 2.0; }},
  };
  for (const auto& row : rows) {
    for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra, MeshShape::hexahedra}) {
      SCOPED_TRACE(testing::Message() << row.name << ", shape " << static_cast<int>(shape));
      LevelsetMeshData mesh = make_structured_mesh(shape, 6, -1.0, 1.0);
      assign_level_set(mesh, row.phi);
      vtkSmartPointer<vtkUnstructuredGrid> grid = assemble(mesh);
      vtkNew<vtkContourFilter> reference;
      reference->SetInputData(grid);
      reference->SetValue(0, row.iso_value);
      reference->Update();
      vtkSmartPointer<vtkPolyData> level_set = extract_zero_level_set(grid, row.iso_value);
      if (reference->GetOutput()->GetNumberOfCells() == 0) {
        EXPECT_FALSE(level_set);
      } else {
        ASSERT_TRUE(level_set);
        // The same pieces, and besides them only the collapsed ones that the
        // default filter drops (corners on the iso value, or rounded onto one
        // another when the range is wide).
        const CellGeometry ours = cell_geometry(level_set);
        EXPECT_EQ(without_coincident_corners(ours), cell_geometry(reference->GetOutput()));
      }
    }
  }
}

// Only the elements with corners on both sides contribute to the contour, so
// the grid of those alone gives the same pieces.
TEST(LevelSetExtraction, InterfaceGridGivesTheSameSurface) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::quadrilaterals, MeshShape::tetrahedra,
                          MeshShape::wedges, MeshShape::hexahedra, MeshShape::mixed}) {
    SCOPED_TRACE(static_cast<int>(shape));
    LevelsetMeshData mesh = sphere_mesh(shape, 7);
    // A node exactly at the iso value counts as above it, on both paths.
    mesh.node_phi[mesh.node_phi.size() / 2] = 0.0;
    vtkSmartPointer<vtkPolyData> whole = extract_zero_level_set(assemble(mesh), 0.0);
    vtkSmartPointer<vtkUnstructuredGrid> interface = build_interface_grid(
        node_count_of(mesh), mesh.node_coords.data(), element_count_of(mesh),
        mesh.element_types.data(), mesh.element_offsets.data(),
        mesh.element_connectivity.data(), mesh.node_phi.data(), 0.0);
    EXPECT_LT(interface->GetNumberOfCells(), element_count_of(mesh));
    vtkSmartPointer<vtkPolyData> part = extract_zero_level_set(interface, 0.0);
    ASSERT_TRUE(whole && part);
    EXPECT_EQ(cell_geometry(part), cell_geometry(whole));
  }
}

TEST(LevelSetExtraction, ResultOutlivesTheGridAndRepeatsExactly) {
  const LevelsetMeshData mesh = sphere_mesh(MeshShape::hexahedra, 5);
  vtkSmartPointer<vtkUnstructuredGrid> grid = assemble(mesh);
  vtkSmartPointer<vtkPolyData> first = extract_zero_level_set(grid, 0.1);
  vtkSmartPointer<vtkPolyData> second = extract_zero_level_set(grid, 0.1);
  ASSERT_TRUE(first && second);
  const auto geometry = cell_geometry(first);
  EXPECT_EQ(geometry, cell_geometry(second));
  EXPECT_EQ(first->GetReferenceCount(), 1);  // the handle is the only owner
  grid = nullptr;
  EXPECT_EQ(cell_geometry(first), geometry);
}

}  // namespace
}  // namespace tharnwick
