#include "stage_calls.h"
#include "binary_tree.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SurfaceTree, DistanceToEachRegionOfATriangle) {
  const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0};
  struct Row {
    double p[3];
    double expected;  // squared distance
  };
  const Row rows[] = {
      {{0.5, 0.5, 3}, 9},      // above the face
      {{0.5, 0.5, 0}, 0},      // on it
      {{-1, -1, 0}, 2},        // beyond vertex a
      {{4, -1, 1}, 4 + 1 + 1}, // beyond vertex b
      {{-1, 5, 0}, 1 + 9},     // beyond vertex c
      {{1, -2, 0}, 4},         // beyond edge ab
      {{-3, 1, 4}, 9 + 16},    // beyond edge ac
      {{2, 2, 0}, 2},          // beyond edge bc
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.p[0] << " " << row.p[1] << " " << row.p[2]);
    EXPECT_NEAR(squared_distance_to_triangle(row.p, a, b, c), row.expected, 1e-14);
  }
  const double p[3] = {3, 4, 0};
  EXPECT_DOUBLE_EQ(squared_distance_to_segment(p, a, b), 1 + 16);
  EXPECT_DOUBLE_EQ(squared_distance_to_segment(p, a, a), 25);  // a point
}

// The tree answers exactly what a search of every primitive answers, with
// and without a bound.
TEST(SurfaceTree, QueriesEqualBruteForce) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra, MeshShape::mixed}) {
    SCOPED_TRACE(static_cast<int>(shape));
    LevelsetMeshData mesh = make_structured_mesh(shape, 9, -1.0, 1.0);
    assign_level_set(mesh, [](double x, double y, double z) {
      return x * x + 0.5 * y * y + z * z - 0.4 + 0.2 * std::sin(5 * x);
    });
    vtkSmartPointer<vtkPolyData> level_set = extract_zero_level_set(assemble(mesh), 0.0);
    ASSERT_TRUE(level_set);
    const SurfaceTree tree =
        build_surface_tree(collect_surface_primitives(level_set, mesh.dimension));
    ASSERT_FALSE(tree.nodes.empty());
    const int k = tree.corners_per_primitive;
    EXPECT_EQ(k, mesh.dimension == 2 ? 2 : 3);

    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1.5, 1.5);
    for (int q = 0; q < 300; ++q) {
      const double p[3] = {coordinate(random), coordinate(random),
                           mesh.dimension == 3 ? coordinate(random) : 0.0};
      double brute = kInf;
      for (std::size_t c = 0; c < tree.corners.size(); c += 3 * k) {
        const double* v = &tree.corners[c];
        brute = std::min(brute, k == 2 ? squared_distance_to_segment(p, v, v + 3)
                                       : squared_distance_to_triangle(p, v, v + 3, v + 6));
      }
      ASSERT_EQ(closest_squared_distance(tree, p, kInf), brute);
      ASSERT_EQ(closest_squared_distance(tree, p, brute), brute);  // a bound met exactly
      ASSERT_EQ(closest_squared_distance(tree, p, 0.99 * brute), kInf);
    }
  }
}

// A triangle whose corners lie on one line is a collapsed piece of the
// contour: it is kept, and measured as the segment it is.
TEST(SurfaceTree, ZeroAreaTrianglesAreMeasuredAsTheirEdges) {
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(2, 0, 0);  // on the line through the first two
  vtkNew<vtkCellArray> polys;
  const vtkIdType ids[3] = {0, 1, 2};
  polys->InsertNextCell(3, ids);
  vtkNew<vtkPolyData> degenerate;
  degenerate->SetPoints(points);
  degenerate->SetPolys(polys);
  const SurfacePrimitives primitives = collect_surface_primitives(degenerate, 3);
  ASSERT_EQ(primitives.count(), 1u);
  const SurfaceTree tree = build_surface_tree(primitives);
  const double above_the_middle[3] = {1.0, 0.5, 0.0};
  const double beyond_the_end[3] = {2.0, 0.0, 3.0};
  EXPECT_EQ(closest_squared_distance(tree, above_the_middle, 1e300), 0.25);
  EXPECT_EQ(closest_squared_distance(tree, beyond_the_end, 1e300), 9.0);
}

}  // namespace
}  // namespace tharnwick
