// The few operations on 3-vectors of doubles that the geometry needs, one
// copy for every file that measures or bounds primitives.
#ifndef THARNWICK_SRC_REINIT_VECTOR3_H
#define THARNWICK_SRC_REINIT_VECTOR3_H

#include <cmath>

namespace tharnwick {

inline void subtract(const double a[3], const double b[3], double out[3]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
inline double dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double squared_length(const double a[3]) { return dot(a, a); }
inline double length(const double a[3]) { return std::sqrt(dot(a, a)); }
inline void cross(const double u[3], const double v[3], double out[3]) {
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
}

// a * b - c * d to within 1.5 units in the last place, however much the two
// products cancel (Kahan's algorithm; Jeannerod, Louvet and Muller, Math.
// Comp. 82, 2013). fma rounds once by definition, so every processor gives
// the same bits, with or without a fused instruction.
inline double difference_of_products(double a, double b, double c, double d) {
  const double cd = c * d;
  const double cd_error = std::fma(-c, d, cd);
  return std::fma(a, b, -cd) + cd_error;
}

// The axis (0, 1 or 2) along which a box is longest, the first of equals:
// where the trees split their primitives.
inline int longest_axis(const double lower[3], const double upper[3]) {
  int axis = 0;
  double extent = -1.0;
  for (int d = 0; d < 3; ++d) {
    if (upper[d] - lower[d] > extent) {
      extent = upper[d] - lower[d];
      axis = d;
    }
  }
  return axis;
}

}  // namespace tharnwick

#endif
