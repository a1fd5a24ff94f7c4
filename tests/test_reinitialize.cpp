// The whole call through every entry point, on generated meshes with known
// exact distances.
#include "entry_point_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kRadius = 0.6;

// Each test runs on every entry point.
class Reinitialize : public testing::TestWithParam<EntryPoint> {
 protected:
  int reinitialize(const LevelsetMeshData& mesh, const double* phi, double iso_value,
                   double max_distance, double* out) const {
    return call_entry_point(GetParam(), mesh, phi, iso_value, max_distance, out);
  }
};

// Level sets of the tests below. scaled_sphere is zero on the sphere of
// radius kRadius and not a distance.
double ellipsoid(double x, double y, double z) { return x * x + 2 * y * y + z * z - 0.3; }
double bent_surface(double x, double y, double z) { return x + y * y - z * 0.5; }
double sphere_of_radius_half(double x, double y, double z) { return x * x + y * y + z * z - 0.25; }
double scaled_sphere(double x, double y, double z) {
  return 3.0 * (x * x + y * y + z * z - kRadius * kRadius);
}

double exact_sphere_distance(const double* p) {
  return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - kRadius;
}

// Largest error against the exact distance to the circle or sphere of radius
// kRadius, reinitializing 3(|x|^2 - r^2), which is not a distance itself.
double largest_sphere_error(const EntryPoint& entry, MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
  assign_level_set(mesh, scaled_sphere);
  std::vector<double> out(mesh.node_phi.size());
  EXPECT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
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
TEST_P(Reinitialize, SecondOrderConvergenceToTheExactSphereDistance) {
  for (const ShapeRow& row : kShapes) {
    SCOPED_TRACE(static_cast<int>(row.shape));
    const double coarse = largest_sphere_error(GetParam(), row.shape, row.coarse_cells);
    const double fine = largest_sphere_error(GetParam(), row.shape, 2 * row.coarse_cells);
    EXPECT_LT(coarse, 0.05);
    EXPECT_GT(coarse / fine, 3.0) << "coarse " << coarse << " fine " << fine;
  }
}

// A level set linear in x has the plane x = 0.3 as its exact iso-surface on
// every element type, so every node gets its exact distance to the plane.
TEST_P(Reinitialize, PlanarInterfaceGivesExactDistances) {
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

TEST_P(Reinitialize, IsoValueOtherThanZero) {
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
TEST_P(Reinitialize, InPlaceEqualsSeparateOutputBitForBit) {
  const struct {
    MeshShape shape;
    int cells;
    double (*phi)(double, double, double);
    double iso_value;
  } rows[] = {
      {MeshShape::triangles, 6, ellipsoid, 0.0},
      {MeshShape::tetrahedra, 6, ellipsoid, 0.0},
      {MeshShape::mixed, 6, ellipsoid, 0.0},
      // Enough nodes for several runs of the node loop, at another iso value.
      {MeshShape::hexahedra, 12, bent_surface, 0.1},
  };
  for (const auto& row : rows) {
    for (double max_distance : {0.0, 0.2}) {
      SCOPED_TRACE(testing::Message()
                   << "shape " << static_cast<int>(row.shape) << ", max_distance " << max_distance);
      LevelsetMeshData mesh = make_structured_mesh(row.shape, row.cells, -1.0, 1.0);
      assign_level_set(mesh, row.phi);
      std::vector<double> separate(mesh.node_phi.size());
      ASSERT_EQ(
          reinitialize(mesh, mesh.node_phi.data(), row.iso_value, max_distance, separate.data()),
          THARNWICK_SUCCESS);
      std::vector<double> in_place = mesh.node_phi;
      ASSERT_EQ(reinitialize(mesh, in_place.data(), row.iso_value, max_distance, in_place.data()),
                THARNWICK_SUCCESS);
      EXPECT_EQ(0, std::memcmp(separate.data(), in_place.data(),
                               separate.size() * sizeof(double)));
    }
  }
}

// With a clamp, every result is the unclamped one brought into the band:
// exactly the bound beyond it, the same value within.
TEST_P(Reinitialize, ClampBoundsEveryResult) {
  const struct {
    int cells;
    double (*phi)(double, double, double);
    double max_distance;
  } rows[] = {{8, scaled_sphere, 0.25}, {12, sphere_of_radius_half, 0.2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.cells << " cells, max_distance " << row.max_distance);
    LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, row.cells, -1.0, 1.0);
    assign_level_set(mesh, row.phi);
    std::vector<double> unclamped(mesh.node_phi.size()), clamped(mesh.node_phi.size());
    ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, unclamped.data()), 0);
    ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, row.max_distance, clamped.data()), 0);
    int clamped_nodes = 0;
    for (std::size_t i = 0; i < clamped.size(); ++i) {
      ASSERT_EQ(clamped[i], std::clamp(unclamped[i], -row.max_distance, row.max_distance))
          << "node " << i;
      clamped_nodes += std::abs(unclamped[i]) > row.max_distance;
    }
    EXPECT_GT(clamped_nodes, 0);
  }
}

// Cells 1e-5 across: the same distances, scaled.
TEST_P(Reinitialize, TinyMeshGivesTheSameDistancesScaled) {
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

TEST_P(Reinitialize, UnreachedIsoValueLeavesTheOutputUntouched) {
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
TEST_P(Reinitialize, FarNodeGetsItsDistance) {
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

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, Reinitialize, testing::ValuesIn(kEntryPoints),
                         [](const testing::TestParamInfo<EntryPoint>& info) {
                           return test_name_of(info.param);
                         });

}  // namespace
}  // namespace tharnwick
