// Numbers a host should never send, and numbers at the ends of the double
// range: non-finite values are refused before anything is written, and
// extreme magnitudes give the results of the same mesh at unit size.
#include "entry_point_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Where a non-finite value goes: a scalar argument, or one value of a node.
enum class Slot { iso_value, max_distance, x, y, z, phi };

struct NonFinitePlacement {
  Slot slot;
  double fraction;  // of the node range: 0 first node, 0.5 middle, 1 last
};

// More nodes than one run of the threaded checks, so that a bad value in a
// late node is found by another thread than the first.
LevelsetMeshData validation_mesh() {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 300, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double) { return std::hypot(x, y) - 0.5; });
  return mesh;
}

TEST(BadNumbers, NonFiniteValuesAreRefusedWithOutputUntouched) {
  const LevelsetMeshData valid = validation_mesh();
  const std::size_t last = valid.node_phi.size() - 1;
  const NonFinitePlacement placements[] = {
      {Slot::iso_value, 0},   {Slot::max_distance, 0}, {Slot::x, 0},   {Slot::y, 0.5},
      {Slot::z, 1},           {Slot::phi, 0},          {Slot::phi, 0.5}, {Slot::phi, 1},
      {Slot::x, 1},           {Slot::z, 0.5},
  };
  for (const double bad : {kNaN, kInf, -kInf}) {
    for (const NonFinitePlacement& placement : placements) {
      LevelsetMeshData mesh = valid;
      double iso_value = 0.0;
      double max_distance = 0.25;
      const std::size_t node = static_cast<std::size_t>(placement.fraction * last);
      switch (placement.slot) {
        case Slot::iso_value: iso_value = bad; break;
        case Slot::max_distance: max_distance = bad; break;
        case Slot::x: mesh.node_coords[3 * node] = bad; break;
        case Slot::y: mesh.node_coords[3 * node + 1] = bad; break;
        case Slot::z: mesh.node_coords[3 * node + 2] = bad; break;
        case Slot::phi: mesh.node_phi[node] = bad; break;
      }
      for (const EntryPoint& entry : kEntryPoints) {
        SCOPED_TRACE("value " + std::to_string(bad) + ", slot " +
                     std::to_string(static_cast<int>(placement.slot)) + ", node " +
                     std::to_string(node) + ", entry " + entry.name);
        std::vector<double> out(mesh.node_phi.size(), 42.0);
        const std::vector<double> untouched = out;
        EXPECT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), iso_value, max_distance,
                                   out.data()),
                  THARNWICK_INVALID_INPUT);
        EXPECT_TRUE(same_bits(out, untouched));
        // In place, the level set survives the refusal.
        std::vector<double> in_place = mesh.node_phi;
        EXPECT_EQ(call_entry_point(entry, mesh, in_place.data(), iso_value, max_distance,
                                   in_place.data()),
                  THARNWICK_INVALID_INPUT);
        EXPECT_TRUE(same_bits(in_place, mesh.node_phi));
      }
    }
  }
}

// The sphere (circle) of radius 0.5 on [-1, 1]^d.
LevelsetMeshData unit_sphere_mesh(MeshShape shape) {
  LevelsetMeshData mesh = make_structured_mesh(shape, 6, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z) - 0.5;
  });
  return mesh;
}

LevelsetMeshData scaled_mesh(LevelsetMeshData mesh, double factor) {
  for (double& c : mesh.node_coords) c *= factor;
  return mesh;
}

// A mesh scaled by a power of two gives exactly the unit mesh's results,
// scaled: from meshes near the largest double down to the smallest normal
// numbers, clamped and not, on every entry point.
TEST(BadNumbers, PowerOfTwoScalesGiveScaledResultsExactly) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra, MeshShape::hexahedra}) {
    const LevelsetMeshData unit = unit_sphere_mesh(shape);
    for (const EntryPoint& entry : kEntryPoints) {
      for (const double clamp : {0.0, 0.3}) {
        std::vector<double> expected(unit.node_phi.size());
        ASSERT_EQ(call_entry_point(entry, unit, unit.node_phi.data(), 0.0, clamp, expected.data()),
                  THARNWICK_SUCCESS);
        for (const int exponent : {-1000, -600, -300, -100, -65, 65, 100, 300, 600, 1023}) {
          SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + ", entry " +
                       entry.name + ", clamp " + std::to_string(clamp) + ", 2^" +
                       std::to_string(exponent));
          const LevelsetMeshData mesh = scaled_mesh(unit, std::ldexp(1.0, exponent));
          std::vector<double> out(unit.node_phi.size());
          ASSERT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0,
                                     std::ldexp(clamp, exponent), out.data()),
                    THARNWICK_SUCCESS);
          for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], std::ldexp(expected[i], exponent)) << "node " << i;
          }
        }
      }
    }
  }
}

// Decimal scales are not exact, but the results stay within rounding of the
// mesh size; clamps far larger or smaller than the mesh behave as they
// should: no effect, or every result at the bound.
TEST(BadNumbers, ExtremeMeshesGiveResultsToRoundingOfTheirSize) {
  struct Row {
    double size;
    double clamp;  // relative to size; 0 for none
  };
  const Row rows[] = {{1e300, 0.0}, {1e300, 0.3}, {1e-300, 0.0}, {1e-300, 0.3},
                      {1e308, 0.0}, {1e-307, 0.3}};
  for (MeshShape shape : {MeshShape::quadrilaterals, MeshShape::wedges}) {
    const LevelsetMeshData unit = unit_sphere_mesh(shape);
    for (const Row& row : rows) {
      std::vector<double> expected(unit.node_phi.size());
      ASSERT_EQ(
          call_entry_point(kBaseline, unit, unit.node_phi.data(), 0.0, row.clamp, expected.data()),
          THARNWICK_SUCCESS);
      const LevelsetMeshData mesh = scaled_mesh(unit, row.size);
      for (const EntryPoint& entry : kEntryPoints) {
        SCOPED_TRACE("size " + std::to_string(row.size) + ", entry " + entry.name);
        std::vector<double> out(unit.node_phi.size());
        ASSERT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0, row.clamp * row.size,
                                   out.data()),
                  THARNWICK_SUCCESS);
        for (std::size_t i = 0; i < out.size(); ++i) {
          ASSERT_NEAR(out[i] / row.size, expected[i], 1e-12) << "node " << i;
        }
      }
    }
  }
  const LevelsetMeshData tiny = scaled_mesh(unit_sphere_mesh(MeshShape::tetrahedra), 1e-300);
  const LevelsetMeshData huge = scaled_mesh(unit_sphere_mesh(MeshShape::tetrahedra), 1e300);
  for (const EntryPoint& entry : kEntryPoints) {
    std::vector<double> unclamped(tiny.node_phi.size());
    std::vector<double> out(tiny.node_phi.size());
    ASSERT_EQ(call_entry_point(entry, tiny, tiny.node_phi.data(), 0.0, 0.0, unclamped.data()),
              THARNWICK_SUCCESS);
    ASSERT_EQ(call_entry_point(entry, tiny, tiny.node_phi.data(), 0.0, 1e300, out.data()),
              THARNWICK_SUCCESS);
    EXPECT_TRUE(same_bits(out, unclamped));
    // A clamp below any distance on the mesh puts every node at the bound.
    ASSERT_EQ(call_entry_point(entry, huge, huge.node_phi.data(), 0.0, 1e-300, out.data()),
              THARNWICK_SUCCESS);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], huge.node_phi[i] >= 0.0 ? 1e-300 : -1e-300) << "node " << i;
    }
  }
}

// The level set's magnitude does not matter: values near the largest
// double, whose differences overflow, and values far below 1e-30, where
// VTK's contour would find nothing, give the distances of the same level set
// at unit size (bit for bit for a power of two).
TEST(BadNumbers, LevelSetMagnitudeDoesNotMatter) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra}) {
    const LevelsetMeshData unit = unit_sphere_mesh(shape);
    for (const EntryPoint& entry : kEntryPoints) {
      std::vector<double> expected(unit.node_phi.size());
      ASSERT_EQ(call_entry_point(entry, unit, unit.node_phi.data(), 0.1, 0.0, expected.data()),
                THARNWICK_SUCCESS);
      for (const double factor : {0x1p1020, 0x1p-1000, 0x1p-100, 1e300, 1e-40, 1e-300}) {
        SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + ", entry " + entry.name +
                     ", factor " + std::to_string(factor));
        LevelsetMeshData mesh = unit;
        for (double& phi : mesh.node_phi) phi *= factor;
        std::vector<double> out(unit.node_phi.size());
        ASSERT_EQ(
            call_entry_point(entry, mesh, mesh.node_phi.data(), 0.1 * factor, 0.0, out.data()),
            THARNWICK_SUCCESS);
        int exponent = 0;
        const bool exact = std::frexp(factor, &exponent) == 0.5;  // a power of two
        for (std::size_t i = 0; i < out.size(); ++i) {
          if (exact) {
            ASSERT_EQ(out[i], expected[i]) << "node " << i;
          } else {
            ASSERT_NEAR(out[i], expected[i], 1e-12) << "node " << i;
          }
        }
      }
    }
  }

  // Values at the largest double on both sides of the iso value.
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 4, 0.0, 1.0);
  constexpr double kLargest = std::numeric_limits<double>::max();
  assign_level_set(mesh, [](double x, double, double) { return x < 0.5 ? -kLargest : kLargest; });
  LevelsetMeshData unit_step = mesh;
  assign_level_set(unit_step, [](double x, double, double) { return x < 0.5 ? -1.0 : 1.0; });
  for (const EntryPoint& entry : kEntryPoints) {
    std::vector<double> expected(mesh.node_phi.size());
    ASSERT_EQ(
        call_entry_point(entry, unit_step, unit_step.node_phi.data(), 0.0, 0.0, expected.data()),
        THARNWICK_SUCCESS);
    std::vector<double> out(mesh.node_phi.size());
    ASSERT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
              THARNWICK_SUCCESS);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-12);
  }
}

// Coordinates in the subnormal range carry fewer digits: the results are
// finite and as good as those digits.
TEST(BadNumbers, SubnormalCoordinatesGiveFiniteResults) {
  const LevelsetMeshData unit = unit_sphere_mesh(MeshShape::triangles);
  std::vector<double> expected(unit.node_phi.size());
  ASSERT_EQ(call_entry_point(kBaseline, unit, unit.node_phi.data(), 0.0, 0.0, expected.data()),
            THARNWICK_SUCCESS);
  const double size = std::ldexp(1.0, -1060);  // 14 significant bits left
  const LevelsetMeshData mesh = scaled_mesh(unit, size);
  for (const EntryPoint& entry : kEntryPoints) {
    std::vector<double> out(unit.node_phi.size());
    ASSERT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
              THARNWICK_SUCCESS);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i]));
      ASSERT_NEAR(out[i] / size, expected[i], 1e-3) << "node " << i;
    }
  }
}

}  // namespace
}  // namespace tharnwick
