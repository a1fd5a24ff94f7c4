// The volume below a contour, element by element. An element's region below
// the iso value is closed by two kinds of pieces: the contour's own segments
// or triangles, from the same case table as the contour (so the same points,
// and at an ambiguous face the same choice), and the parts of the element's
// faces below the iso value. Each piece adds its cone from the element's
// first corner (the divergence theorem), which keeps the rounding at the
// element's size. A face part is split into triangles from a point chosen
// by its nodes' coordinates, so that two elements sharing a curved
// quadrilateral face split it alike (on any rank, in any numbering) and
// the volumes of neighbours tile.
#include "contour_volume.h"

#include "contour_case_table.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tharnwick {
namespace {

struct Vec3 {
  double x, y, z;
};
Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The faces of each 3-D type in the element table's corner order, each
// going round the same way seen from outside (VTK's face lists); a face of
// three corners repeats none. Index by element type code.
struct FaceList {
  int face_count;
  int faces[6][4];
  int corners_per_face[6];
};

constexpr FaceList kTetrahedronFaces{4, {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}, {3, 3, 3, 3}};
constexpr FaceList kWedgeFaces{
    5, {{0, 1, 2}, {3, 5, 4}, {0, 3, 4, 1}, {1, 4, 5, 2}, {2, 5, 3, 0}}, {3, 3, 4, 4, 4}};
constexpr FaceList kHexahedronFaces{
    6,
    {{0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 3, 2, 1}, {4, 5, 6, 7}},
    {4, 4, 4, 4, 4, 4}};
constexpr FaceList kPyramidFaces{
    5, {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}, {4, 3, 3, 3, 3}};

const FaceList& faces_of(int element_type) {
  switch (element_type) {
    case 3: return kTetrahedronFaces;
    case 4: return kWedgeFaces;
    case 5: return kHexahedronFaces;
    default: return kPyramidFaces;
  }
}

// Where a point of a face part or of a 2-D element's part lies, by the
// coordinates of its nodes as the caller gave them, which every element
// and every rank holding the face has alike (node numbers may differ): a
// corner is (its point, its point), an edge's point (the lesser end, the
// greater end), points compared coordinate by coordinate.
struct Key {
  const double* first;
  const double* second;
};

bool point_less(const double* a, const double* b) {
  for (int d = 0; d < 3; ++d) {
    if (a[d] != b[d]) return a[d] < b[d];
  }
  return false;
}

bool key_less(const Key& a, const Key& b) {
  if (point_less(a.first, b.first)) return true;
  if (point_less(b.first, a.first)) return false;
  return point_less(a.second, b.second);
}

struct LoopPoint {
  Vec3 x;
  Key key;
};

struct Element {
  int corner_count;
  Vec3 x[8];  // from corner 0
  const double* corners;  // the caller's coordinates, 3 per corner
  const double* values;
  double iso;
  Key corner_key(int k) const { return {corners + 3 * k, corners + 3 * k}; }
  Key edge_key(int a, int b) const {
    const double* p = corners + 3 * a;
    const double* q = corners + 3 * b;
    return point_less(q, p) ? Key{q, p} : Key{p, q};
  }
  bool below(int k) const { return !(values[k] >= iso); }
  // The contour's point on the edge between corners a and b, interpolated
  // from the one below as the contour does.
  Vec3 edge_point(int a, int b) const {
    if (!below(a)) std::swap(a, b);
    const double t = (iso - values[a]) / (values[b] - values[a]);
    return x[a] + t * (x[b] - x[a]);
  }
};

// The parts below the iso value of a polygon of the element's corners
// (a face, or a 2-D element itself), each a closed loop in the polygon's
// direction.
struct Loops {
  int count = 0;
  int sizes[2] = {0, 0};
  LoopPoint points[2][8];
  void add(int loop, const Vec3& x, Key key) { points[loop][sizes[loop]++] = {x, key}; }
};

// The case edge between corners a and b, or -1.
int case_edge(const ContourCase& c, int a, int b) {
  for (int j = 0; j < c.edge_count; ++j) {
    if ((c.edges[j][0] == a && c.edges[j][1] == b) || (c.edges[j][0] == b && c.edges[j][1] == a)) {
      return j;
    }
  }
  return -1;
}

// Some primitive of the case has corners on both edges: the contour joins
// them across the face.
bool case_joins(const ContourCase& c, int per_primitive, int edge_a, int edge_b) {
  if (edge_a < 0 || edge_b < 0) return false;
  for (int p = 0; p < c.primitive_count; ++p) {
    bool has_a = false, has_b = false;
    for (int k = 0; k < per_primitive; ++k) {
      has_a = has_a || c.primitives[p][k] == edge_a;
      has_b = has_b || c.primitives[p][k] == edge_b;
    }
    if (has_a && has_b) return true;
  }
  return false;
}

Loops loops_below(const Element& e, const int* polygon, int size, const ContourCase& c,
                  int per_primitive) {
  Loops loops;
  int crossings = 0, below = 0;
  for (int i = 0; i < size; ++i) {
    below += e.below(polygon[i]);
    crossings += e.below(polygon[i]) != e.below(polygon[(i + 1) % size]);
  }
  if (below == 0) return loops;
  // A quadrilateral whose corners alternate: the case decides whether the
  // corners below meet across it. Corners 0 and 2 are cut off when the
  // contour joins the edges beside corner 0.
  if (size == 4 && crossings == 4) {
    const bool cut_0_and_2 = case_joins(c, per_primitive, case_edge(c, polygon[0], polygon[1]),
                                        case_edge(c, polygon[3], polygon[0]));
    const int first_cut = cut_0_and_2 ? 0 : 1;
    if (e.below(polygon[first_cut])) {
      for (int k = first_cut; k < 4; k += 2) {
        const int before = polygon[(k + 3) % 4], corner = polygon[k], after = polygon[(k + 1) % 4];
        loops.add(loops.count, e.edge_point(before, corner), e.edge_key(before, corner));
        loops.add(loops.count, e.x[corner], e.corner_key(corner));
        loops.add(loops.count, e.edge_point(corner, after), e.edge_key(corner, after));
        ++loops.count;
      }
      return loops;
    }
  }
  for (int i = 0; i < size; ++i) {
    const int a = polygon[i], b = polygon[(i + 1) % size];
    if (e.below(a)) loops.add(0, e.x[a], e.corner_key(a));
    if (e.below(a) != e.below(b)) loops.add(0, e.edge_point(a, b), e.edge_key(a, b));
  }
  loops.count = 1;
  return loops;
}

// Six times the cones of a loop's triangles, split from its least key.
double loop_cones(const LoopPoint* points, int size) {
  int start = 0;
  for (int i = 1; i < size; ++i) {
    if (key_less(points[i].key, points[start].key)) start = i;
  }
  double sum = 0.0;
  const Vec3& apex = points[start].x;
  for (int i = 1; i + 1 < size; ++i) {
    const Vec3& b = points[(start + i) % size].x;
    const Vec3& c = points[(start + i + 1) % size].x;
    sum += dot(apex, cross(b, c));
  }
  return sum;
}

// Twice the area vector of a loop, from its least key.
Vec3 loop_area(const LoopPoint* points, int size) {
  int start = 0;
  for (int i = 1; i < size; ++i) {
    if (key_less(points[i].key, points[start].key)) start = i;
  }
  Vec3 sum{0.0, 0.0, 0.0};
  const Vec3& apex = points[start].x;
  for (int i = 1; i + 1 < size; ++i) {
    sum = sum + cross(points[(start + i) % size].x - apex, points[(start + i + 1) % size].x - apex);
  }
  return sum;
}

double area_below(const Element& e, const ContourCase& c) {
  const int polygon[4] = {0, 1, 2, 3};
  Loops whole;
  whole.count = 1;
  for (int k = 0; k < e.corner_count; ++k) whole.add(0, e.x[k], e.corner_key(k));
  const Vec3 normal = loop_area(whole.points[0], e.corner_count);
  const double size = std::sqrt(dot(normal, normal));
  if (!(size > 0.0)) return 0.0;
  const Loops loops = loops_below(e, polygon, e.corner_count, c, 2);
  Vec3 sum{0.0, 0.0, 0.0};
  for (int l = 0; l < loops.count; ++l) sum = sum + loop_area(loops.points[l], loops.sizes[l]);
  return 0.5 * dot(sum, normal) / size;
}

double volume_below_3d(const Element& e, int element_type, const ContourCase& c, bool all_below) {
  const FaceList& faces = faces_of(element_type);
  double whole = 0.0, faces_below = 0.0;
  for (int f = 0; f < faces.face_count; ++f) {
    const int size = faces.corners_per_face[f];
    LoopPoint corners[4];
    for (int k = 0; k < size; ++k) {
      const int corner = faces.faces[f][k];
      corners[k] = {e.x[corner], e.corner_key(corner)};
    }
    whole += loop_cones(corners, size);
    if (!all_below) {
      const Loops loops = loops_below(e, faces.faces[f], size, c, 3);
      for (int l = 0; l < loops.count; ++l) faces_below += loop_cones(loops.points[l], loops.sizes[l]);
    }
  }
  const double orientation = whole < 0.0 ? -1.0 : 1.0;
  if (all_below) return orientation * whole / 6.0;
  // The contour's triangles face the corners above: each corner lies on an
  // edge from below to above, and the edges' directions summed tell the
  // side.
  double contour = 0.0;
  for (int p = 0; p < c.primitive_count; ++p) {
    Vec3 x[3];
    Vec3 upward{0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      const int j = c.primitives[p][k];
      const int from = c.edges[j][0], to = c.edges[j][1];
      x[k] = e.edge_point(from, to);
      upward = upward + (e.x[to] - e.x[from]);
    }
    const double cone = dot(x[0], cross(x[1], x[2]));
    contour += dot(cross(x[1] - x[0], x[2] - x[0]), upward) < 0.0 ? -cone : cone;
  }
  return (orientation * faces_below + contour) / 6.0;
}

}  // namespace

double volume_below(int element_type, const double* corner_coords, const double* corner_values,
                    double iso_value) {
  const ContourCaseTable& table = contour_case_table(element_type);
  Element e;
  e.corner_count = table.corner_count;
  e.corners = corner_coords;
  e.values = corner_values;
  e.iso = iso_value;
  const Vec3 origin{corner_coords[0], corner_coords[1], corner_coords[2]};
  unsigned index = 0;
  for (int k = 0; k < e.corner_count; ++k) {
    const double* p = corner_coords + 3 * k;
    e.x[k] = Vec3{p[0], p[1], p[2]} - origin;
    if (!e.below(k)) index |= 1u << k;
  }
  if (index + 1 == 1u << e.corner_count) return 0.0;
  const ContourCase& c = table.cases[index];
  if (table.corners_per_primitive == 2) return area_below(e, c);
  return volume_below_3d(e, element_type, c, index == 0);
}

int volume_scale_exponent(double largest_term) {
  int exponent = 0;
  std::frexp(largest_term, &exponent);
  return 52 - exponent;
}

void add_volume(double term, int scale_exponent, VolumeSum* sum) {
  add_units(std::llround(std::ldexp(term, scale_exponent)), sum);
}

void add_units(std::int64_t units, VolumeSum* sum) {
  const std::uint64_t low = static_cast<std::uint64_t>(units) & 0xffffffffu;
  sum->low += low;
  sum->high += (units - static_cast<std::int64_t>(low)) / (std::int64_t{1} << 32);
}

void add_sums(const VolumeSum& term, VolumeSum* sum) {
  sum->high += term.high;
  sum->low += term.low;
}

double sum_difference(const VolumeSum& a, const VolumeSum& b, int scale_exponent) {
  const double high = static_cast<double>(a.high - b.high);
  const double low =
      static_cast<double>(static_cast<std::int64_t>(a.low) - static_cast<std::int64_t>(b.low));
  return std::ldexp(std::ldexp(high, 32) + low, -scale_exponent);
}

double sum_value(const VolumeSum& a, int scale_exponent) {
  return sum_difference(a, VolumeSum{}, scale_exponent);
}

}  // namespace tharnwick
