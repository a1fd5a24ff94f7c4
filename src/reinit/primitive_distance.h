// The distance from a point to one primitive of the interface, a segment or
// a triangle, and the point of the primitive where it is reached: the
// geometry that decides every result. Primitives may have any shape:
// needles, slivers, collinear or coincident corners (a collapsed primitive of
// the contour is a segment or a point, and is measured as one).
#ifndef THARNWICK_SRC_REINIT_PRIMITIVE_DISTANCE_H
#define THARNWICK_SRC_REINIT_PRIMITIVE_DISTANCE_H

#include "vector3.h"

#include <algorithm>
#include <cstddef>

namespace tharnwick {

// Squared distance from p to the triangle abc (the segment's is below). The
// triangle's closest point is found by the Voronoi region of p (Ericson,
// Real-Time Collision Detection, 2005, section 5.1.5); where its products
// of dot products could mislead (far from a short edge, on a needle), the
// side of each edge is decided against a normal computed without
// cancellation by Kahan's difference of products.
double squared_distance_to_triangle(const double p[3], const double a[3], const double b[3],
                                    const double c[3]);

// How far from corner a (squared) Ericson's products decide the regions of
// triangle abc to rounding, 0 where they never do: what a search keeps per
// triangle so that each query need not compute it again.
double triangle_plain_reach_squared(const double a[3], const double b[3], const double c[3]);

// squared_distance_to_triangle with the triangle's reach given.
double squared_distance_to_triangle_with_reach(const double p[3], const double a[3],
                                               const double b[3], const double c[3],
                                               double plain_reach_squared);

// The segment's parameter of the point nearest to p (ap = p - a, ab = b - a),
// as squared_distance_to_segment takes it.
inline double segment_parameter(const double ap[3], const double ab[3]) {
  const double length2 = squared_length(ab);
  const double t = length2 > 0.0 ? dot(ap, ab) / length2 : 0.0;
  return std::clamp(t, 0.0, 1.0);
}

// Squared distance from p to the segment ab; inline, since a 2-D search
// measures several a query.
inline double squared_distance_to_segment(const double p[3], const double a[3],
                                          const double b[3]) {
  double ab[3], ap[3];
  subtract(b, a, ab);
  subtract(p, a, ap);
  const double t = segment_parameter(ap, ab);
  const double offset[3] = {ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]};
  return squared_length(offset);
}

// The point of a primitive nearest to a query, by the same region decision
// as the squared distance above, which it also holds (the same bits): so
// |p - point|^2 equals squared_distance to rounding.
//
// weights are the point's barycentric weights (non-negative, sum 1, 0 for
// the corners a segment lacks); base is the corner that values are
// interpolated from, so that a value constant on the primitive comes back
// as itself (interpolated_value).
struct PrimitivePoint {
  double squared_distance = 0.0;
  double point[3] = {0.0, 0.0, 0.0};
  double weights[3] = {1.0, 0.0, 0.0};
  int base = 0;
};

PrimitivePoint closest_point_on_segment(const double p[3], const double a[3], const double b[3]);
PrimitivePoint closest_point_on_triangle(const double p[3], const double a[3], const double b[3],
                                         const double c[3], double plain_reach_squared);

// The value at the point of a primitive whose corner c holds
// values[c * stride]: values[base] plus each other corner's weight times its
// difference from it. A value the same at every corner comes back bit for
// bit, and so does a corner's own value at that corner.
inline double interpolated_value(const PrimitivePoint& at, const double* values,
                                 std::size_t stride, int corners) {
  const double base = values[static_cast<std::size_t>(at.base) * stride];
  double value = base;
  for (int c = 0; c < corners; ++c) {
    if (c == at.base || at.weights[c] == 0.0) continue;
    const double difference = values[static_cast<std::size_t>(c) * stride] - base;
    if (difference != 0.0) value += at.weights[c] * difference;
  }
  return value;
}

}  // namespace tharnwick

#endif
