#include "surface_sign.h"

#include "exact_orientation.h"
#include "vector3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace tharnwick {
namespace {

constexpr double kPi = 3.14159265358979323846;

void normalize(double v[3]) {
  const double size = length(v);
  for (int d = 0; d < 3; ++d) v[d] = size > 0.0 ? v[d] / size : 0.0;
}

// The angle between u and v, accurate for any angle.
double angle_between(const double u[3], const double v[3]) {
  double across[3];
  cross(u, v, across);
  return std::atan2(length(across), dot(u, v));
}

void add_scaled(double* to, const double* v, double scale) {
  for (int d = 0; d < 3; ++d) to[d] += scale * v[d];
}

inline int side_of(double value) { return value < 0.0 ? -1 : 1; }

}  // namespace

void face_normal(int dimension, const double* a, double n[3]) {
  if (dimension == 2) {
    // b - a turned clockwise.
    n[0] = a[4] - a[1];
    n[1] = -(a[3] - a[0]);
    n[2] = 0.0;
  } else {
    double ab[3], ac[3];
    subtract(a + 3, a, ab);
    subtract(a + 6, a, ac);
    cross(ab, ac, n);
  }
  normalize(n);
}

SurfaceNormals surface_normals(const SurfaceFaces& faces, int dimension, int vertex_count,
                               bool pseudonormals) {
  SurfaceNormals normals;
  normals.dimension = dimension;
  const SurfacePrimitives& primitives = faces.primitives;
  const std::size_t count = primitives.count();
  const std::size_t values = primitives.values_per_primitive();
  normals.face_normals.assign(3 * count, 0.0);
  for (std::size_t j = 0; j < count; ++j) {
    face_normal(dimension, &primitives.corners[j * values], &normals.face_normals[3 * j]);
  }
  if (!pseudonormals) return normals;

  // Vertices: each face's normal weighted by its angle there (in 2-D every
  // segment's by 1), summed at the welded vertex.
  normals.vertex_normals.assign(3 * static_cast<std::size_t>(vertex_count), 0.0);
  const int corners = primitives.corners_per_primitive;
  for (std::size_t j = 0; j < count; ++j) {
    const double* n = &normals.face_normals[3 * j];
    const double* c = &primitives.corners[j * values];
    for (int k = 0; k < corners; ++k) {
      double weight = 1.0;
      if (dimension == 3) {
        double u[3], v[3];
        subtract(c + 3 * ((k + 1) % 3), c + 3 * k, u);
        subtract(c + 3 * ((k + 2) % 3), c + 3 * k, v);
        weight = angle_between(u, v);
      }
      const std::size_t vertex = static_cast<std::size_t>(faces.welded[3 * j + k]);
      add_scaled(&normals.vertex_normals[3 * vertex], n, weight);
    }
  }
  if (dimension == 2) return normals;

  // Edges: the welded ends as one key, the faces of each key summed in the
  // order of their primitives. The slots by their lower end first (a
  // counting sort, which keeps the primitives' order), then within each end
  // by the higher one: the order of the keys, in linear time but for the
  // few edges at each vertex.
  const std::size_t vertices = static_cast<std::size_t>(vertex_count);
  std::vector<std::uint32_t> first_of(vertices + 1, 0);
  auto ends_of = [&](std::size_t slot) {
    const std::size_t j = slot / 3;
    const int e = static_cast<int>(slot % 3);
    const std::uint32_t u = static_cast<std::uint32_t>(faces.welded[3 * j + e]);
    const std::uint32_t v = static_cast<std::uint32_t>(faces.welded[3 * j + (e + 1) % 3]);
    return std::make_pair(std::min(u, v), std::max(u, v));
  };
  for (std::size_t slot = 0; slot < 3 * count; ++slot) ++first_of[ends_of(slot).first + 1];
  for (std::size_t v = 0; v < vertices; ++v) first_of[v + 1] += first_of[v];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots(3 * count);  // higher end, slot
  {
    std::vector<std::uint32_t> next(first_of.begin(), first_of.end() - 1);
    for (std::size_t slot = 0; slot < 3 * count; ++slot) {
      const auto [low, high] = ends_of(slot);
      slots[next[low]++] = {high, static_cast<std::uint32_t>(slot)};
    }
  }
  normals.edge_of.assign(3 * count, 0);
  normals.edge_normals.reserve(3 * count);
  std::size_t edges = 0;
  for (std::size_t v = 0; v < vertices; ++v) {
    const auto begin = slots.begin() + first_of[v], end = slots.begin() + first_of[v + 1];
    std::sort(begin, end);
    for (auto k = begin; k != end; ++k) {
      if (k == begin || k->first != (k - 1)->first) {
        normals.edge_normals.insert(normals.edge_normals.end(), {0.0, 0.0, 0.0});
        ++edges;
      }
      const std::uint32_t slot = k->second;
      normals.edge_of[slot] = static_cast<int>(edges - 1);
      add_scaled(&normals.edge_normals[3 * (edges - 1)], &normals.face_normals[3 * (slot / 3)],
                 1.0);
    }
  }
  return normals;
}

int pseudonormal_side(const SurfaceNormals& normals, const SurfaceFaces& faces,
                      std::size_t primitive, const double* corners, const PrimitivePoint& at,
                      const double p[3]) {
  const int corner_count = normals.dimension == 2 ? 2 : 3;
  int held[3];
  int count = 0;
  for (int k = 0; k < corner_count; ++k) {
    if (at.weights[k] != 0.0) held[count++] = k;
  }
  // A feature whose corners are one welded vertex is that vertex.
  if (count == 2 && faces.welded[3 * primitive + held[0]] == faces.welded[3 * primitive + held[1]]) {
    count = 1;
  }
  if (count == corner_count) {
    // Within the face: its own side, exactly.
    // The outward normal points to the right of a segment.
    if (normals.dimension == 2) return orientation_2d(corners, corners + 3, p) > 0 ? -1 : 1;
    return orientation_3d(corners, corners + 3, corners + 6, p) >= 0 ? 1 : -1;
  }
  double offset[3];
  subtract(p, at.point, offset);
  if (normals.dimension == 2) offset[2] = 0.0;
  const double* pseudonormal;
  if (count == 2) {
    // held[0] < held[1]: the edge 0-1, 1-2 or 2-0.
    const int edge = held[0] == 0 ? (held[1] == 1 ? 0 : 2) : 1;
    pseudonormal = &normals.edge_normals[3 * static_cast<std::size_t>(
                                             normals.edge_of[3 * primitive + edge])];
  } else {
    const std::size_t vertex = static_cast<std::size_t>(faces.welded[3 * primitive + held[0]]);
    pseudonormal = &normals.vertex_normals[3 * vertex];
  }
  return side_of(dot(offset, pseudonormal));
}

double angle_sum(int corners_per_primitive, const double* corners, std::size_t count,
                 const double p[3]) {
  double sum = 0.0;
  if (corners_per_primitive == 2) {
    for (std::size_t j = 0; j < count; ++j) {
      const double* a = &corners[6 * j];
      const double* b = a + 3;
      const double u[2] = {a[0] - p[0], a[1] - p[1]};
      const double v[2] = {b[0] - p[0], b[1] - p[1]};
      const double left = u[0] * v[1], right = u[1] * v[0];
      double det = left - right;
      const int sign = checked_sign_2d(det, std::fabs(left) + std::fabs(right), a, b, p);
      if (sign == 0 && det == 0.0) continue;  // p on the segment's line
      det = std::copysign(std::fabs(det), static_cast<double>(sign));
      sum += std::atan2(det, u[0] * v[0] + u[1] * v[1]);
    }
    return sum;
  }
  for (std::size_t j = 0; j < count; ++j) {
    const double* a = &corners[9 * j];
    const double* b = a + 3;
    const double* c = a + 6;
    double u[3], v[3], w[3];
    subtract(a, p, u);
    subtract(b, p, v);
    subtract(c, p, w);
    // Van Oosterom and Strackee: tan(omega / 2) = det[u v w] / (|u||v||w|
    // + (u.v)|w| + (u.w)|v| + (v.w)|u|).
    const double x = v[1] * w[2], y = v[2] * w[1];
    const double s = v[2] * w[0], t = v[0] * w[2];
    const double q = v[0] * w[1], r = v[1] * w[0];
    double det = u[0] * (x - y) + u[1] * (s - t) + u[2] * (q - r);
    const double permanent = std::fabs(u[0]) * (std::fabs(x) + std::fabs(y)) +
                             std::fabs(u[1]) * (std::fabs(s) + std::fabs(t)) +
                             std::fabs(u[2]) * (std::fabs(q) + std::fabs(r));
    const int sign = checked_sign_3d(det, permanent, a, b, c, p);
    if (sign == 0) continue;  // p in the triangle's plane: no solid angle
    det = std::copysign(std::fabs(det), static_cast<double>(sign));
    const double lu = length(u), lv = length(v), lw = length(w);
    const double denominator = lu * lv * lw + dot(u, v) * lw + dot(u, w) * lv + dot(v, w) * lu;
    sum += 2.0 * std::atan2(det, denominator);
  }
  return sum;
}

bool faces_bound_nothing(const SurfaceFaces& faces, int dimension) {
  const std::size_t count = faces.primitives.count();
  const int corners = dimension == 2 ? 2 : 3;
  // Each directed edge (vertex in 2-D) as its key and one bit for the
  // direction; sorted, each key must hold as many of either bit.
  std::vector<std::uint64_t> ends;
  ends.reserve(static_cast<std::size_t>(corners) * count);
  for (std::size_t j = 0; j < count; ++j) {
    const int* v = &faces.welded[3 * j];
    if (dimension == 2) {
      if (v[0] == v[1]) continue;
      ends.push_back(static_cast<std::uint64_t>(v[0]) << 1);      // the chain's -1
      ends.push_back((static_cast<std::uint64_t>(v[1]) << 1) | 1);  // and +1
      continue;
    }
    for (int e = 0; e < 3; ++e) {
      const std::uint64_t a = static_cast<std::uint32_t>(v[e]);
      const std::uint64_t b = static_cast<std::uint32_t>(v[(e + 1) % 3]);
      if (a == b) continue;
      ends.push_back((std::min(a, b) << 33) | (std::max(a, b) << 1) | (a < b ? 1 : 0));
    }
  }
  std::sort(ends.begin(), ends.end());
  std::size_t k = 0;
  while (k < ends.size()) {
    const std::uint64_t key = ends[k] >> 1;
    std::int64_t balance = 0;
    for (; k < ends.size() && ends[k] >> 1 == key; ++k) balance += (ends[k] & 1) ? 1 : -1;
    if (balance != 0) return false;
  }
  return true;
}

double winding_number(const WideTree& tree, const double p[3]) {
  const int corners = tree.corners_per_primitive;
  const double sum = angle_sum(corners, tree.corners.data(), tree.source.size(), p);
  return sum / (corners == 2 ? 2.0 * kPi : 4.0 * kPi);
}

}  // namespace tharnwick
