#include "surface_sign.h"

#include "exact_orientation.h"
#include "parallel_runs.h"
#include "vector3.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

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

double corner_angle(const double* corners, int k) {
  double u[3], v[3];
  subtract(corners + 3 * ((k + 1) % 3), corners + 3 * k, u);
  subtract(corners + 3 * ((k + 2) % 3), corners + 3 * k, v);
  return angle_between(u, v);
}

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
                               bool pseudonormals, int thread_count) {
  SurfaceNormals normals;
  normals.dimension = dimension;
  const SurfacePrimitives& primitives = faces.primitives;
  const std::size_t count = primitives.count();
  const std::size_t values = primitives.values_per_primitive();
  const int corners = primitives.corners_per_primitive;
  normals.face_normals.resize(3 * count);
  // Each corner's angle (3-D), the weight of its face's normal at its
  // vertex.
  std::vector<double> angles(pseudonormals && dimension == 3 ? 3 * count : 0);
  constexpr std::size_t kPerRun = 4096;
  const std::size_t runs = (count + kPerRun - 1) / kPerRun;
  for_each_run(thread_count, runs, 2, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kPerRun);
    for (std::size_t j = run * kPerRun; j < end; ++j) {
      const double* c = &primitives.corners[j * values];
      face_normal(dimension, c, &normals.face_normals[3 * j]);
      if (angles.empty()) continue;
      for (int k = 0; k < 3; ++k) angles[3 * j + k] = corner_angle(c, k);
    }
    return true;
  });
  if (!pseudonormals) return normals;

  // Vertices: each face's normal weighted by its angle there (in 2-D every
  // segment's by 1), summed at the welded vertex in the order of the
  // primitives and their corners.
  normals.vertex_normals.assign(3 * static_cast<std::size_t>(vertex_count), 0.0);
  for (std::size_t j = 0; j < count; ++j) {
    const double* n = &normals.face_normals[3 * j];
    for (int k = 0; k < corners; ++k) {
      const double weight = angles.empty() ? 1.0 : angles[3 * j + k];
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
  // Each block of lower ends sorts its slots and counts its edges; the
  // edges are numbered in the order of their keys, block after block.
  constexpr std::size_t kVerticesPerRun = 4096;
  const std::size_t vertex_runs = (vertices + kVerticesPerRun - 1) / kVerticesPerRun;
  std::vector<std::size_t> first_edge(vertex_runs + 1, 0);
  for_each_run(thread_count, vertex_runs, 2, [&](std::size_t run) {
    const std::size_t end = std::min(vertices, (run + 1) * kVerticesPerRun);
    std::size_t edges = 0;
    for (std::size_t v = run * kVerticesPerRun; v < end; ++v) {
      const auto begin = slots.begin() + first_of[v], last = slots.begin() + first_of[v + 1];
      std::sort(begin, last);
      for (auto k = begin; k != last; ++k) edges += k == begin || k->first != (k - 1)->first;
    }
    first_edge[run + 1] = edges;
    return true;
  });
  for (std::size_t run = 0; run < vertex_runs; ++run) first_edge[run + 1] += first_edge[run];
  normals.edge_of.resize(3 * count);
  normals.edge_normals.assign(3 * first_edge[vertex_runs], 0.0);
  for_each_run(thread_count, vertex_runs, 2, [&](std::size_t run) {
    const std::size_t end = std::min(vertices, (run + 1) * kVerticesPerRun);
    std::size_t edges = first_edge[run];
    for (std::size_t v = run * kVerticesPerRun; v < end; ++v) {
      const auto begin = slots.begin() + first_of[v], last = slots.begin() + first_of[v + 1];
      for (auto k = begin; k != last; ++k) {
        if (k == begin || k->first != (k - 1)->first) ++edges;
        const std::uint32_t slot = k->second;
        normals.edge_of[slot] = static_cast<int>(edges - 1);
        add_scaled(&normals.edge_normals[3 * (edges - 1)],
                   &normals.face_normals[3 * (slot / 3)], 1.0);
      }
    }
    return true;
  });
  return normals;
}

HeldFeature held_feature(int dimension, const double* corners, const PrimitivePoint& at) {
  const int corner_count = dimension == 2 ? 2 : 3;
  int held[3];
  int count = 0;
  for (int k = 0; k < corner_count; ++k) {
    if (at.weights[k] != 0.0) held[count++] = k;
  }
  // A feature whose corners are one welded vertex (at the same
  // coordinates) is that vertex.
  if (count == 2) {
    const double* a = corners + 3 * held[0];
    const double* b = corners + 3 * held[1];
    if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) count = 1;
  }
  if (count == corner_count) return {HeldFeature::face, 0};
  // held[0] < held[1]: the edge 0-1, 1-2 or 2-0.
  if (count == 2) return {HeldFeature::edge, held[0] == 0 ? (held[1] == 1 ? 0 : 2) : 1};
  return {HeldFeature::vertex, held[0]};
}

int side_of_feature(int dimension, const double* corners, HeldFeature feature,
                    const double* pseudonormal, const PrimitivePoint& at, const double p[3]) {
  if (feature.kind == HeldFeature::face) {
    // Within the face: its own side, exactly.
    // The outward normal points to the right of a segment.
    if (dimension == 2) return orientation_2d(corners, corners + 3, p) > 0 ? -1 : 1;
    return orientation_3d(corners, corners + 3, corners + 6, p) >= 0 ? 1 : -1;
  }
  double offset[3];
  subtract(p, at.point, offset);
  if (dimension == 2) offset[2] = 0.0;
  return side_of(dot(offset, pseudonormal));
}

int pseudonormal_side(const SurfaceNormals& normals, const SurfaceFaces& faces,
                      std::size_t primitive, const double* corners, const PrimitivePoint& at,
                      const double p[3]) {
  const HeldFeature feature = held_feature(normals.dimension, corners, at);
  const double* pseudonormal = nullptr;
  if (feature.kind == HeldFeature::edge) {
    pseudonormal = &normals.edge_normals[3 * static_cast<std::size_t>(
                                             normals.edge_of[3 * primitive + feature.index])];
  } else if (feature.kind == HeldFeature::vertex) {
    const std::size_t vertex =
        static_cast<std::size_t>(faces.welded[3 * primitive + feature.index]);
    pseudonormal = &normals.vertex_normals[3 * vertex];
  }
  return side_of_feature(normals.dimension, corners, feature, pseudonormal, at, p);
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

bool faces_bound_nothing(const SurfaceFaces& faces, int dimension, int thread_count) {
  const std::size_t count = faces.primitives.count();
  std::size_t vertices = 0;
  for (int v : faces.welded) vertices = std::max(vertices, static_cast<std::size_t>(v) + 1);
  if (dimension == 2) {
    // Each vertex ends as many chains (+1) as it starts (-1).
    std::vector<std::int64_t> balance(vertices, 0);
    for (std::size_t j = 0; j < count; ++j) {
      const int* v = &faces.welded[3 * j];
      if (v[0] == v[1]) continue;
      --balance[static_cast<std::size_t>(v[0])];
      ++balance[static_cast<std::size_t>(v[1])];
    }
    return std::all_of(balance.begin(), balance.end(), [](std::int64_t b) { return b == 0; });
  }
  // Each directed edge under its lower end, as its higher end and one bit
  // for the direction (a counting sort by the lower end); each lower end's
  // few entries sorted, each higher end must hold as many of either bit.
  auto ends_of = [&](std::size_t slot, std::uint32_t* low, std::uint64_t* entry) {
    const int* v = &faces.welded[3 * (slot / 3)];
    const int e = static_cast<int>(slot % 3);
    const std::uint32_t a = static_cast<std::uint32_t>(v[e]);
    const std::uint32_t b = static_cast<std::uint32_t>(v[(e + 1) % 3]);
    if (a == b) return false;
    *low = std::min(a, b);
    *entry = (static_cast<std::uint64_t>(std::max(a, b)) << 1) | (a < b ? 1 : 0);
    return true;
  };
  std::vector<std::uint32_t> first_of(vertices + 1, 0);
  std::uint32_t low = 0;
  std::uint64_t entry = 0;
  for (std::size_t slot = 0; slot < 3 * count; ++slot) {
    if (ends_of(slot, &low, &entry)) ++first_of[low + 1];
  }
  for (std::size_t v = 0; v < vertices; ++v) first_of[v + 1] += first_of[v];
  std::vector<std::uint64_t> entries(first_of[vertices]);
  {
    std::vector<std::uint32_t> next(first_of.begin(), first_of.end() - 1);
    for (std::size_t slot = 0; slot < 3 * count; ++slot) {
      if (ends_of(slot, &low, &entry)) entries[next[low]++] = entry;
    }
  }
  constexpr std::size_t kVerticesPerRun = 4096;
  const std::size_t runs = (vertices + kVerticesPerRun - 1) / kVerticesPerRun;
  std::atomic<bool> balanced{true};
  for_each_run(thread_count, runs, 2, [&](std::size_t run) {
    const std::size_t end = std::min(vertices, (run + 1) * kVerticesPerRun);
    for (std::size_t v = run * kVerticesPerRun; v < end; ++v) {
      const auto begin = entries.begin() + first_of[v], last = entries.begin() + first_of[v + 1];
      std::sort(begin, last);
      for (auto k = begin; k != last;) {
        const std::uint64_t key = *k >> 1;
        std::int64_t balance = 0;
        for (; k != last && *k >> 1 == key; ++k) balance += (*k & 1) ? 1 : -1;
        if (balance != 0) {
          balanced = false;
          return false;
        }
      }
    }
    return true;
  });
  return balanced.load();
}

double winding_number(const WideTree& tree, const double p[3]) {
  const int corners = tree.corners_per_primitive;
  const double sum = angle_sum(corners, tree.corners.data(), tree.source.size(), p);
  return sum / (corners == 2 ? 2.0 * kPi : 4.0 * kPi);
}

}  // namespace tharnwick
