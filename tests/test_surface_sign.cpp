// The signs of tharnwick_distance_to_surface, as a table of surfaces:
// watertight spheres and tori (both methods agree at every point and with
// the solid), the same with 1% of the faces duplicated, flipped or removed
// (the winding number right farther than two mean edge lengths from a
// fault), points on faces, edges and vertices, a cube's sharp edges and
// corners (the pseudonormal right everywhere), and 2-D curves. Each row is
// printed as a line of the table.
#include "reinit/primitive_distance.h"
#include "surface_meshes.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_surface.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

// -1 inside, +1 outside, 0 where the solid is too close to call.
using Solid = std::function<int(const double* p)>;

int sphere_side(const double* p, double margin) {
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return r < 1.0 - margin ? -1 : (r > 1.0 + margin ? 1 : 0);
}

int torus_side(const double* p, double major, double minor, double margin) {
  const double ring = std::sqrt(p[0] * p[0] + p[1] * p[1]) - major;
  const double r = std::sqrt(ring * ring + p[2] * p[2]);
  return r < minor - margin ? -1 : (r > minor + margin ? 1 : 0);
}

int cube_side(const double* p) {
  const double m = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
  return m < 1.0 ? -1 : (m > 1.0 ? 1 : 0);
}

int side_of(double distance) { return std::signbit(distance) ? -1 : 1; }

double mean_edge_length(const SurfaceMesh& mesh) {
  double sum = 0.0;
  int count = 0;
  for (int f = 0; f < mesh.face_count(); ++f) {
    const int n = mesh.face_size(f);
    for (int k = 0; k < n; ++k) {
      const double* a = &mesh.vertices[3 * static_cast<std::size_t>(mesh.face(f)[k])];
      const double* b = &mesh.vertices[3 * static_cast<std::size_t>(mesh.face(f)[(k + 1) % n])];
      sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                       (a[2] - b[2]) * (a[2] - b[2]));
      ++count;
    }
  }
  return sum / count;
}

// Random points in the box and, for every tenth vertex, points along its
// direction from the centre at relative offsets from 1e-1 down to 1e-12,
// inside and outside.
std::vector<double> sign_points(const SurfaceMesh& mesh, double box, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> coordinate(-box, box);
  std::vector<double> points;
  for (int i = 0; i < 3000; ++i) {
    for (int d = 0; d < 3; ++d) points.push_back(d < mesh.dimension ? coordinate(random) : 0.0);
  }
  for (int v = 0; v < mesh.vertex_count(); v += 10) {
    const double* x = &mesh.vertices[3 * static_cast<std::size_t>(v)];
    for (double offset : {1e-1, 1e-3, 1e-6, 1e-9, 1e-12}) {
      for (double s : {1.0 - offset, 1.0 + offset}) {
        for (int d = 0; d < 3; ++d) points.push_back(s * x[d]);
      }
    }
  }
  return points;
}

// The squared distance from p to the nearest face of the list.
double squared_distance_to_faces(const SurfaceMesh& mesh, const std::vector<int>& faces,
                                 const double* p) {
  double best = std::numeric_limits<double>::infinity();
  for (int f : faces) {
    const int* v = mesh.face(f);
    auto at = [&](int k) { return &mesh.vertices[3 * static_cast<std::size_t>(v[k])]; };
    best = std::min(best, squared_distance_to_triangle(p, at(0), at(1), at(2)));
    if (mesh.face_size(f) == 4) best = std::min(best, squared_distance_to_triangle(p, at(0), at(2), at(3)));
  }
  return best;
}

void print_row(const char* surface, const char* fault, std::size_t points, std::size_t judged,
               std::size_t pseudonormal_wrong, std::size_t winding_wrong) {
  std::printf("| %-28s | %-10s | %6zu | %6zu | %6zu | %6zu |\n", surface, fault, points, judged,
              pseudonormal_wrong, winding_wrong);
}

struct Watertight {
  const char* name;
  std::function<SurfaceMesh()> surface;
  std::function<int(const double*)> solid;
  double box;
};

const Watertight kWatertight[] = {
    {"icosphere, 1280 triangles", [] { return icosphere(3); },
     [](const double* p) { return sphere_side(p, 0.01); }, 1.5},
    {"torus, 1152 quadrilaterals", [] { return torus(1.0, 0.35, 48, 24); },
     [](const double* p) { return torus_side(p, 1.0, 0.35, 0.02); }, 1.5},
    {"torus, 2304 triangles", [] { return torus(1.0, 0.35, 48, 24, false); },
     [](const double* p) { return torus_side(p, 1.0, 0.35, 0.02); }, 1.5},
    {"polygon, 200 segments", [] { return regular_polygon(200); },
     [](const double* p) { return sphere_side(p, 0.001); }, 1.5},
};

// Both methods agree at every point, and with the solid where it is clear.
TEST(SurfaceSign, WatertightSurfacesBothMethodsAgree) {
  for (const Watertight& row : kWatertight) {
    const SurfaceMesh mesh = row.surface();
    const std::vector<double> points = sign_points(mesh, row.box, 21);
    const SurfaceResult pseudo = measure_surface(mesh, points, THARNWICK_SIGN_PSEUDONORMAL, 2);
    const SurfaceResult winding = measure_surface(mesh, points, THARNWICK_SIGN_WINDING_NUMBER, 2);
    ASSERT_EQ(pseudo.code, THARNWICK_SUCCESS) << pseudo.message;
    ASSERT_EQ(winding.code, THARNWICK_SUCCESS) << winding.message;
    std::size_t judged = 0, pseudo_wrong = 0, winding_wrong = 0;
    for (std::size_t i = 0; i < points.size() / 3; ++i) {
      EXPECT_EQ(side_of(pseudo.distance[i]), side_of(winding.distance[i]))
          << row.name << " point " << i << " at " << pseudo.distance[i];
      EXPECT_EQ(std::fabs(pseudo.distance[i]), std::fabs(winding.distance[i]));
      const int truth = row.solid(&points[3 * i]);
      if (truth == 0) continue;
      ++judged;
      pseudo_wrong += side_of(pseudo.distance[i]) != truth;
      winding_wrong += side_of(winding.distance[i]) != truth;
    }
    EXPECT_EQ(pseudo_wrong, 0u) << row.name;
    EXPECT_EQ(winding_wrong, 0u) << row.name;
    print_row(row.name, "none", points.size() / 3, judged, pseudo_wrong, winding_wrong);
  }
}

enum class Fault { duplicated, flipped, removed };

// 1% of the faces changed; the winding number right at every point farther
// than two mean edge lengths from every changed face, against the
// watertight surface's sign.
TEST(SurfaceSign, FaultySurfacesWindingNumberRightAwayFromFaults) {
  for (const Watertight& row : kWatertight) {
    const SurfaceMesh mesh = row.surface();
    if (mesh.dimension != 3) continue;
    const std::vector<double> points = sign_points(mesh, row.box, 33);
    const SurfaceResult truth = measure_surface(mesh, points, THARNWICK_SIGN_PSEUDONORMAL, 2);
    const double reach = 2.0 * mean_edge_length(mesh);
    for (Fault fault : {Fault::duplicated, Fault::flipped, Fault::removed}) {
      std::vector<int> changed;
      SurfaceMesh faulty;
      faulty.vertices = mesh.vertices;
      for (int f = 0; f < mesh.face_count(); ++f) {
        const bool change = f % 100 == 37;
        if (change) changed.push_back(f);
        std::vector<int> corners(mesh.face(f), mesh.face(f) + mesh.face_size(f));
        if (change && fault == Fault::removed) continue;
        if (change && fault == Fault::flipped) std::reverse(corners.begin(), corners.end());
        for (int copy = 0; copy < (change && fault == Fault::duplicated ? 2 : 1); ++copy) {
          faulty.connectivity.insert(faulty.connectivity.end(), corners.begin(), corners.end());
          faulty.offsets.push_back(static_cast<int>(faulty.connectivity.size()));
        }
      }
      const SurfaceResult pseudo = measure_surface(faulty, points, THARNWICK_SIGN_PSEUDONORMAL, 2);
      const SurfaceResult winding =
          measure_surface(faulty, points, THARNWICK_SIGN_WINDING_NUMBER, 2);
      ASSERT_EQ(winding.code, THARNWICK_SUCCESS) << winding.message;
      std::size_t judged = 0, pseudo_wrong = 0, winding_wrong = 0;
      for (std::size_t i = 0; i < points.size() / 3; ++i) {
        if (squared_distance_to_faces(mesh, changed, &points[3 * i]) <= reach * reach) continue;
        ++judged;
        const int expected = side_of(truth.distance[i]);
        pseudo_wrong += side_of(pseudo.distance[i]) != expected;
        winding_wrong += side_of(winding.distance[i]) != expected;
        EXPECT_EQ(side_of(winding.distance[i]), expected) << row.name << " point " << i;
      }
      EXPECT_GT(judged, points.size() / 6);
      const char* names[] = {"duplicated", "flipped", "removed"};
      print_row(row.name, names[static_cast<int>(fault)], points.size() / 3, judged, pseudo_wrong,
                winding_wrong);
    }
  }
}

// Points on vertices are at distance 0 exactly (+0); on edges and faces
// within rounding of it.
TEST(SurfaceSign, PointsOnTheSurface) {
  const SurfaceMesh mesh = torus(1.0, 0.35, 24, 12);
  std::vector<double> vertices, edges, faces;
  for (int f = 0; f < mesh.face_count(); ++f) {
    const int* v = mesh.face(f);
    auto at = [&](int k) { return &mesh.vertices[3 * static_cast<std::size_t>(v[k])]; };
    for (int d = 0; d < 3; ++d) {
      vertices.push_back(at(0)[d]);
      edges.push_back(0.5 * (at(0)[d] + at(1)[d]));
      faces.push_back((at(0)[d] + at(1)[d] + at(2)[d]) / 3.0);
    }
  }
  for (int sign : {THARNWICK_SIGN_NONE, THARNWICK_SIGN_PSEUDONORMAL, THARNWICK_SIGN_WINDING_NUMBER}) {
    const SurfaceResult at_vertices = measure_surface(mesh, vertices, sign, 1);
    for (double d : at_vertices.distance) {
      EXPECT_EQ(d, 0.0);
      EXPECT_FALSE(std::signbit(d));
    }
    for (const auto* set : {&edges, &faces}) {
      const SurfaceResult on = measure_surface(mesh, *set, sign, 1);
      ASSERT_EQ(on.code, THARNWICK_SUCCESS);
      for (double d : on.distance) EXPECT_LE(std::fabs(d), 1e-15);
    }
  }
  print_row("torus, on the surface", "none", (vertices.size() + edges.size() + faces.size()) / 3,
            0, 0, 0);
}

// A cube of side 2 from its 12 triangles (long diagonals) and of 6 x 4 x 4
// quadrilaterals: points near its edges and corners, inside and outside, at
// offsets down to 1e-12; both signs right at every one.
TEST(SurfaceSign, CubeSharpEdges) {
  SurfaceMesh triangles;
  for (int k = 0; k < 8; ++k) {
    triangles.vertices.insert(triangles.vertices.end(),
                              {k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0});
  }
  // Outward quadrilaterals of the corners above, as two triangles each.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  SurfaceMesh quadrilaterals;
  quadrilaterals.vertices = triangles.vertices;
  for (const auto& q : quads) {
    triangles.add_face({q[0], q[1], q[2]});
    triangles.add_face({q[0], q[2], q[3]});
    quadrilaterals.add_face({q[0], q[1], q[2], q[3]});
  }
  std::vector<double> points;
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> along(-1.0, 1.0);
  for (double offset : {0.3, 1e-3, 1e-6, 1e-9, 1e-12}) {
    for (int k = 0; k < 400; ++k) {
      // Near an edge: two coordinates at +-1 moved by the offset, the third anywhere.
      double p[3] = {along(random), along(random), along(random)};
      const int free_axis = k % 3;
      for (int d = 0; d < 3; ++d) {
        if (d == free_axis && k % 5 != 0) continue;  // every fifth: near a corner
        const double face = p[d] < 0.0 ? -1.0 : 1.0;
        const double move = (k / 3) % 2 ? offset : -offset * along(random) * along(random);
        p[d] = face * (1.0 + move);
      }
      points.insert(points.end(), p, p + 3);
    }
  }
  for (const SurfaceMesh* mesh : {&triangles, &quadrilaterals}) {
    const SurfaceResult pseudo = measure_surface(*mesh, points, THARNWICK_SIGN_PSEUDONORMAL, 2);
    const SurfaceResult winding = measure_surface(*mesh, points, THARNWICK_SIGN_WINDING_NUMBER, 2);
    ASSERT_EQ(pseudo.code, THARNWICK_SUCCESS);
    std::size_t judged = 0, pseudo_wrong = 0, winding_wrong = 0;
    for (std::size_t i = 0; i < points.size() / 3; ++i) {
      const int truth = cube_side(&points[3 * i]);
      if (truth == 0) continue;
      ++judged;
      pseudo_wrong += side_of(pseudo.distance[i]) != truth;
      winding_wrong += side_of(winding.distance[i]) != truth;
      EXPECT_EQ(side_of(pseudo.distance[i]), truth) << "point " << i;
      EXPECT_EQ(side_of(winding.distance[i]), truth) << "point " << i;
    }
    print_row(mesh == &triangles ? "cube, 12 triangles" : "cube, 6 quadrilaterals", "none",
              points.size() / 3, judged, pseudo_wrong, winding_wrong);
  }
}

// 2-D: a square with its sharp corners, counter-clockwise, and clockwise:
// the pseudonormal then takes the inside for the outside, and the winding
// number, -1 within, finds no inside at all.
TEST(SurfaceSign, SquareIn2D) {
  SurfaceMesh square;
  square.dimension = 2;
  square.vertices = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  for (int k = 0; k < 4; ++k) square.add_face({k, (k + 1) % 4});
  SurfaceMesh clockwise = square;
  for (int k = 0; k < 4; ++k) std::swap(clockwise.connectivity[2 * k], clockwise.connectivity[2 * k + 1]);
  std::vector<double> points;
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> along(-1.0, 1.0);
  for (double offset : {0.5, 1e-4, 1e-9, 1e-13}) {
    for (int k = 0; k < 200; ++k) {
      double p[3] = {along(random), along(random), 0.0};
      const int axis = k % 2;
      p[axis] = (p[axis] < 0 ? -1.0 : 1.0) * (1.0 + (k % 4 < 2 ? offset : -offset));
      if (k % 7 == 0) p[1 - axis] = (p[1 - axis] < 0 ? -1.0 : 1.0) * (1.0 + offset * along(random));
      points.insert(points.end(), p, p + 3);
    }
  }
  for (int sign : {THARNWICK_SIGN_PSEUDONORMAL, THARNWICK_SIGN_WINDING_NUMBER}) {
    const SurfaceResult ccw = measure_surface(square, points, sign, 1);
    const SurfaceResult cw = measure_surface(clockwise, points, sign, 1);
    ASSERT_EQ(ccw.code, THARNWICK_SUCCESS);
    for (std::size_t i = 0; i < points.size() / 3; ++i) {
      const double* p = &points[3 * i];
      const double m = std::max(std::fabs(p[0]), std::fabs(p[1]));
      if (m == 1.0) continue;
      const int truth = m < 1.0 ? -1 : 1;
      EXPECT_EQ(side_of(ccw.distance[i]), truth) << sign << " point " << i;
      EXPECT_EQ(side_of(cw.distance[i]), sign == THARNWICK_SIGN_PSEUDONORMAL ? -truth : 1)
          << sign << " point " << i;
    }
  }
}

}  // namespace
}  // namespace tharnwick
