// Exact rational geometry on the doubles the library measures: the squared
// distance from a point to a segment or a triangle of any shape, with every
// operation exact (GMP's rationals), for the tests to hold the distance
// functions, closest points and whole calls against.
#ifndef THARNWICK_TESTING_EXACT_GEOMETRY_H
#define THARNWICK_TESTING_EXACT_GEOMETRY_H

#include <gmpxx.h>

#include <algorithm>

namespace tharnwick {

struct Exact {
  mpq_class x[3];
};

inline Exact exact(const double v[3]) {
  return Exact{{mpq_class(v[0]), mpq_class(v[1]), mpq_class(v[2])}};
}
inline Exact minus(const Exact& a, const Exact& b) {
  return Exact{{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2]}};
}
inline mpq_class dot(const Exact& a, const Exact& b) {
  return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2];
}
inline Exact cross(const Exact& a, const Exact& b) {
  return Exact{{a.x[1] * b.x[2] - a.x[2] * b.x[1], a.x[2] * b.x[0] - a.x[0] * b.x[2],
                a.x[0] * b.x[1] - a.x[1] * b.x[0]}};
}
// a + t (b - a)
inline Exact along(const Exact& a, const Exact& b, const mpq_class& t) {
  return Exact{{a.x[0] + t * (b.x[0] - a.x[0]), a.x[1] + t * (b.x[1] - a.x[1]),
                a.x[2] + t * (b.x[2] - a.x[2])}};
}

inline mpq_class exact_squared_distance_to_segment(const Exact& p, const Exact& a,
                                                   const Exact& b) {
  const Exact ab = minus(b, a), ap = minus(p, a);
  const mpq_class length2 = dot(ab, ab);
  if (length2 == 0) return dot(ap, ap);
  mpq_class t = dot(ap, ab) / length2;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  const Exact offset{{ap.x[0] - t * ab.x[0], ap.x[1] - t * ab.x[1], ap.x[2] - t * ab.x[2]}};
  return dot(offset, offset);
}

// By the same geometry as any textbook: the height over the plane when p
// projects inside the triangle, otherwise the nearest of its three edges
// (also where the triangle has no area).
inline mpq_class exact_squared_distance_to_triangle(const Exact& p, const Exact& a,
                                                    const Exact& b, const Exact& c) {
  const Exact normal = cross(minus(b, a), minus(c, a));
  const mpq_class normal2 = dot(normal, normal);
  if (normal2 != 0 && dot(cross(minus(b, a), minus(p, a)), normal) >= 0 &&
      dot(cross(minus(c, b), minus(p, b)), normal) >= 0 &&
      dot(cross(minus(a, c), minus(p, c)), normal) >= 0) {
    const mpq_class height = dot(minus(p, a), normal);
    return height * height / normal2;
  }
  return std::min({exact_squared_distance_to_segment(p, a, b),
                   exact_squared_distance_to_segment(p, b, c),
                   exact_squared_distance_to_segment(p, c, a)});
}

}  // namespace tharnwick

#endif
