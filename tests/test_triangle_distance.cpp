// The point-triangle distance of the fast search against exact rational
// arithmetic on the same doubles, on random needles, slivers, coincident and
// collinear corners, with query points on, near and far from the triangle.
//
// THARNWICK_TRIANGLE_CASES and THARNWICK_TRIANGLE_SEED set the number of
// random cases (default 50000) and the seed, for long runs by hand.
#include "exact_geometry.h"
#include "reinit/primitive_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace tharnwick {
namespace {

double length(const double a[3], const double b[3]) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The largest coordinate magnitude of the corners: what a point's own
// coordinates are rounded to.
double largest_magnitude(const double a[3], const double b[3], const double c[3]) {
  double largest = 0.0;
  for (const double* v : {a, b, c}) {
    for (int d = 0; d < 3; ++d) largest = std::max(largest, std::abs(v[d]));
  }
  return largest;
}

// Compares with the exact distance; the bound is rounding of the inputs'
// differences: a few units in the last place of the distances involved.
void expect_near_exact(const double p[3], const double a[3], const double b[3],
                       const double c[3], double* worst_ratio) {
  const double computed = std::sqrt(squared_distance_to_triangle(p, a, b, c));
  const double truth =
      std::sqrt(exact_squared_distance_to_triangle(exact(p), exact(a), exact(b), exact(c)).get_d());
  const double size = std::max({length(a, b), length(b, c), length(c, a)});
  const double scale = length(p, a) + size;
  const double error = std::abs(computed - truth);
  const double ratio = error / (std::numeric_limits<double>::epsilon() * scale);
  *worst_ratio = std::max(*worst_ratio, ratio);
  ASSERT_LE(ratio, 64.0) << std::hexfloat << "p " << p[0] << " " << p[1] << " " << p[2]
                         << "\na " << a[0] << " " << a[1] << " " << a[2] << "\nb " << b[0]
                         << " " << b[1] << " " << b[2] << "\nc " << c[0] << " " << c[1] << " "
                         << c[2] << std::defaultfloat << "\ncomputed " << computed
                         << " exact " << truth;

  // The closest point: the same squared distance, bit for bit; a point on
  // the triangle at the exact distance from p, to rounding of the distances
  // and of the point's own coordinates; weights that are barycentric.
  const PrimitivePoint at =
      closest_point_on_triangle(p, a, b, c, triangle_plain_reach_squared(a, b, c));
  ASSERT_EQ(at.squared_distance, squared_distance_to_triangle(p, a, b, c));
  const double point_scale = scale + largest_magnitude(a, b, c);
  const double gap_error = std::abs(length(p, at.point) - truth);
  ASSERT_LE(gap_error, 64.0 * std::numeric_limits<double>::epsilon() * point_scale)
      << "|p - closest point| " << length(p, at.point) << ", exact distance " << truth;
  const double off_the_triangle = std::sqrt(
      exact_squared_distance_to_triangle(exact(at.point), exact(a), exact(b), exact(c)).get_d());
  ASSERT_LE(off_the_triangle, 64.0 * std::numeric_limits<double>::epsilon() * point_scale);
  double sum = 0.0;
  for (double w : at.weights) {
    ASSERT_GE(w, 0.0);
    sum += w;
  }
  ASSERT_NEAR(sum, 1.0, 1e-15);
  ASSERT_TRUE(at.base >= 0 && at.base < 3);
}

// The triangle on which the fast function once came out 8.4e-4 too small: a
// contour triangle of a tetrahedral mesh whose level set passes through a
// node, so that two corners lie 1.7e-16 apart, and a node 0.49 away.
TEST(TriangleDistance, NeedleFromAContourThroughANode) {
  const double a[3] = {0x1.5555555555555p-2, 0x1.5555555555554p-2, -0x1.5555555555558p-3};
  const double b[3] = {0x1.5555555555554p-2, 0x1.5555555555556p-3, -0x1.5555555555556p-2};
  const double c[3] = {0x1.5555555555556p-2, 0x1.5555555555554p-3, -0x1.5555555555554p-2};
  const double p[3] = {0x1.5555555555554p-1, 0x1p-1, -0x1p-1};
  double worst = 0.0;
  expect_near_exact(p, a, b, c, &worst);
  EXPECT_NEAR(std::sqrt(squared_distance_to_triangle(p, a, b, c)), 0.48591265790377497, 1e-15);
}

// Each coordinate of v moved by 1 to largest_steps units in its last place,
// either way.
void nudge(double v[3], std::mt19937_64& random, double largest_steps) {
  std::uniform_real_distribution<double> exponent(0.0, std::log2(largest_steps));
  std::uniform_int_distribution<int> sign(0, 1);
  for (int d = 0; d < 3; ++d) {
    const double steps = std::floor(std::exp2(exponent(random)));
    const double ulp =
        std::nextafter(std::abs(v[d]), std::numeric_limits<double>::infinity()) - std::abs(v[d]);
    v[d] += (sign(random) ? steps : -steps) * ulp;
  }
}

TEST(TriangleDistance, RandomDegenerateTrianglesAgainstExactArithmetic) {
  const char* cases_text = std::getenv("THARNWICK_TRIANGLE_CASES");
  const char* seed_text = std::getenv("THARNWICK_TRIANGLE_SEED");
  const long cases = cases_text ? std::atol(cases_text) : 50000;
  std::mt19937_64 random(seed_text ? std::strtoull(seed_text, nullptr, 10) : 12);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), fraction(0.0, 1.0);
  std::uniform_int_distribution<int> kind_of(0, 5), corner(0, 2), place_of(0, 3);

  double worst_ratio = 0.0;
  for (long n = 0; n < cases; ++n) {
    // Coordinates of magnitude around 2^k, a triangle of size about size.
    const double magnitude = std::exp2(std::floor(40.0 * unit(random)));
    const double size = magnitude * std::pow(10.0, -4.0 * fraction(random));
    double v[3][3];
    for (int d = 0; d < 3; ++d) v[0][d] = magnitude * unit(random);
    for (int d = 0; d < 3; ++d) v[1][d] = v[0][d] + size * unit(random);
    const int kind = kind_of(random);
    const double t = 2.0 * fraction(random) - 0.5;
    for (int d = 0; d < 3; ++d) {
      switch (kind) {
        case 0:  // needle: the third corner beside the second
        case 1:  // coincident corners
          v[2][d] = v[1][d];
          break;
        case 2:  // sliver: the third corner on the line through the others
        case 3:  // exactly collinear where rounding allows
          v[2][d] = v[0][d] + t * (v[1][d] - v[0][d]);
          break;
        default:  // an ordinary triangle
          v[2][d] = v[0][d] + size * unit(random);
      }
    }
    if (kind == 0 || kind == 2) nudge(v[2], random, kind == 0 ? 1e8 : 1e6);
    if (kind == 3) {
      // Along an axis, so the corners are collinear exactly.
      v[1][1] = v[0][1];
      v[1][2] = v[0][2];
      v[2][1] = v[0][1];
      v[2][2] = v[0][2];
    }
    // The special corner in any position.
    std::swap(v[2], v[corner(random)]);

    double p[3];
    const double u = fraction(random), w = fraction(random) * (1.0 - u);
    const int place = place_of(random);
    for (int d = 0; d < 3; ++d) {
      const double on = v[0][d] + u * (v[1][d] - v[0][d]) + w * (v[2][d] - v[0][d]);
      switch (place) {
        case 0: p[d] = on; break;                                              // on it
        case 1: p[d] = on + size * std::pow(10.0, -12.0 * fraction(random)) * unit(random); break;
        case 2: p[d] = on + size * unit(random); break;                        // near
        default: p[d] = on + size * std::pow(10.0, 4.0 * fraction(random)) * unit(random);
      }
    }
    expect_near_exact(p, v[0], v[1], v[2], &worst_ratio);
    if (HasFatalFailure()) return;
  }
  RecordProperty("worst_error_in_eps_of_scale", std::to_string(worst_ratio));
  std::printf("%ld cases, worst error %.3g eps of (|p - a| + size)\n", cases, worst_ratio);
}

// Segments, short ones and collapsed ones among them: the closest point at
// the exact distance, on the segment, with the distance's own bits.
TEST(SegmentDistance, ClosestPointsAgainstExactArithmetic) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), fraction(0.0, 1.0);
  for (int n = 0; n < 20000; ++n) {
    const double magnitude = std::exp2(std::floor(40.0 * unit(random)));
    const double size = magnitude * std::pow(10.0, -8.0 * fraction(random));
    double a[3], b[3], p[3];
    for (int d = 0; d < 3; ++d) a[d] = magnitude * unit(random);
    for (int d = 0; d < 3; ++d) b[d] = n % 5 == 0 ? a[d] : a[d] + size * unit(random);
    const double spread = size * std::pow(10.0, 6.0 * unit(random));
    for (int d = 0; d < 3; ++d) p[d] = a[d] + spread * unit(random);
    const PrimitivePoint at = closest_point_on_segment(p, a, b);
    ASSERT_EQ(at.squared_distance, squared_distance_to_segment(p, a, b));
    const double truth = std::sqrt(
        exact_squared_distance_to_segment(exact(p), exact(a), exact(b)).get_d());
    const double scale = length(p, a) + length(a, b) + largest_magnitude(a, b, b);
    const double tolerance = 64.0 * std::numeric_limits<double>::epsilon() * scale;
    ASSERT_NEAR(length(p, at.point), truth, tolerance) << "case " << n;
    ASSERT_LE(std::sqrt(exact_squared_distance_to_segment(exact(at.point), exact(a), exact(b))
                            .get_d()),
              tolerance);
    ASSERT_EQ(at.weights[2], 0.0);
    ASSERT_NEAR(at.weights[0] + at.weights[1], 1.0, 1e-15);
  }
}

// A value the same at every corner comes back bit for bit wherever the
// closest point lies; a corner's own value where it is the closest point.
TEST(PrimitivePoint, InterpolationKeepsConstantsAndCornerValues) {
  const double a[3] = {0.1, 0.2, 0.3}, b[3] = {1.3, 0.1, 0.7}, c[3] = {0.4, 1.1, -0.2};
  const double constant[3] = {3.25, 3.25, 3.25};
  const double distinct[3] = {1e20, 1.0, -7.0};
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  for (int n = 0; n < 2000; ++n) {
    const double p[3] = {unit(random), unit(random), unit(random)};
    const PrimitivePoint on_triangle =
        closest_point_on_triangle(p, a, b, c, triangle_plain_reach_squared(a, b, c));
    const PrimitivePoint on_segment = closest_point_on_segment(p, a, b);
    ASSERT_EQ(interpolated_value(on_triangle, constant, 1, 3), 3.25);
    ASSERT_EQ(interpolated_value(on_segment, constant, 1, 2), 3.25);
    for (const PrimitivePoint* at : {&on_triangle, &on_segment}) {
      for (int k = 0; k < 3; ++k) {
        if (at->weights[k] == 1.0) {
          ASSERT_EQ(interpolated_value(*at, distinct, 1, at == &on_segment ? 2 : 3),
                    distinct[k]);
        }
      }
    }
  }
  // Corners themselves as queries.
  for (const double* corner : {a, b, c}) {
    const PrimitivePoint at =
        closest_point_on_triangle(corner, a, b, c, triangle_plain_reach_squared(a, b, c));
    ASSERT_EQ(interpolated_value(at, distinct, 1, 3),
              distinct[corner == a ? 0 : corner == b ? 1 : 2]);
  }
}

}  // namespace
}  // namespace tharnwick
