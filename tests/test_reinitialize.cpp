// The whole call through the exported C function, on generated meshes with
// known exact distances.
#include "mesh_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kRadius = 0.6;

double exact_sphere_distance(const double* p) {
  return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - kRadius;
}

// Largest error against the exact distance to the circle or sphere of radius
// kRadius, reinitializing 3(|x|^2 - r^2), which is not a distance itself.
double largest_sphere_error(MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - kRadius * kRadius);
  });
  std::vector<double> out(mesh.node_phi.size());
  EXPECT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
            THARNWICK_SUCCESS);
  double largest = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    largest = std::max(largest, std::abs(out[i] - exact_sphere_distance(&mesh.node_coords[3 * i])));
  }
  return largest;
}

struct ShapeRow {
  MeshShape shape;
  int coarse_cells;
};

const ShapeRow kShapes[] = {
    {MeshShape::triangles, 16}, {MeshShape::quadrilaterals, 16},
    {MeshShape::tetrahedra, 8}, {MeshShape::wedges, 8},
    {MeshShape::hexahedra, 8},  {MeshShape::mixed, 9},
};

// The extracted iso-line or iso-surface is piecewise linear, so the distance
// error is second order: halving the spacing divides it by about four.
TEST(Reinitialize, SecondOrderConvergenceToTheExactSphereDistance) {
  for (const ShapeRow& row : kShapes) {
    SCOPED_TRACE(static_cast<int>(row.shape));
    const double coarse = largest_sphere_error(row.shape, row.coarse_cells);
    const double fine = largest_sphere_error(row.shape, 2 * row.coarse_cells);
    EXPECT_LT(coarse, 0.05);
    EXPECT_GT(coarse / fine, 3.0) << "coarse " << coarse << " fine " << fine;
  }
}

// A level set linear in x has the plane x = 0.3 as its exact iso-surface on
// every element type, so every node gets its exact distance to the plane.
TEST(Reinitialize, PlanarInterfaceGivesExactDistances) {
  for (const ShapeRow& row : kShapes) {
    SCOPED_TRACE(static_cast<int>(row.shape));
    LevelsetMeshData mesh = make_structured_mesh(row.shape, row.coarse_cells, -1.0, 1.0);
    assign_level_set(mesh, [](double x, double, double) { return 2.5 * (x - 0.3); });
    std::vector<double> out(mesh.node_phi.size());
    ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
              THARNWICK_SUCCESS);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], mesh.node_coords[3 * i] - 0.3, 1e-12) << "node " << i;
    }
  }
}

TEST(Reinitialize, IsoValueOtherThanZero) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::hexahedra, 6, -1.0, 1.0);
  assign_level_set(mesh, [](double, double y, double) { return y; });
  std::vector<double> out(mesh.node_phi.size());
  ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), -0.25, 0.0, out.data()),
            THARNWICK_SUCCESS);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_NEAR(out[i], mesh.node_coords[3 * i + 1] + 0.25, 1e-12);
  }
}

// Results written over the level set itself equal those in a separate array,
// bit for bit, clamped or not.
TEST(Reinitialize, InPlaceEqualsSeparateOutputBitForBit) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra, MeshShape::mixed}) {
    for (double max_distance : {0.0, 0.2}) {
      SCOPED_TRACE(static_cast<int>(shape));
      LevelsetMeshData mesh = make_structured_mesh(shape, 6, -1.0, 1.0);
      assign_level_set(mesh, [](double x, double y, double z) {
        return x * x + 2 * y * y + z * z - 0.3;
      });
      std::vector<double> separate(mesh.node_phi.size());
      ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, max_distance, separate.data()),
                THARNWICK_SUCCESS);
      std::vector<double> in_place = mesh.node_phi;
      ASSERT_EQ(reinitialize(mesh, in_place.data(), 0.0, max_distance, in_place.data()),
                THARNWICK_SUCCESS);
      EXPECT_EQ(0, std::memcmp(separate.data(), in_place.data(),
                               separate.size() * sizeof(double)));
    }
  }
}

TEST(Reinitialize, ClampBoundsEveryResult) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 8, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return 3.0 * (x * x + y * y + z * z - kRadius * kRadius);
  });
  std::vector<double> unclamped(mesh.node_phi.size()), clamped(mesh.node_phi.size());
  ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, unclamped.data()), 0);
  ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.25, clamped.data()), 0);
  int clamped_nodes = 0;
  for (std::size_t i = 0; i < clamped.size(); ++i) {
    ASSERT_EQ(clamped[i], std::clamp(unclamped[i], -0.25, 0.25));
    clamped_nodes += std::abs(unclamped[i]) > 0.25;
  }
  EXPECT_GT(clamped_nodes, 0);
}

// Cells 1e-5 across: the same distances, scaled.
TEST(Reinitialize, TinyMeshGivesTheSameDistancesScaled) {
  constexpr double kScale = 1e-5;
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra}) {
    SCOPED_TRACE(static_cast<int>(shape));
    LevelsetMeshData mesh = make_structured_mesh(shape, 12, -1.0, 1.0);
    LevelsetMeshData tiny = make_structured_mesh(shape, 12, -kScale, kScale);
    auto phi = [](double x, double y, double z) { return x * x + y * y + z * z - 0.36; };
    assign_level_set(mesh, phi);
    tiny.node_phi = mesh.node_phi;
    std::vector<double> out(mesh.node_phi.size()), tiny_out(mesh.node_phi.size());
    ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()), 0);
    ASSERT_EQ(reinitialize(tiny, tiny.node_phi.data(), 0.0, 0.0, tiny_out.data()), 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(tiny_out[i], out[i] * kScale, 1e-12 * kScale) << "node " << i;
    }
  }
}

TEST(Reinitialize, UnreachedIsoValueLeavesTheOutputUntouched) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::quadrilaterals, 4, 0.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double) { return x + y; });
  for (double iso_value : {2.5, -0.5}) {
    std::vector<double> out(mesh.node_phi.size(), 42.0);
    EXPECT_EQ(reinitialize(mesh, mesh.node_phi.data(), iso_value, 0.0, out.data()),
              THARNWICK_EMPTY_LEVEL_SET);
    for (double value : out) ASSERT_EQ(value, 42.0);
  }
}

// A node whose squared distance would overflow is computed on the mesh
// brought to unit size: it gets its distance, and so do the others, to
// rounding of the largest coordinate.
TEST(Reinitialize, FarNodeGetsItsDistance) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 4, 0.0, 1.0);
  const int used_nodes = node_count_of(mesh);
  mesh.node_coords.insert(mesh.node_coords.end(), {1e200, 0.0, 0.0, 0.5, 0.5, 0.0});
  assign_level_set(mesh, [](double x, double, double) { return x - 0.5; });
  std::vector<double> out(mesh.node_phi.size(), 42.0);
  EXPECT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()), THARNWICK_SUCCESS);
  for (int i = 0; i < used_nodes; ++i) {
    ASSERT_NEAR(out[i], mesh.node_coords[3 * i] - 0.5, 1e-12 * 1e200);
  }
  EXPECT_NEAR(out[used_nodes], 1e200, 1e-12 * 1e200);
  EXPECT_NEAR(out[used_nodes + 1], 0.0, 1e-12 * 1e200);
}

}  // namespace
}  // namespace tharnwick
