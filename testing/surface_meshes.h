// Closed surfaces in the form of tharnwick_distance_to_surface, for the
// tests and benchmarks: an icosphere and a torus (outward normals), a
// regular polygon in 2-D, and the call that measures points against one.
#ifndef THARNWICK_TESTING_SURFACE_MESHES_H
#define THARNWICK_TESTING_SURFACE_MESHES_H

#include <tharnwick/tharnwick_surface.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace tharnwick {

// Generates closed surfaces as flat arrays and runs the library's distance call on them. A face is
// a slice of connectivity whose bounds are two neighbouring entries of offsets, so faces of two,
// three or four corners share one layout. Each generator fills the vertices and appends its faces
// through add_face, which keeps the two index arrays in step. measure_surface then lends those
// arrays and its own result buffers to the call and returns the results by value.
struct SurfaceMesh {
  int dimension = 3;
  std::vector<double> vertices;  // x y z per vertex
  // The leading 0 is the start of the first face and makes face_count 0 for an empty mesh. After a
  // triangle and a quadrilateral the array is {0, 3, 7}.
  std::vector<int> offsets{0};
  std::vector<int> connectivity;

  int vertex_count() const { return static_cast<int>(vertices.size() / 3); }
  int face_count() const { return static_cast<int>(offsets.size()) - 1; }
  // The corners go in first, because the offset appended is the connectivity size after them: the
  // end of this face and the start of the next. Corner indices are not checked against the
  // vertices.
  void add_face(std::initializer_list<int> corners) {
    connectivity.insert(connectivity.end(), corners);
    offsets.push_back(static_cast<int>(connectivity.size()));
  }
  // Points into connectivity, so a later add_face may invalidate it. f must be below face_count.
  const int* face(int f) const { return &connectivity[static_cast<std::size_t>(offsets[f])]; }
  int face_size(int f) const { return offsets[f + 1] - offsets[f]; }
};

// The icosahedron subdivided levels times, its vertices on the sphere of
// the radius: 20 * 4^levels triangles, counter-clockwise seen from outside.
inline SurfaceMesh icosphere(int levels, double radius = 1.0) {
  // The golden ratio, about 1.618: with it the twelve points below are the corners of a regular
  // icosahedron of edge length 2.
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> points = {
      {-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
      {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> triangles = {
      {0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
      {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  // Scales a point to unit length. The origin would divide by zero, but the ends of an edge are
  // never opposite each other, so their sum is not zero.
  auto project = [](std::array<double, 3> p) {
    const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return std::array<double, 3>{p[0] / n, p[1] / n, p[2] / n};
  };
  for (auto& p : points) p = project(p);
  for (int level = 0; level < levels; ++level) {
    // Two triangles share each edge, and the map makes them share its middle vertex too; otherwise
    // the surface would come apart along its edges. One level turns 12 vertices into 12 + 30 = 42.
    std::map<std::pair<int, int>, int> middles;
    auto middle = [&](int a, int b) {
      // Neighbours walk a shared edge in opposite directions, so the key is ordered: (5, 0) and
      // (0, 5) find the same middle. It refers to the parameters a and b, while the map stores
      // copies.
      const auto key = std::minmax(a, b);
      const auto found = middles.find(key);
      if (found != middles.end()) return found->second;
      const auto& p = points[static_cast<std::size_t>(a)];
      const auto& q = points[static_cast<std::size_t>(b)];
      // The sum needs no halving, since project rescales it. The new point is computed before
      // push_back, which may reallocate points and leave p and q dangling.
      points.push_back(project({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
      const int index = static_cast<int>(points.size()) - 1;
      middles.emplace(key, index);
      return index;
    };
    std::vector<std::array<int, 3>> finer;
    for (const auto& tri : triangles) {
      const int ab = middle(tri[0], tri[1]), bc = middle(tri[1], tri[2]),
                ca = middle(tri[2], tri[0]);
      // Three corner triangles and the central one, all with the winding of the parent.
      finer.push_back({tri[0], ab, ca});
      finer.push_back({tri[1], bc, ab});
      finer.push_back({tri[2], ca, bc});
      finer.push_back({ab, bc, ca});
    }
    triangles = std::move(finer);
  }
  SurfaceMesh mesh;
  for (const auto& p : points) {
    // The radius is applied only here, as project returns everything to the unit sphere.
    for (int d = 0; d < 3; ++d) mesh.vertices.push_back(radius * p[d]);
  }
  for (const auto& tri : triangles) mesh.add_face({tri[0], tri[1], tri[2]});
  return mesh;
}

// The torus of radii major and minor around the z axis, u_count by v_count
// quadrilaterals (or each split into two triangles), outward.
inline SurfaceMesh torus(double major, double minor, int u_count, int v_count,
                         bool quadrilaterals = true) {
  const double pi = 3.14159265358979323846;
  SurfaceMesh mesh;
  for (int i = 0; i < u_count; ++i) {
    for (int j = 0; j < v_count; ++j) {
      // u runs around the z axis and v around the tube. The products start with a double, so i /
      // u_count is never an integer division.
      const double u = 2.0 * pi * i / u_count, v = 2.0 * pi * j / v_count;
      mesh.vertices.push_back((major + minor * std::cos(v)) * std::cos(u));
      mesh.vertices.push_back((major + minor * std::cos(v)) * std::sin(u));
      mesh.vertices.push_back(minor * std::sin(v));
    }
  }
  // Vertex (i, j) is number i * v_count + j, and both indices wrap so that the last faces reuse
  // the first vertices. With 4 by 3 vertices, at(3, 2) is 11 and at(4, 3) is 0.
  auto at = [&](int i, int j) { return (i % u_count) * v_count + (j % v_count); };
  for (int i = 0; i < u_count; ++i) {
    for (int j = 0; j < v_count; ++j) {
      // a to b follows u and a to d follows v; the cross product of these directions points out of
      // the tube, so the order a, b, c, d gives outward normals.
      const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (quadrilaterals) {
        mesh.add_face({a, b, c, d});
      } else {
        mesh.add_face({a, b, c});
        mesh.add_face({a, c, d});
      }
    }
  }
  return mesh;
}

// The regular polygon of the given number of sides on the circle of the
// radius, counter-clockwise (outward normals).
inline SurfaceMesh regular_polygon(int sides, double radius = 1.0) {
  const double pi = 3.14159265358979323846;
  SurfaceMesh mesh;
  mesh.dimension = 2;
  for (int k = 0; k < sides; ++k) {
    mesh.vertices.push_back(radius * std::cos(2.0 * pi * k / sides));
    mesh.vertices.push_back(radius * std::sin(2.0 * pi * k / sides));
    mesh.vertices.push_back(0.0);
  }
  // The last segment returns to vertex 0: a square ends with {3, 0}.
  for (int k = 0; k < sides; ++k) mesh.add_face({k, (k + 1) % sides});
  return mesh;
}

// Every output of one call.
struct SurfaceResult {
  int code = -1;
  std::vector<double> distance;
  std::vector<double> closest;
  std::vector<int> faces;
  std::vector<double> normals;
  std::vector<double> extended;
  char message[256] = "";
};

// points (x y z each) against mesh, with every output when outputs is set
// (fields: the vertices' x, y and z).
inline SurfaceResult measure_surface(const SurfaceMesh& mesh, const std::vector<double>& points,
                                     int sign, int threads, bool outputs = false,
                                     double max_distance = 0.0) {
  SurfaceResult result;
  const std::size_t n = points.size() / 3;
  // Entries the call does not write keep the value -7, here and in the optional outputs below.
  result.distance.assign(n, -7.0);
  tharnwick_surface_options options;
  tharnwick_surface_options_init(&options);
  options.thread_count = threads;
  options.sign = sign;
  // The options point into result, so they are valid only within this function.
  options.message = result.message;
  options.message_size = sizeof result.message;
  std::vector<double> fields;
  if (outputs) {
    const std::size_t v = static_cast<std::size_t>(mesh.vertex_count());
    result.closest.assign(3 * n, -7.0);
    result.faces.assign(n, -7);
    result.normals.assign(3 * n, -7.0);
    result.extended.assign(3 * n, -7.0);
    fields.resize(3 * v);
    for (std::size_t i = 0; i < v; ++i) {
      // Regroups the coordinates by field: all x, then all y, then all z. With 4 vertices, the y
      // of vertex 1 moves from vertices[4] to fields[5].
      for (std::size_t d = 0; d < 3; ++d) fields[d * v + i] = mesh.vertices[3 * i + d];
    }
    options.closest_points = result.closest.data();
    options.nearest_faces = result.faces.data();
    options.face_normals = result.normals.data();
    options.field_count = 3;
    options.vertex_fields = fields.data();
    options.extended_fields = result.extended.data();
  }
  // The code is stored without a check, so callers must look at it before using the arrays.
  result.code = tharnwick_distance_to_surface(
      mesh.dimension, static_cast<int>(n), points.data(), mesh.vertex_count(),
      mesh.vertices.data(), mesh.face_count(), mesh.offsets.data(), mesh.connectivity.data(),
      max_distance, result.distance.data(), &options);
  return result;
}

}  // namespace tharnwick

#endif
