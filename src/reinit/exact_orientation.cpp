// Exact orientation signs by floating-point expansions: every double
// difference and product is kept as a sum of non-overlapping doubles
// (Shewchuk, Adaptive Precision Floating-Point Arithmetic and Fast Robust
// Geometric Predicates, 1997), so the sign of the last sum is the sign of
// the exact determinant. A filter answers first whenever the double
// determinant is farther from 0 than its rounding can reach; the expansions
// run only for points within rounding of the line or plane.
//
// Exact as long as no product underflows: coordinates whose differences lie
// above about 1e-100 of the largest magnitude (the entry point brings the
// largest to unit size first).
#include "exact_orientation.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kEpsilon = 0x1p-53;
// Shewchuk's bounds on the rounding of the plain determinants, relative to
// their permanents (the same sums with every term's magnitude), with the
// differences' own rounding counted; doubled for margin.
constexpr double kOrientation2dBound = 2.0 * (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kOrientation3dBound = 2.0 * (7.0 + 56.0 * kEpsilon) * kEpsilon;

// a + b = sum + error exactly.
inline void two_sum(double a, double b, double* sum, double* error) {
  const double s = a + b;
  const double bb = s - a;
  *error = (a - (s - bb)) + (b - bb);
  *sum = s;
}

// a * b = product + error exactly (fma rounds once).
inline void two_product(double a, double b, double* product, double* error) {
  const double p = a * b;
  *error = std::fma(a, b, -p);
  *product = p;
}

// An exact sum of doubles, components from the smallest magnitude up.
using Expansion = std::vector<double>;

// e + b, with zero components dropped.
Expansion grow(const Expansion& e, double b) {
  Expansion out;
  out.reserve(e.size() + 1);
  double q = b;
  for (double component : e) {
    double sum, error;
    two_sum(q, component, &sum, &error);
    if (error != 0.0) out.push_back(error);
    q = sum;
  }
  if (q != 0.0 || out.empty()) out.push_back(q);
  return out;
}

Expansion add(const Expansion& e, const Expansion& f) {
  Expansion out = e;
  for (double component : f) out = grow(out, component);
  return out;
}

Expansion scale(const Expansion& e, double b) {
  Expansion out{0.0};
  for (double component : e) {
    double product, error;
    two_product(component, b, &product, &error);
    out = grow(grow(out, error), product);
  }
  return out;
}

Expansion multiply(const Expansion& e, const Expansion& f) {
  Expansion out{0.0};
  for (double component : f) out = add(out, scale(e, component));
  return out;
}

Expansion difference(double a, double b) {
  double sum, error;
  two_sum(a, -b, &sum, &error);
  return error != 0.0 ? Expansion{error, sum} : Expansion{sum};
}

Expansion negated(Expansion e) {
  for (double& component : e) component = -component;
  return e;
}

// The sign of an expansion: that of its largest component, the last non-zero.
int sign_of(const Expansion& e) {
  for (std::size_t k = e.size(); k-- > 0;) {
    if (e[k] > 0.0) return 1;
    if (e[k] < 0.0) return -1;
  }
  return 0;
}

inline int sign_of(double value) { return (value > 0.0) - (value < 0.0); }

int exact_orientation_2d(const double a[3], const double b[3], const double p[3]) {
  const Expansion bx = difference(b[0], a[0]), by = difference(b[1], a[1]);
  const Expansion px = difference(p[0], a[0]), py = difference(p[1], a[1]);
  return sign_of(add(multiply(bx, py), negated(multiply(by, px))));
}

int exact_orientation_3d(const double a[3], const double b[3], const double c[3],
                         const double p[3]) {
  Expansion u[3], v[3], w[3];
  for (int d = 0; d < 3; ++d) {
    u[d] = difference(b[d], a[d]);
    v[d] = difference(c[d], a[d]);
    w[d] = difference(p[d], a[d]);
  }
  // w . (u x v)
  const Expansion cross_x = add(multiply(u[1], v[2]), negated(multiply(u[2], v[1])));
  const Expansion cross_y = add(multiply(u[2], v[0]), negated(multiply(u[0], v[2])));
  const Expansion cross_z = add(multiply(u[0], v[1]), negated(multiply(u[1], v[0])));
  return sign_of(
      add(add(multiply(w[0], cross_x), multiply(w[1], cross_y)), multiply(w[2], cross_z)));
}

}  // namespace

int orientation_2d(const double a[3], const double b[3], const double p[3]) {
  const double bx = b[0] - a[0], by = b[1] - a[1], px = p[0] - a[0], py = p[1] - a[1];
  const double left = bx * py, right = by * px;
  const double det = left - right;
  const double permanent = std::fabs(left) + std::fabs(right);
  if (std::fabs(det) > kOrientation2dBound * permanent) return sign_of(det);
  return exact_orientation_2d(a, b, p);
}

int orientation_3d(const double a[3], const double b[3], const double c[3], const double p[3]) {
  double u[3], v[3], w[3];
  for (int d = 0; d < 3; ++d) {
    u[d] = b[d] - a[d];
    v[d] = c[d] - a[d];
    w[d] = p[d] - a[d];
  }
  const double det = w[0] * (u[1] * v[2] - u[2] * v[1]) + w[1] * (u[2] * v[0] - u[0] * v[2]) +
                     w[2] * (u[0] * v[1] - u[1] * v[0]);
  const double permanent =
      std::fabs(w[0]) * (std::fabs(u[1] * v[2]) + std::fabs(u[2] * v[1])) +
      std::fabs(w[1]) * (std::fabs(u[2] * v[0]) + std::fabs(u[0] * v[2])) +
      std::fabs(w[2]) * (std::fabs(u[0] * v[1]) + std::fabs(u[1] * v[0]));
  if (std::fabs(det) > kOrientation3dBound * permanent) return sign_of(det);
  return exact_orientation_3d(a, b, c, p);
}

int checked_sign_3d(double det, double permanent, const double a[3], const double b[3],
                    const double c[3], const double p[3]) {
  if (std::fabs(det) > kOrientation3dBound * permanent) return sign_of(det);
  // det[a - p, b - p, c - p] = -det[b - a, c - a, p - a].
  return -exact_orientation_3d(a, b, c, p);
}

int checked_sign_2d(double det, double permanent, const double a[3], const double b[3],
                    const double p[3]) {
  if (std::fabs(det) > kOrientation2dBound * permanent) return sign_of(det);
  // det[a - p, b - p] = det[b - a, p - a].
  return exact_orientation_2d(a, b, p);
}

}  // namespace tharnwick
