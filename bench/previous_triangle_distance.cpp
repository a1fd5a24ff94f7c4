/*
 * Finds the squared distance from a point to a triangle by ruling out regions in turn, corners and
 * edges before the face, and returns at the first match.
 */
#include "previous_triangle_distance.h"

#include "reinit/primitive_distance.h"

namespace tharnwick {

double previous_squared_distance_to_triangle(const double p[3], const double a[3],
                                             const double b[3], const double c[3],
                                             double /*plain_reach_squared: unused*/) {
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return dot(ap, ap);
  const double bp[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return dot(bp, bp);
  // vc is c's barycentric weight times the squared normal length, so vc <= 0 puts p's projection
  // on or beyond line ab.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return squared_distance_to_segment(p, a, b);
  const double cp[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return dot(cp, cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return squared_distance_to_segment(p, a, c);
  const double va = d3 * d6 - d5 * d4;
  // d4 - d3 is bp along bc, d5 - d6 is cp along cb.
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) return squared_distance_to_segment(p, b, c);
  const double normal[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                            ab[0] * ac[1] - ab[1] * ac[0]};
  const double height = dot(ap, normal);
  // The normal isn't unit length, hence the division: normal (0, 0, 4) and p 3 above give 12 * 12
  // / 16 = 9.
  return height * height / dot(normal, normal);
}

}  // namespace tharnwick
