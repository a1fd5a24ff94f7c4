// Point-segment and point-triangle distances and closest points
// (primitive_distance.h). One region decision serves both: it reports the
// feature of the primitive that p is nearest to (a corner, an edge, the
// face) with the squared distance, and the closest point is read off that
// same feature.
#include "primitive_distance.h"

#include "vector3.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tharnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A plain cross product ab x ac errs by about eps |ab| |ac| in each
// component, so its direction is good to eps / sin(angle at a). Below this
// squared sine (about 0.6 degrees from a line) the normal is computed without
// cancellation instead.
constexpr double kReliableSquaredSine = 1e-4;

// Ericson's products of dot products decide which side of an edge e's line
// p projects to, but err in position by about eps |p - a|^2 / (|e| sin a):
// fine near a well-shaped triangle, not on a needle, a sliver or far from a
// short edge. Up to this many times the shortest edge times sin a from corner
// a they err by less than 200 eps |p - a|.
constexpr double kPlainReachPerEdge = 100.0;

// The normal ab x ac (twice the area times the unit normal), accurate to
// rounding whatever the shape: plainly where the angle at a allows, without
// cancellation elsewhere (a plain one on a contour needle points nearly
// anywhere). Returns its squared length.
double accurate_normal(const double ab[3], const double ac[3], double normal[3]) {
  cross(ab, ac, normal);
  const double normal_squared = squared_length(normal);
  // sin^2 = |n|^2 / (|n|^2 + (ab . ac)^2), so the test needs no lengths; and
  // not "<": a zero edge makes both sides zero.
  const double cosine_part = dot(ab, ac);
  if ((1.0 - kReliableSquaredSine) * normal_squared >
      kReliableSquaredSine * cosine_part * cosine_part) {
    return normal_squared;
  }
  normal[0] = difference_of_products(ab[1], ac[2], ab[2], ac[1]);
  normal[1] = difference_of_products(ab[2], ac[0], ab[0], ac[2]);
  normal[2] = difference_of_products(ab[0], ac[1], ab[1], ac[0]);
  return squared_length(normal);
}

// What the region decision found: the squared distance and the feature it
// lies on. Only closest_point_on_triangle reads the feature; the distance
// alone is all the search needs.
struct Region {
  enum Feature { corner, edge, face };
  double squared_distance = 0.0;
  Feature feature = corner;
  int from = 0, to = 0;      // corner: from; edge: from -> to, as measured
  bool accurate = false;     // face: which normal measured it
};

Region at_corner(int k, const double kp[3]) {
  Region r;
  r.squared_distance = squared_length(kp);
  r.feature = Region::corner;
  r.from = r.to = k;
  return r;
}

Region at_edge(const double p[3], const double* const corners[3], int from, int to) {
  Region r;
  r.squared_distance = squared_distance_to_segment(p, corners[from], corners[to]);
  r.feature = Region::edge;
  r.from = from;
  r.to = to;
  return r;
}

Region at_face(double height, double normal_squared, bool accurate) {
  Region r;
  r.squared_distance = height * height / normal_squared;
  r.feature = Region::face;
  r.accurate = accurate;
  return r;
}

// The nearer of two answers, the first of equals.
inline const Region& nearer(const Region& first, const Region& second) {
  return second.squared_distance < first.squared_distance ? second : first;
}

// The rest of the region search, for any shape and any distance. Which side
// of an edge's line p projects to is the sign of (edge x (p - start)) .
// normal, which with a normal good to rounding errs by no more than rounding
// moves p; the height over a plane whose normal pointed the wrong way would
// be less than the true distance, by up to all of it.
Region beyond_vertex_regions(const double p[3], const double* const corners[3],
                             const double ab[3], const double ac[3], const double ap[3],
                             const double bp[3], const double cp[3], double d1, double d2,
                             double d3, double d4, double d5, double d6) {
  const double* a = corners[0];
  const double* c = corners[2];
  double normal[3];
  const double normal_squared = accurate_normal(ab, ac, normal);
  if (normal_squared == 0.0) {
    // The corners lie on one line, or coincide: the triangle is its edges.
    return nearer(nearer(at_edge(p, corners, 0, 1), at_edge(p, corners, 1, 2)),
                  at_edge(p, corners, 2, 0));
  }
  double across[3];
  cross(ab, ap, across);
  const double side_ab = dot(across, normal);
  if (side_ab < 0.0 && d1 >= 0.0 && d3 <= 0.0) return at_edge(p, corners, 0, 1);
  double ca[3];
  subtract(a, c, ca);
  cross(ca, cp, across);
  const double side_ca = dot(across, normal);
  if (side_ca < 0.0 && d2 >= 0.0 && d6 <= 0.0) return at_edge(p, corners, 0, 2);
  double bc[3];
  subtract(c, corners[1], bc);
  cross(bc, bp, across);
  const double side_bc = dot(across, normal);
  if (side_bc < 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) return at_edge(p, corners, 1, 2);
  if (side_ab >= 0.0 && side_bc >= 0.0 && side_ca >= 0.0) {
    return at_face(dot(ap, normal), normal_squared, /*accurate=*/true);
  }
  // Beyond an edge but, by rounding, projecting into none: the nearest of
  // the edges that p is beyond.
  Region best;
  best.squared_distance = kInfinity;
  if (side_ab < 0.0) best = nearer(best, at_edge(p, corners, 0, 1));
  if (side_bc < 0.0) best = nearer(best, at_edge(p, corners, 1, 2));
  if (side_ca < 0.0) best = nearer(best, at_edge(p, corners, 2, 0));
  return best;
}

// The closest feature by the Voronoi region of p (Ericson, Real-Time
// Collision Detection, 5.1.5): a vertex region is decided by dot products
// with the two edges there, which rounding cannot mislead by more than it
// moves p. Within plain_reach of corner a the edge and face regions are
// decided by Ericson's own products, the fastest way; beyond it, or on a
// triangle whose reach is 0, by beyond_vertex_regions.
Region triangle_region(const double p[3], const double* const corners[3],
                       double plain_reach_squared) {
  const double* a = corners[0];
  const double* b = corners[1];
  const double* c = corners[2];
  double ab[3], ac[3], ap[3];
  subtract(b, a, ab);
  subtract(c, a, ac);
  subtract(p, a, ap);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return at_corner(0, ap);

  double bp[3];
  subtract(p, b, bp);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return at_corner(1, bp);

  double cp[3];
  subtract(p, c, cp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return at_corner(2, cp);

  if (!(squared_length(ap) <= plain_reach_squared)) {
    return beyond_vertex_regions(p, corners, ab, ac, ap, bp, cp, d1, d2, d3, d4, d5, d6);
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return at_edge(p, corners, 0, 1);

  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return at_edge(p, corners, 0, 2);

  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) return at_edge(p, corners, 1, 2);
  double normal[3];
  cross(ab, ac, normal);
  return at_face(dot(ap, normal), squared_length(normal), /*accurate=*/false);
}

// How far from corner a Ericson's products may decide: kPlainReachPerEdge
// times the shortest edge times sin a, or 0 where the plain normal is not
// good enough.
double plain_reach_squared(const double a[3], const double b[3], const double c[3]) {
  double ab[3], ac[3], bc[3], normal[3];
  subtract(b, a, ab);
  subtract(c, a, ac);
  subtract(c, b, bc);
  const double ab2 = squared_length(ab), ac2 = squared_length(ac);
  const double normal_squared = accurate_normal(ab, ac, normal);
  if (!(normal_squared > kReliableSquaredSine * ab2 * ac2)) return 0.0;
  const double sine_squared = normal_squared / (ab2 * ac2);
  const double shortest2 = std::min({ab2, ac2, squared_length(bc)});
  return kPlainReachPerEdge * kPlainReachPerEdge * shortest2 * sine_squared;
}

// The point at parameter t of the edge from corner `from` to corner `to`,
// with its weights; an end of the edge is that corner itself.
void point_on_edge(const double* const corners[3], int from, int to, double t,
                   PrimitivePoint* out) {
  out->weights[0] = out->weights[1] = out->weights[2] = 0.0;
  if (t == 0.0 || t == 1.0) {
    const int corner = t == 0.0 ? from : to;
    std::copy_n(corners[corner], 3, out->point);
    out->weights[corner] = 1.0;
    out->base = corner;
    return;
  }
  const double* a = corners[from];
  const double* b = corners[to];
  for (int d = 0; d < 3; ++d) out->point[d] = a[d] + t * (b[d] - a[d]);
  out->weights[from] = 1.0 - t;
  out->weights[to] = t;
  out->base = from;
}

}  // namespace

double squared_distance_to_triangle(const double p[3], const double a[3], const double b[3],
                                    const double c[3]) {
  const double* const corners[3] = {a, b, c};
  return triangle_region(p, corners, plain_reach_squared(a, b, c)).squared_distance;
}

double triangle_plain_reach_squared(const double a[3], const double b[3], const double c[3]) {
  return plain_reach_squared(a, b, c);
}

double squared_distance_to_triangle_with_reach(const double p[3], const double a[3],
                                               const double b[3], const double c[3],
                                               double plain_reach_squared) {
  const double* const corners[3] = {a, b, c};
  return triangle_region(p, corners, plain_reach_squared).squared_distance;
}

PrimitivePoint closest_point_on_segment(const double p[3], const double a[3], const double b[3]) {
  const double* const corners[3] = {a, b, b};
  double ab[3], ap[3];
  subtract(b, a, ab);
  subtract(p, a, ap);
  PrimitivePoint out;
  out.squared_distance = squared_distance_to_segment(p, a, b);
  point_on_edge(corners, 0, 1, segment_parameter(ap, ab), &out);
  return out;
}

PrimitivePoint closest_point_on_triangle(const double p[3], const double a[3], const double b[3],
                                         const double c[3], double plain_reach_squared) {
  const double* const corners[3] = {a, b, c};
  const Region region = triangle_region(p, corners, plain_reach_squared);
  PrimitivePoint out;
  out.squared_distance = region.squared_distance;
  if (region.feature == Region::corner) {
    std::copy_n(corners[region.from], 3, out.point);
    out.weights[0] = out.weights[1] = out.weights[2] = 0.0;
    out.weights[region.from] = 1.0;
    out.base = region.from;
    return out;
  }
  if (region.feature == Region::edge) {
    const double* from = corners[region.from];
    double edge[3], to_p[3];
    subtract(corners[region.to], from, edge);
    subtract(p, from, to_p);
    point_on_edge(corners, region.from, region.to, segment_parameter(to_p, edge), &out);
    return out;
  }
  // The face: the foot of p on the plane of the normal that measured the
  // height, so that |p - point| is that height; its weights from the signed
  // areas of the triangles the foot makes with each edge, which the same
  // normal gives without solving for them.
  double ab[3], ac[3], ap[3], normal[3];
  subtract(b, a, ab);
  subtract(c, a, ac);
  subtract(p, a, ap);
  double normal_squared;
  if (region.accurate) {
    normal_squared = accurate_normal(ab, ac, normal);
  } else {
    cross(ab, ac, normal);
    normal_squared = squared_length(normal);
  }
  const double drop = dot(ap, normal) / normal_squared;
  for (int d = 0; d < 3; ++d) out.point[d] = p[d] - drop * normal[d];
  double across[3];
  cross(ap, ac, across);
  double toward_b = std::max(0.0, dot(across, normal) / normal_squared);
  cross(ab, ap, across);
  double toward_c = std::max(0.0, dot(across, normal) / normal_squared);
  const double sum = toward_b + toward_c;
  if (sum > 1.0) {
    toward_b /= sum;
    toward_c /= sum;
  }
  out.weights[0] = std::max(0.0, 1.0 - toward_b - toward_c);
  out.weights[1] = toward_b;
  out.weights[2] = toward_c;
  out.base = 0;
  return out;
}

}  // namespace tharnwick
