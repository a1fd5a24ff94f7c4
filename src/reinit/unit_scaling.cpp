// Meshes and level sets of extreme magnitude, brought to unit size by a
// power of two.
//
// The closest-point computations form products of up to six coordinate
// differences, which overflow for meshes larger than about 2^170 and lose
// everything to underflow below about 2^-170; the contour's edge parameter
// (iso - phi0) / (phi1 - phi0) overflows for level-set values near the
// largest double, and VTK's contour finds nothing when they differ by less
// than about 1e-30. Multiplying by a power of two is exact, and so is every
// product and quotient formed from the scaled values, so the scaled problem
// gives the original one's answers, multiplied back exactly.
#include "parallel_runs.h"
#include "unit_scaling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

namespace tharnwick {
namespace {

// Values whose largest magnitude lies within [2^-64, 2^64] are used as
// given: every stage is exact there with a wide margin.
constexpr int kLargestUnscaledExponent = 64;

constexpr std::size_t kValuesPerRun = 1 << 16;

// A bound larger than any distance between points of [-1, 1]^3 (at most
// 2 sqrt 3): a clamp beyond it changes nothing on a scaled mesh.
constexpr double kBeyondScaledBox = 4.0;

// The smallest positive normal double: a clamp scaled below it would lose
// its digits, and the caller's clamp is applied after scaling back anyway.
constexpr double kSmallestNormal = 0x1p-1022;

}  // namespace

double largest_magnitude(int thread_count, std::size_t count, const double* values,
                         double also) {
  const std::size_t runs = (count + kValuesPerRun - 1) / kValuesPerRun;
  std::atomic<double> largest{std::fabs(also)};
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kValuesPerRun);
    double run_largest = 0.0;
    for (std::size_t k = run * kValuesPerRun; k < end; ++k) {
      run_largest = std::max(run_largest, std::fabs(values[k]));
    }
    double seen = largest.load();
    while (run_largest > seen && !largest.compare_exchange_weak(seen, run_largest)) {
    }
    return true;
  });
  return largest.load();
}

namespace {

// The power of two 2^e that brings magnitude into [0.5, 1), or 0 when it is
// already within [2^-64, 2^64] or 0.
int unit_scale_exponent(double magnitude) {
  if (magnitude == 0.0) return 0;
  int exponent = 0;
  std::frexp(magnitude, &exponent);  // magnitude = f * 2^exponent, f in [0.5, 1)
  if (exponent >= -kLargestUnscaledExponent && exponent <= kLargestUnscaledExponent) return 0;
  return exponent;
}

std::vector<double> scaled_copy(std::size_t count, const double* values, int exponent) {
  std::vector<double> scaled(count);
  for (std::size_t k = 0; k < count; ++k) scaled[k] = std::ldexp(values[k], -exponent);
  return scaled;
}

}  // namespace

void bring_to_unit_size(int node_count, const double* node_coords, const double* node_phi,
                        double iso_value, double coordinate_magnitude,
                        double level_magnitude, UnitSizedMesh* mesh) {
  bring_coordinates_to_unit_size(node_count, node_coords, coordinate_magnitude, mesh);
  bring_level_set_to_unit_size(node_count, node_phi, iso_value, level_magnitude, mesh);
}

void bring_coordinates_to_unit_size(int node_count, const double* node_coords,
                                    double coordinate_magnitude, UnitSizedMesh* mesh) {
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  mesh->length_unit.exponent = unit_scale_exponent(coordinate_magnitude);
  mesh->node_coords = node_coords;
  mesh->scaled_coords.clear();
  if (mesh->length_unit.exponent != 0) {
    mesh->scaled_coords = scaled_copy(3 * nodes, node_coords, mesh->length_unit.exponent);
    mesh->node_coords = mesh->scaled_coords.data();
  }
}

void bring_level_set_to_unit_size(int node_count, const double* node_phi, double iso_value,
                                  double level_magnitude, UnitSizedMesh* mesh) {
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  const int level_exponent = unit_scale_exponent(level_magnitude);
  mesh->contour_phi = node_phi;
  mesh->contour_iso_value = iso_value;
  mesh->scaled_phi.clear();
  if (level_exponent != 0) {
    mesh->scaled_phi = scaled_copy(nodes, node_phi, level_exponent);
    mesh->contour_phi = mesh->scaled_phi.data();
    mesh->contour_iso_value = std::ldexp(iso_value, -level_exponent);
  }
}

double LengthUnit::search_bound(double max_distance) const {
  if (exponent == 0 || max_distance <= 0.0) return max_distance;
  const double scaled = std::ldexp(max_distance, -exponent);
  return std::clamp(scaled, kSmallestNormal, kBeyondScaledBox);
}

double LengthUnit::to_caller(double distance, double max_distance) const {
  if (exponent == 0) return distance;
  const double scaled_back = std::ldexp(distance, exponent);
  if (max_distance > 0.0) return std::clamp(scaled_back, -max_distance, max_distance);
  return scaled_back;
}

}  // namespace tharnwick
