// tharnwick_distance_to_surface: distances and closest points against exact
// rational arithmetic (needles and slivers included), the outputs' rules,
// the same bits for every thread count, and the checks with their codes
// and messages. The signs have their own table (test_surface_sign.cpp).
#include "exact_geometry.h"
#include "surface_meshes.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_surface.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

std::vector<double> random_points(std::size_t count, double low, double high,
                                  unsigned seed, int dimension = 3) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> coordinate(low, high);
  std::vector<double> points(3 * count);
  for (std::size_t i = 0; i < count; ++i) {
    for (int d = 0; d < 3; ++d) points[3 * i + d] = d < dimension ? coordinate(random) : 0.0;
  }
  return points;
}

// A soup of needles, slivers and ordinary triangles and quadrilaterals,
// about unit size.
SurfaceMesh awkward_soup(unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  SurfaceMesh mesh;
  auto vertex = [&](double x, double y, double z) {
    mesh.vertices.insert(mesh.vertices.end(), {x, y, z});
    return mesh.vertex_count() - 1;
  };
  for (int k = 0; k < 40; ++k) {
    const double x = unit(random), y = unit(random), z = unit(random);
    const double dx = unit(random), dy = unit(random), dz = unit(random);
    const int a = vertex(x, y, z);
    switch (k % 4) {
      case 0: {  // needle: one side 1e-9 of the others
        const int b = vertex(x + dx, y + dy, z + dz);
        const int c = vertex(x + dx + 1e-9 * dy, y + dy - 1e-9 * dx, z + dz);
        mesh.add_face({a, b, c});
        break;
      }
      case 1: {  // sliver: the third corner 1e-10 off the line of the other two
        const int b = vertex(x + dx, y + dy, z + dz);
        const int c = vertex(x + 0.5 * dx, y + 0.5 * dy + 1e-10, z + 0.5 * dz);
        mesh.add_face({a, b, c});
        break;
      }
      case 2: {
        const int b = vertex(x + 0.3 * dx, y, z);
        const int c = vertex(x, y + 0.3 * dy, z + 0.1 * dz);
        mesh.add_face({a, b, c});
        break;
      }
      default: {  // a quadrilateral, not quite planar
        const int b = vertex(x + 0.2, y, z);
        const int c = vertex(x + 0.2, y + 0.2, z + 0.01 * dz);
        const int d = vertex(x, y + 0.2, z);
        mesh.add_face({a, b, c, d});
        break;
      }
    }
  }
  return mesh;
}

// The exact squared distance from p to face f (a quadrilateral as its
// triangles 0-1-2 and 0-2-3).
mpq_class exact_face_distance(const SurfaceMesh& mesh, int f, const double p[3]) {
  const int* v = mesh.face(f);
  auto at = [&](int k) { return exact(&mesh.vertices[3 * static_cast<std::size_t>(v[k])]); };
  const Exact q = exact(p);
  if (mesh.face_size(f) == 2) return exact_squared_distance_to_segment(q, at(0), at(1));
  mpq_class best = exact_squared_distance_to_triangle(q, at(0), at(1), at(2));
  if (mesh.face_size(f) == 4) {
    const mpq_class other = exact_squared_distance_to_triangle(q, at(0), at(2), at(3));
    if (other < best) best = other;
  }
  return best;
}

struct ExactCase {
  const char* name;
  std::function<SurfaceMesh()> surface;
  double low, high;  // the points' box
  // Fields extended on slivers carry the conditioning of the closest
  // point's weights within them (primitive_distance.cpp's, about rounding
  // over the sliver's width): a relative tolerance of their own.
  double field_tolerance;
};

class ExactDistances : public ::testing::TestWithParam<ExactCase> {};

// Every distance within 1e-12 of the surface's size of the exact one, and
// every closest point at that distance and on the face named nearest.
TEST_P(ExactDistances, MatchExactArithmetic) {
  const ExactCase& c = GetParam();
  const SurfaceMesh mesh = c.surface();
  std::vector<double> points = random_points(150, c.low, c.high, 11, mesh.dimension);
  // Points on the surface: its vertices and its edges' midpoints.
  for (int f = 0; f < mesh.face_count(); f += 7) {
    const double* a = &mesh.vertices[3 * static_cast<std::size_t>(mesh.face(f)[0])];
    const double* b = &mesh.vertices[3 * static_cast<std::size_t>(mesh.face(f)[1])];
    points.insert(points.end(), a, a + 3);
    for (int d = 0; d < 3; ++d) points.push_back(0.5 * (a[d] + b[d]));
  }
  const SurfaceResult result = measure_surface(mesh, points, THARNWICK_SIGN_NONE, 2, true);
  ASSERT_EQ(result.code, THARNWICK_SUCCESS) << result.message;
  double size = 0.0;
  for (double v : mesh.vertices) size = std::max(size, std::fabs(v));
  const double tolerance = 1e-12 * size;
  for (std::size_t i = 0; i < points.size() / 3; ++i) {
    const double* p = &points[3 * i];
    mpq_class best = exact_face_distance(mesh, 0, p);
    for (int f = 1; f < mesh.face_count(); ++f) {
      const mpq_class d = exact_face_distance(mesh, f, p);
      if (d < best) best = d;
    }
    const double exact_distance = std::sqrt(best.get_d());
    EXPECT_NEAR(result.distance[i], exact_distance, tolerance) << c.name << " point " << i;
    const double* q = &result.closest[3 * i];
    const double offset = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                    (p[2] - q[2]) * (p[2] - q[2]));
    EXPECT_NEAR(offset, result.distance[i], tolerance) << c.name << " point " << i;
    const int face = result.faces[i];
    ASSERT_GE(face, 0);
    ASSERT_LT(face, mesh.face_count());
    EXPECT_LE(std::sqrt(exact_face_distance(mesh, face, q).get_d()), tolerance)
        << c.name << " point " << i << ": closest point off face " << face;
    EXPECT_NEAR(std::sqrt(exact_face_distance(mesh, face, p).get_d()), exact_distance, tolerance)
        << c.name << " point " << i << ": face " << face << " is not a nearest one";
    // Fields x, y, z extended: the closest point itself.
    for (int d = 0; d < 3; ++d) {
      EXPECT_NEAR(result.extended[d * (points.size() / 3) + i], q[d], c.field_tolerance * size);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, ExactDistances,
    ::testing::Values(
        ExactCase{"needles and slivers", [] { return awkward_soup(5); }, -2.0, 2.0, 1e-6},
        ExactCase{"icosphere", [] { return icosphere(2); }, -1.5, 1.5, 1e-12},
        ExactCase{"torus of quadrilaterals", [] { return torus(1.0, 0.3, 16, 8); }, -1.5, 1.5, 1e-12},
        ExactCase{"polygon", [] { return regular_polygon(37); }, -1.5, 1.5, 1e-12},
        ExactCase{"icosphere at 1e-30", [] { return icosphere(1, 1e-30); }, -2e-30, 2e-30, 1e-12},
        ExactCase{"icosphere at 1e30", [] { return icosphere(1, 1e30); }, -2e30, 2e30, 1e-12}),
    [](const ::testing::TestParamInfo<ExactCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Every output bit for bit the same for 1, 2, 3 and 8 threads, each sign.
TEST(SurfaceDistance, SameBitsForEveryThreadCount) {
  const SurfaceMesh mesh = torus(1.0, 0.35, 40, 20);
  const std::vector<double> points = random_points(20000, -1.6, 1.6, 3);
  for (int sign : {THARNWICK_SIGN_NONE, THARNWICK_SIGN_PSEUDONORMAL, THARNWICK_SIGN_WINDING_NUMBER}) {
    const std::vector<double> few(points.begin(), points.begin() + (sign == 2 ? 3 * 3000 : points.size()));
    for (double clamp : {0.0, 0.2}) {
      const SurfaceResult one = measure_surface(mesh, few, sign, 1, true, clamp);
      ASSERT_EQ(one.code, THARNWICK_SUCCESS) << one.message;
      for (int threads : {2, 3, 8}) {
        const SurfaceResult many = measure_surface(mesh, few, sign, threads, true, clamp);
        ASSERT_EQ(many.code, THARNWICK_SUCCESS) << many.message;
        auto same = [](const auto& a, const auto& b) {
          return a.size() == b.size() &&
                 std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
        };
        EXPECT_TRUE(same(one.distance, many.distance)) << sign << " " << threads;
        EXPECT_TRUE(same(one.closest, many.closest)) << sign << " " << threads;
        EXPECT_TRUE(same(one.faces, many.faces)) << sign << " " << threads;
        EXPECT_TRUE(same(one.normals, many.normals)) << sign << " " << threads;
        EXPECT_TRUE(same(one.extended, many.extended)) << sign << " " << threads;
      }
    }
  }
}

// Under a clamp: |distance| <= clamp, the ones at the clamp without a
// closest point (NaN, face -1), the others as without the clamp.
TEST(SurfaceDistance, ClampRule) {
  const SurfaceMesh mesh = icosphere(3);
  const std::vector<double> points = random_points(3000, -2.0, 2.0, 8);
  for (int sign : {THARNWICK_SIGN_NONE, THARNWICK_SIGN_PSEUDONORMAL, THARNWICK_SIGN_WINDING_NUMBER}) {
    const SurfaceResult free = measure_surface(mesh, points, sign, 2, true);
    const SurfaceResult clamped = measure_surface(mesh, points, sign, 2, true, 0.25);
    ASSERT_EQ(clamped.code, THARNWICK_SUCCESS) << clamped.message;
    for (std::size_t i = 0; i < points.size() / 3; ++i) {
      if (std::fabs(free.distance[i]) < 0.25) {
        EXPECT_EQ(clamped.distance[i], free.distance[i]);
        EXPECT_EQ(clamped.faces[i], free.faces[i]);
        EXPECT_EQ(clamped.closest[3 * i], free.closest[3 * i]);
      } else {
        EXPECT_EQ(clamped.distance[i], std::copysign(0.25, free.distance[i])) << sign << " " << i;
        EXPECT_EQ(clamped.faces[i], -1);
        EXPECT_TRUE(std::isnan(clamped.closest[3 * i]));
        EXPECT_TRUE(std::isnan(clamped.normals[3 * i]));
        EXPECT_TRUE(std::isnan(clamped.extended[i]));
      }
    }
  }
}

// The normal of the nearest face: unit, and for the sphere pointing away
// from the centre; zero for a face of no area.
TEST(SurfaceDistance, FaceNormals) {
  const SurfaceMesh sphere = icosphere(2);
  const std::vector<double> points = random_points(500, -1.5, 1.5, 4);
  const SurfaceResult result = measure_surface(sphere, points, THARNWICK_SIGN_NONE, 1, true);
  ASSERT_EQ(result.code, THARNWICK_SUCCESS);
  for (std::size_t i = 0; i < points.size() / 3; ++i) {
    const double* n = &result.normals[3 * i];
    const double* q = &result.closest[3 * i];
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-14);
    EXPECT_GT(n[0] * q[0] + n[1] * q[1] + n[2] * q[2], 0.9);
  }
  SurfaceMesh point_face;
  point_face.vertices = {1.0, 2.0, 3.0};
  point_face.add_face({0, 0, 0});
  const SurfaceResult at_point = measure_surface(point_face, {0.0, 0.0, 0.0}, 0, 1, true);
  ASSERT_EQ(at_point.code, THARNWICK_SUCCESS);
  EXPECT_DOUBLE_EQ(at_point.distance[0], std::sqrt(14.0));
  EXPECT_EQ(at_point.normals, (std::vector<double>{0.0, 0.0, 0.0}));
  // 2-D: a segment from a to b has b - a turned clockwise as its normal.
  SurfaceMesh segment;
  segment.dimension = 2;
  segment.vertices = {0.0, 0.0, 0.0, 2.0, 0.0, 0.0};
  segment.add_face({0, 1});
  const SurfaceResult below = measure_surface(segment, {1.0, -3.0, 0.0}, 1, 1, true);
  ASSERT_EQ(below.code, THARNWICK_SUCCESS);
  EXPECT_EQ(below.normals, (std::vector<double>{0.0, -1.0, 0.0}));
  EXPECT_EQ(below.distance[0], 3.0);  // on the normal's side: outside
  EXPECT_EQ(measure_surface(segment, {1.0, 3.0, 0.0}, 1, 1).distance[0], -3.0);
}

// Of duplicated faces the lowest index is the nearest, whatever the order.
TEST(SurfaceDistance, DuplicatedFacesGiveTheLowestIndex) {
  SurfaceMesh mesh;
  mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5};
  mesh.add_face({3, 4, 3});
  mesh.add_face({0, 1, 2});
  mesh.add_face({0, 1, 2});
  mesh.add_face({2, 0, 1});  // the same triangle from another corner
  const SurfaceResult result =
      measure_surface(mesh, {0.2, 0.2, 1.0, 0.2, 0.2, -1.0}, THARNWICK_SIGN_NONE, 1, true);
  ASSERT_EQ(result.code, THARNWICK_SUCCESS);
  EXPECT_EQ(result.faces[0], 1);
  EXPECT_EQ(result.faces[1], 1);
  EXPECT_EQ(result.distance[0], 1.0);
}

// No points at all is a call that does nothing.
TEST(SurfaceDistance, NoPoints) {
  const SurfaceMesh mesh = icosphere(0);
  const SurfaceResult result = measure_surface(mesh, {}, THARNWICK_SIGN_WINDING_NUMBER, 1, true);
  EXPECT_EQ(result.code, THARNWICK_SUCCESS) << result.message;
}

// The checks, in their order: each row one fault, its code and its line.
struct Refusal {
  const char* fault;
  std::function<void(int& dimension, int& points, std::vector<double>& coords,
                     std::vector<int>& offsets, std::vector<int>& connectivity,
                     tharnwick_surface_options& options, double& clamp)>
      apply;
  int code;
  const char* message;
};

TEST(SurfaceDistance, RefusalsInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  static std::vector<double> fields(12, 1.0), extended(6);
  const Refusal rows[] = {
      {"thread count", [](auto&, auto&, auto&, auto&, auto&, auto& o, auto&) { o.thread_count = -2; },
       1, "thread count is -2; it must be 0 (one per hardware thread) or more"},
      {"sign", [](auto&, auto&, auto&, auto&, auto&, auto& o, auto&) { o.sign = 3; }, 1,
       "sign is 3; it must be 0 (none), 1 (pseudonormal) or 2 (winding number)"},
      {"field count", [](auto&, auto&, auto&, auto&, auto&, auto& o, auto&) { o.field_count = -1; },
       1, "field count is -1; it must be 0 (no field to extend) or more"},
      {"fields null",
       [](auto&, auto&, auto&, auto&, auto&, auto& o, auto&) {
         o.field_count = 1;
         o.extended_fields = extended.data();
       },
       1, "field count is 1, but vertex_fields is null"},
      {"dimension", [](auto& d, auto&, auto&, auto&, auto&, auto&, auto&) { d = 4; }, 1,
       "dimension is 4; it must be 2 or 3"},
      {"point count", [](auto&, auto& n, auto&, auto&, auto&, auto&, auto&) { n = -1; }, 1,
       "point count is -1; it must be 0 or more"},
      {"max distance", [nan](auto&, auto&, auto&, auto&, auto&, auto&, auto& c) { c = nan; }, 1,
       "max distance is not finite (nan)"},
      {"offsets start", [](auto&, auto&, auto&, auto& off, auto&, auto&, auto&) { off[0] = 1; }, 1,
       "face offsets start at 1; they must start at 0"},
      {"vertex coordinate",
       [](auto&, auto&, auto& v, auto&, auto&, auto&, auto&) {
         v[3 * 2 + 1] = std::numeric_limits<double>::infinity();
       },
       1, "vertex 2: coordinate y is not finite (inf)"},
      {"decreasing offsets",
       [](auto&, auto&, auto&, auto& off, auto&, auto&, auto&) { off[2] = 2; }, 1,
       "face 1: offsets 3 to 2 decrease"},
      {"triangle in 2-D", [](auto& d, auto&, auto&, auto&, auto&, auto&, auto&) { d = 2; }, 2,
       "face 0: 3 vertices; a face in 2-D is a segment of 2"},
      {"five corners",
       [](auto&, auto&, auto&, auto& off, auto& conn, auto&, auto&) {
         off[1] = 5;
         off[2] = 6;
         conn.push_back(0);
       },
       2, "face 0: 5 vertices; a face in 3-D is a triangle (3) or a quadrilateral (4)"},
      {"vertex index",
       [](auto&, auto&, auto&, auto&, auto& conn, auto&, auto&) { conn[4] = 9; }, 1,
       "face 1: vertex index 9 is out of range (4 vertices)"},
  };
  for (const Refusal& row : rows) {
    int dimension = 3, points = 2;
    std::vector<double> coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<int> offsets = {0, 3, 6};
    std::vector<int> connectivity = {0, 1, 2, 0, 1, 3};
    std::vector<double> query = {0.3, 0.3, 0.3, 2.0, 2.0, 2.0};
    std::vector<double> out = {-7.0, -7.0};
    double clamp = 0.0;
    char message[160] = "untouched";
    tharnwick_surface_options options;
    tharnwick_surface_options_init(&options);
    options.message = message;
    options.message_size = sizeof message;
    row.apply(dimension, points, coords, offsets, connectivity, options, clamp);
    const int code = tharnwick_distance_to_surface(
        dimension, points, query.data(), 4, coords.data(), 2, offsets.data(),
        connectivity.data(), clamp, out.data(), &options);
    EXPECT_EQ(code, row.code) << row.fault;
    EXPECT_STREQ(message, row.message) << row.fault;
    EXPECT_EQ(out, (std::vector<double>{-7.0, -7.0})) << row.fault;
  }
  // Counts and null arrays.
  const double p[3] = {0, 0, 0};
  const double v[3] = {0, 0, 0};
  const int off[2] = {0, 3}, conn[3] = {0, 0, 0};
  double out[1];
  char message[160];
  tharnwick_surface_options options;
  tharnwick_surface_options_init(&options);
  options.message = message;
  options.message_size = sizeof message;
  EXPECT_EQ(tharnwick_distance_to_surface(3, 1, p, 0, v, 1, off, conn, 0, out, &options), 1);
  EXPECT_STREQ(message, "vertex count is 0; it must be at least 1");
  EXPECT_EQ(tharnwick_distance_to_surface(3, 1, p, 1, v, 0, off, conn, 0, out, &options), 1);
  EXPECT_STREQ(message, "face count is 0; it must be at least 1");
  EXPECT_EQ(tharnwick_distance_to_surface(3, 1, nullptr, 1, v, 1, off, conn, 0, out, &options), 1);
  EXPECT_STREQ(message, "points is null");
  EXPECT_EQ(tharnwick_distance_to_surface(3, 1, p, 1, v, 1, off, nullptr, 0, out, &options), 1);
  EXPECT_STREQ(message, "face_connectivity is null");
  EXPECT_EQ(tharnwick_distance_to_surface(3, 0, nullptr, 1, v, 1, off, conn, 0, nullptr, &options), 0);
  // A record too small for its own size field is refused without a message.
  tharnwick_surface_options tiny{};
  tiny.struct_size = 4;
  EXPECT_EQ(tharnwick_distance_to_surface(3, 1, p, 1, v, 1, off, conn, 0, out, &tiny), 1);
  // A record of the first 16 bytes: thread count and sign, no message.
  tharnwick_surface_options short_record;
  tharnwick_surface_options_init_size(&short_record, 16);
  EXPECT_EQ(short_record.struct_size, 16u);
  short_record.sign = THARNWICK_SIGN_PSEUDONORMAL;
  short_record.message = message;  // beyond struct_size: not read
  std::strcpy(message, "untouched");
  short_record.thread_count = -1;
  EXPECT_EQ(tharnwick_distance_to_surface(3, 1, p, 1, v, 1, off, conn, 0, out, &short_record), 1);
  EXPECT_STREQ(message, "untouched");
}

}  // namespace
}  // namespace tharnwick
