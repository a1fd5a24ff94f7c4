// Meshes and level sets of extreme magnitude brought to unit size: when a
// copy is made, that it is the caller's values times a power of two,
// exactly, and that lengths go back to the caller's unit exactly.
#include "reinit/unit_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tharnwick {
namespace {

TEST(UnitScaling, ScalesOnlyOutsideTheUnitRangeAndExactly) {
  const struct {
    const char* name;
    double magnitude;  // of the coordinates and of the level set alike
    bool scaled;
  } rows[] = {
      {"unit", 1.0, false},
      {"zero", 0.0, false},
      {"just below 2^64", std::nextafter(0x1p64, 0.0), false},
      {"2^64", 0x1p64, true},
      {"2^-65", 0x1p-65, false},
      {"just below 2^-65", std::nextafter(0x1p-65, 0.0), true},
      {"1e300", 1e300, true},
      {"1e-300", 1e-300, true},
      {"subnormal", 4.9e-324, true},
      {"the largest double", std::numeric_limits<double>::max(), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const double m = row.magnitude;
    const std::vector<double> coords = {m, -m / 3, 0.0, -m, m / 7, m / 2};
    const std::vector<double> phi = {-m / 5, m};
    const double iso = m / 9;
    UnitSizedMesh unit;
    bring_to_unit_size(2, coords.data(), phi.data(), iso,
                       largest_magnitude(1, coords.size(), coords.data(), 0.0),
                       largest_magnitude(1, phi.size(), phi.data(), iso), &unit);
    EXPECT_EQ(unit.node_coords == coords.data(), !row.scaled);
    EXPECT_EQ(unit.contour_phi == phi.data(), !row.scaled);
    EXPECT_EQ(unit.length_unit.exponent != 0, row.scaled);
    if (!row.scaled) {
      EXPECT_EQ(unit.contour_iso_value, iso);
      continue;
    }
    // In [0.5, 1) at the largest, and every value a power of two apart from
    // the caller's, bit for bit (subnormals excepted: they have no digits
    // to keep, and come back within a unit in their last place).
    double largest = 0.0;
    for (std::size_t k = 0; k < coords.size(); ++k) {
      largest = std::max(largest, std::fabs(unit.node_coords[k]));
      const double back = std::ldexp(unit.node_coords[k], unit.length_unit.exponent);
      if (std::fabs(coords[k]) >= std::numeric_limits<double>::min()) {
        EXPECT_EQ(back, coords[k]) << "coordinate " << k;
      }
    }
    EXPECT_GE(largest, 0.5);
    EXPECT_LT(largest, 1.0);
    // Distances return to the caller's unit exactly, clamped by the
    // caller's bound; the clamp in the stage's unit never cuts a distance
    // the caller's clamp would keep.
    const double distance = unit.node_coords[0] - unit.node_coords[3];
    EXPECT_EQ(unit.length_unit.to_caller(distance, 0.0),
              std::ldexp(distance, unit.length_unit.exponent));
    const double clamp = m / 4;
    if (clamp > 0.0) {
      const double bound = unit.length_unit.search_bound(clamp);
      EXPECT_GT(bound, 0.0);
      EXPECT_LE(std::fabs(unit.length_unit.to_caller(distance, clamp)), clamp);
      if (clamp >= std::numeric_limits<double>::min()) {
        EXPECT_GE(std::ldexp(bound, unit.length_unit.exponent), std::min(clamp, 4.0 * largest));
      }
    }
  }
}

// The largest magnitude is the same on every thread count, and counts the
// extra value too (the iso value, for a level set).
TEST(UnitScaling, LargestMagnitudeOnEveryThreadCount) {
  std::vector<double> values(300000);
  for (std::size_t k = 0; k < values.size(); ++k) {
    values[k] = std::sin(static_cast<double>(k)) * static_cast<double>(k % 977);
  }
  values[123456] = -5e6;
  for (int threads : {1, 3, 16}) {
    EXPECT_EQ(largest_magnitude(threads, values.size(), values.data(), 0.0), 5e6);
    EXPECT_EQ(largest_magnitude(threads, values.size(), values.data(), -7e6), 7e6);
  }
  EXPECT_EQ(largest_magnitude(2, 0, nullptr, -2.5), 2.5);
}

}  // namespace
}  // namespace tharnwick
