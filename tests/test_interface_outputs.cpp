// Closest points, nearest elements and extended fields of the fast entry
// point: consistent with the distances, on the right element's piece of the
// contour, exact for linear fields, the clamp's rule, in place, and the same
// bits for every thread count.
#include "entry_point_calls.h"
#include "reinit/element_types.h"
#include "reinit/interface_extension.h"
#include "reinit/primitive_distance.h"
#include "reinit/wide_tree.h"
#include "stage_calls.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

// One generated mesh. The level sets divide the coordinates by scale, so their values stay of
// order one whatever the size of the box.
struct Case {
  MeshShape shape;
  int cells;
  double scale;  // of the box [-scale, scale]^d
};

// The last two rows have squared lengths around 1e-60 and 1e60: still representable, but an
// absolute threshold anywhere in the geometry would show there.
const Case kCases[] = {
    {MeshShape::triangles, 30, 1.0},  {MeshShape::quadrilaterals, 30, 1.0},
    {MeshShape::tetrahedra, 9, 1.0},  {MeshShape::wedges, 9, 1.0},
    {MeshShape::hexahedra, 9, 1.0},   {MeshShape::mixed, 9, 1.0},
    {MeshShape::pyramids, 8, 1.0},    {MeshShape::hybrid, 8, 1.0},
    {MeshShape::tetrahedra, 9, 1e-30}, {MeshShape::triangles, 30, 1e30},
};

// Everything a call can give, for one mesh.
struct Outputs {
  // Distance and elements hold one entry per node, closest holds x, y, z node by node, and
  // extended holds one whole field after another.
  std::vector<double> distance;
  std::vector<double> closest;
  std::vector<int> elements;
  std::vector<double> extended;
};

// The fields extended in these tests: x, y, z, then 2 phi + 5, which is
// 5 + 2 iso on the interface, then the constant kConstantField.
constexpr int kFields = 5;
// Compared with exact equality: a plain weighted sum of equal corner values can miss the constant
// when the weights add up to 1 only to rounding.
constexpr double kConstantField = 3.25;

// Value i of field f sits at f * n + i, unlike the coordinates at 3 * i + d. With the coordinates
// themselves as fields, linear interpolation at the closest point must give back that point.
std::vector<double> fields_of(const LevelsetMeshData& mesh) {
  const std::size_t n = mesh.node_phi.size();
  std::vector<double> fields(kFields * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int d = 0; d < 3; ++d) fields[d * n + i] = mesh.node_coords[3 * i + d];
    fields[3 * n + i] = 2.0 * mesh.node_phi[i] + 5.0;
    fields[4 * n + i] = kConstantField;
  }
  return fields;
}

// Runs the fast entry point with every output requested. The fields must hold kFields values per
// node, since field_count is fixed to that whatever the vector's size.
int call_with_outputs(const LevelsetMeshData& mesh, int threads, double iso, double max_distance,
                      const std::vector<double>& fields, Outputs* out) {
  const std::size_t n = mesh.node_phi.size();
  out->distance.assign(n, 0.0);
  out->closest.assign(3 * n, 0.0);
  // -2 is neither an element index nor the -1 of a node without a closest point, so an entry the
  // call leaves unwritten is noticed.
  out->elements.assign(n, -2);
  out->extended.assign(fields.size(), 0.0);
  tharnwick_options options = options_with_threads(threads);
  // The options keep raw pointers into the vectors of out, so the vectors must have their final
  // size before this and not be resized until the call returns.
  options.closest_points = out->closest.data();
  options.nearest_elements = out->elements.data();
  options.field_count = kFields;
  options.fields = fields.data();
  options.extended_fields = out->extended.data();
  return call_fast(arguments_of(mesh, mesh.node_phi.data(), iso, max_distance,
                                out->distance.data()),
                   &options);
}

// The distance from point to element e's own piece of the contour: the
// contour of that one element, measured primitive by primitive.
double distance_to_element_piece(const LevelsetMeshData& mesh, int e, double iso,
                                 const double point[3]) {
  const int begin = mesh.element_offsets[e], end = mesh.element_offsets[e + 1];
  std::vector<double> coords, phi;
  std::vector<int> connectivity;
  for (int k = begin; k < end; ++k) {
    const int node = mesh.element_connectivity[k];
    const double* at = &mesh.node_coords[3 * static_cast<std::size_t>(node)];
    coords.insert(coords.end(), at, at + 3);
    phi.push_back(mesh.node_phi[node]);
    // The corners are copied and renumbered 0, 1, 2 and so on in the element's own order, which
    // makes the element a complete mesh of its own with the same orientation.
    connectivity.push_back(k - begin);
  }
  const int offsets[2] = {0, end - begin};
  const SurfacePrimitives piece =
      fast_contour(mesh.dimension, end - begin, coords.data(), 1, &mesh.element_types[e],
                   offsets, connectivity.data(), phi.data(), iso);
  // An element the contour does not cross has no primitives and gives infinity, so a wrongly
  // reported element fails the caller's upper bound instead of passing.
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t p = 0; p < piece.count(); ++p) {
    const double* c = &piece.corners[p * piece.values_per_primitive()];
    // Primitives are segments of two points (6 values) in 2D and triangles of three points (9
    // values) in 3D.
    const double squared = mesh.dimension == 2
                               ? squared_distance_to_segment(point, c, c + 3)
                               : squared_distance_to_triangle(point, c, c + 3, c + 6);
    best = std::min(best, std::sqrt(squared));
  }
  return best;
}

// Negative inside a sphere of radius sqrt(0.3), about 0.548, around (0.1, 0, -0.05). The slope at
// the surface is 6 * 0.548, about 3.3, so the values cannot be mistaken for distances.
double sphere_level_set(double x, double y, double z) {
  return 3.0 * ((x - 0.1) * (x - 0.1) + y * y + (z + 0.05) * (z + 0.05) - 0.3);
}

// The closest point of a primitive is as far as the search measures it, on
// needles, slivers and well-shaped triangles and segments, from points
// near and far, in every region around the primitive.
TEST(InterfaceOutputs, ClosestPointOfAPrimitiveIsAtItsMeasuredDistance) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Two corners make segments, all of them random; three make triangles, of which every third is a
  // needle and every third a sliver.
  for (int corners : {2, 3}) {
    SurfacePrimitives soup;
    soup.corners_per_primitive = corners;
    for (int t = 0; t < 60; ++t) {
      double c[9];
      for (double& x : c) x = unit(random);
      if (corners == 3 && t % 3 == 1) {  // a needle: c close to a
        // 1e-15 is only a few rounding steps of a coordinate near 1, so the triangle has almost no
        // area and its normal is mostly rounding error.
        for (int d = 0; d < 3; ++d) c[6 + d] = c[d] + 1e-15 * unit(random);
      }
      if (corners == 3 && t % 3 == 2) {  // a sliver: c close to the middle of ab
        for (int d = 0; d < 3; ++d) c[6 + d] = 0.5 * (c[d] + c[3 + d]) + 1e-15 * unit(random);
      }
      soup.corners.insert(soup.corners.end(), c, c + 3 * corners);
    }
    const WideTree tree = build_wide_tree(soup);
    for (int q = 0; q < 400; ++q) {
      // Even queries lie within 0.01 of the origin on each axis, in the midst of the primitives;
      // odd ones reach out to 3, mostly outside them.
      const double spread = q % 2 ? 3.0 : 0.01;
      const double p[3] = {spread * unit(random), spread * unit(random), spread * unit(random)};
      for (std::size_t j = 0; j < tree.source.size(); ++j) {
        // Both functions get the same tree and the same index j, so the comparison does not depend
        // on the order in which the tree holds the primitives.
        const PrimitivePoint at = closest_point_on_primitive(tree, j, p);
        const double* point = at.point;
        const double* weights = at.weights;
        const double measured = std::sqrt(squared_distance_to_primitive(tree, p, j));
        const double gap = std::sqrt((p[0] - point[0]) * (p[0] - point[0]) +
                                     (p[1] - point[1]) * (p[1] - point[1]) +
                                     (p[2] - point[2]) * (p[2] - point[2]));
        // The bound is absolute close to the primitive and relative far away: for a measured
        // distance of 4 it is 5e-12.
        ASSERT_NEAR(gap, measured, 1e-12 * (1.0 + measured)) << "primitive " << j;
        // Weights that are not negative and sum to 1 place the point inside the primitive, not
        // merely on its line or plane. All three are summed for segments too.
        ASSERT_NEAR(weights[0] + weights[1] + weights[2], 1.0, 1e-15);
        for (double w : at.weights) ASSERT_GE(w, 0.0);
      }
    }
  }
}

// Checks one call in several independent ways: distances against a call without outputs, points
// against distances, coordinate fields against points, and elements against their own contour.
TEST(InterfaceOutputs, AgreeWithTheDistancesTheElementsAndLinearFields) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << " scale "
                                    << c.scale);
    LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -c.scale, c.scale);
    const double s = c.scale;
    assign_level_set(mesh, [s](double x, double y, double z) {
      return sphere_level_set(x / s, y / s, z / s);
    });
    // Not zero, so that code which forgets the iso value is caught: the field 2 phi + 5 must be
    // 5.2 on this interface, not 5.
    const double iso = 0.1;
    // A fraction 1e-12 of the box's edge 2 * scale: 2e-12 for the unit case, 2e-42 for the
    // smallest mesh.
    const double tolerance = 1e-12 * 2.0 * c.scale;
    const std::vector<double> fields = fields_of(mesh);
    Outputs out;
    ASSERT_EQ(call_with_outputs(mesh, 3, iso, 0.0, fields, &out), THARNWICK_SUCCESS);

    // The distances are those of a call without the outputs.
    std::vector<double> plain(mesh.node_phi.size());
    // One thread here against three above, so the bitwise comparison covers the thread count as
    // well as the extra outputs.
    ASSERT_EQ(call_entry_point(kFastOneThread, mesh, mesh.node_phi.data(), iso, 0.0,
                               plain.data()),
              THARNWICK_SUCCESS);
    EXPECT_EQ(0, std::memcmp(plain.data(), out.distance.data(), plain.size() * sizeof(double)));

    const std::size_t n = mesh.node_phi.size();
    for (std::size_t i = 0; i < n; ++i) {
      const double* x = &mesh.node_coords[3 * i];
      const double* q = &out.closest[3 * i];
      const double gap = std::sqrt((x[0] - q[0]) * (x[0] - q[0]) + (x[1] - q[1]) * (x[1] - q[1]) +
                                   (x[2] - q[2]) * (x[2] - q[2]));
      // The distance is signed and the gap is not, hence the absolute value.
      ASSERT_NEAR(gap, std::abs(out.distance[i]), tolerance) << "node " << i;
      ASSERT_GE(out.elements[i], 0) << "node " << i;
      ASSERT_LT(out.elements[i], element_count_of(mesh)) << "node " << i;
      for (int d = 0; d < 3; ++d) {
        ASSERT_NEAR(out.extended[d * n + i], q[d], tolerance) << "node " << i << " axis " << d;
      }
      // This tolerance does not grow with the mesh, because the level set was formed from
      // coordinates divided by the scale.
      ASSERT_NEAR(out.extended[3 * n + i], 5.0 + 2.0 * iso, 1e-12) << "node " << i;
      // A constant comes back as itself, bit for bit.
      ASSERT_EQ(out.extended[4 * n + i], kConstantField) << "node " << i;
    }
    // The closest point lies on its element's piece (a sample of the
    // nodes keeps the one-element contours off the test's time).
    for (std::size_t i = 0; i < n; i += 7) {
      // Only the distance to the piece is tested, not a particular index: where the closest point
      // lies on a face shared by elements, each of them is a right answer.
      ASSERT_LE(distance_to_element_piece(mesh, out.elements[i], iso, &out.closest[3 * i]),
                tolerance)
          << "node " << i << " element " << out.elements[i];
    }
  }
}

TEST(InterfaceOutputs, AreTheSameBitsForEveryThreadCountAndInPlace) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape));
    LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -c.scale, c.scale);
    const double s = c.scale;
    // Nodes exactly on the interface too: a plane through a layer of nodes.
    assign_level_set(mesh, [s](double x, double y, double) { return x / s + 0.25 * y / s; });
    const std::vector<double> fields = fields_of(mesh);
    // Zero means no clamp; the second value leaves some nodes without a closest point, so their
    // NaN, -1 and unchanged fields are compared as well.
    for (double max_distance : {0.0, 0.3 * c.scale}) {
      Outputs first;
      ASSERT_EQ(call_with_outputs(mesh, 1, 0.0, max_distance, fields, &first), THARNWICK_SUCCESS);
      for (int threads : {2, 4, 0}) {
        Outputs other;
        ASSERT_EQ(call_with_outputs(mesh, threads, 0.0, max_distance, fields, &other),
                  THARNWICK_SUCCESS);
        // Bytes are compared because NaN, which marks nodes without a closest point, is unequal to
        // itself under ==.
        EXPECT_EQ(0, std::memcmp(first.closest.data(), other.closest.data(),
                                 first.closest.size() * sizeof(double)))
            << threads << " threads";
        // Equality of the indices also demands that ties between equally near elements are settled
        // the same way for every thread count.
        EXPECT_EQ(first.elements, other.elements) << threads << " threads";
        EXPECT_EQ(0, std::memcmp(first.extended.data(), other.extended.data(),
                                 first.extended.size() * sizeof(double)))
            << threads << " threads";
      }

      // extended_fields == fields: the same values.
      std::vector<double> in_place = fields;
      // Extending a node's value reads the fields at other nodes. If results were written into the
      // shared array while others still needed its input, already extended values would be mixed
      // in and the comparison below would fail.
      std::vector<double> distance(mesh.node_phi.size());
      tharnwick_options options = options_with_threads(4);
      options.field_count = kFields;
      options.fields = in_place.data();
      options.extended_fields = in_place.data();
      ASSERT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), 0.0, max_distance,
                                       distance.data()),
                          &options),
                THARNWICK_SUCCESS);
      EXPECT_EQ(0, std::memcmp(in_place.data(), first.extended.data(),
                               in_place.size() * sizeof(double)));
    }
  }
}

// The unclamped call decides which nodes lie within the clamp; the clamped call is then held to
// one rule for those and another for the rest.
TEST(InterfaceOutputs, NodesAtTheClampOrBeyondHaveNoClosestPoint) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 10, -1.0, 1.0);
  assign_level_set(mesh, sphere_level_set);
  const std::vector<double> fields = fields_of(mesh);
  const double max_distance = 0.2;
  Outputs out;
  ASSERT_EQ(call_with_outputs(mesh, 2, 0.0, max_distance, fields, &out), THARNWICK_SUCCESS);
  Outputs unclamped;
  ASSERT_EQ(call_with_outputs(mesh, 2, 0.0, 0.0, fields, &unclamped), THARNWICK_SUCCESS);
  const std::size_t n = mesh.node_phi.size();
  int inside = 0, beyond = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Strictly less: a node exactly at max_distance belongs to the others and has no closest
    // point.
    if (std::abs(unclamped.distance[i]) < max_distance) {
      ++inside;
      // Within the clamp: the unclamped call's point (or one as near, at a
      // tie between primitives).
      double gap_squared = 0.0;
      for (int d = 0; d < 3; ++d) {
        const double step = out.closest[3 * i + d] - mesh.node_coords[3 * i + d];
        gap_squared += step * step;
        ASSERT_NEAR(out.extended[d * n + i], out.closest[3 * i + d], 1e-12) << "node " << i;
      }
      // Measured from the clamped call's point to the unclamped distance, so another point at the
      // same distance passes.
      ASSERT_NEAR(std::sqrt(gap_squared), std::abs(unclamped.distance[i]), 1e-12) << "node " << i;
      ASSERT_GE(out.elements[i], 0) << "node " << i;
    } else {
      ++beyond;
      // Exact equality: the clamp gives 0.2 itself with the node's sign, not a value near it.
      ASSERT_EQ(std::abs(out.distance[i]), max_distance) << "node " << i;
      for (int d = 0; d < 3; ++d) ASSERT_TRUE(std::isnan(out.closest[3 * i + d])) << "node " << i;
      ASSERT_EQ(out.elements[i], -1) << "node " << i;
      // Without a closest point there is nothing to extend from, so the node keeps its own input
      // value in every field.
      for (int f = 0; f < kFields; ++f) ASSERT_EQ(out.extended[f * n + i], fields[f * n + i]);
    }
  }
  // Both branches must have been taken, or the loop would have proved only half of the rule.
  EXPECT_GT(inside, 0);
  EXPECT_GT(beyond, 0);
}

TEST(InterfaceOutputs, AskingForOneOutputAloneFillsOnlyThat) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::hexahedra, 6, -1.0, 1.0);
  assign_level_set(mesh, sphere_level_set);
  const std::vector<double> fields = fields_of(mesh);
  Outputs all;
  ASSERT_EQ(call_with_outputs(mesh, 1, 0.0, 0.0, fields, &all), THARNWICK_SUCCESS);
  const std::size_t n = mesh.node_phi.size();
  // The -7 fill is neither a valid index nor the -1 marker, so entries of the single outputs left
  // unwritten differ from the full call's.
  std::vector<double> distance(n), closest(3 * n, -7.0);
  std::vector<int> elements(n, -7);
  // The first call asks for closest points alone, the second for elements alone. Both must match
  // the call that asked for everything, so no output may rely on another being requested.
  for (int which = 0; which < 2; ++which) {
    tharnwick_options options = options_with_threads(1);
    if (which == 0) options.closest_points = closest.data();
    if (which == 1) options.nearest_elements = elements.data();
    ASSERT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), 0.0, 0.0, distance.data()),
                        &options),
              THARNWICK_SUCCESS);
  }
  EXPECT_EQ(0, std::memcmp(closest.data(), all.closest.data(), closest.size() * sizeof(double)));
  EXPECT_EQ(elements, all.elements);
}

TEST(InterfaceOutputs, RefusesFieldsItCannotRead) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 4, -1.0, 1.0);
  assign_level_set(mesh, sphere_level_set);
  const std::size_t n = mesh.node_phi.size();
  std::vector<double> fields(n, 1.0), extended(n), distance(n, 42.0);
  // Each row breaks one rule about the fields and gives the whole message expected for it.
  struct Refusal {
    int field_count;
    bool with_fields, with_extended;
    const char* message;
  };
  const Refusal refusals[] = {
      {-1, true, true, "field count is -1; it must be 0 (no field to extend) or more"},
      {1, false, true, "field count is 1, but fields is null"},
      {1, true, false, "field count is 1, but extended_fields is null"},
  };
  for (const Refusal& r : refusals) {
    char message[160] = "";
    tharnwick_options options = options_with_threads(1);
    // The caller owns the message buffer and passes its size; 160 bytes hold the longest text
    // here, so the comparison below sees it uncut.
    options.message = message;
    options.message_size = sizeof message;
    options.field_count = r.field_count;
    options.fields = r.with_fields ? fields.data() : nullptr;
    options.extended_fields = r.with_extended ? extended.data() : nullptr;
    EXPECT_EQ(call_fast(arguments_of(mesh, mesh.node_phi.data(), 0.0, 0.0, distance.data()),
                        &options),
              THARNWICK_INVALID_INPUT);
    EXPECT_STREQ(message, r.message);
    // The entry still has the 42 it was filled with, so the refused call did not write there.
    EXPECT_EQ(distance[0], 42.0);
  }
}

}  // namespace
}  // namespace tharnwick

namespace tharnwick {
namespace {

// One tetrahedron whose contour is a sliver about 1.3e5 long and 0.1 wide:
// the closest point lies at the node's distance, on the sliver, at node 1
// as everywhere (it once came out 0.0146 from the true foot).
TEST(InterfaceOutputs, ClosestPointOnALongSliverIsAtTheDistance) {
  // Nodes 0 and 2 are only about 0.17 apart while node 3 is about 1.26e5 from them, which gives
  // the tetrahedron its needle shape.
  const std::vector<double> coords = {
      -121461.59361260833, -10896.49287857797,  -3796.5730891102635,
      -165919.61116400003, -14884.871964080425, -5186.617064869852,
      -121461.58361249213, -10896.547404255356, -3796.7364876435317,
      -246595.98039976598, -22122.179317511553, -7709.105455836508};
  // Only node 1 is positive, so the contour is one triangle with its corners on the three edges
  // from node 1. On the edge from node 0 the crossing lies at 0.3161 / (0.3161 + 0.3923), about
  // 0.446 of the way.
  const std::vector<double> phi = {-0.316100402724268, 0.3922989121672118, -0.38921552134360415,
                                   -0.2676124051489859};
  const int types[1] = {THARNWICK_TETRAHEDRON}, offsets[2] = {0, 4}, connectivity[4] = {0, 1, 2, 3};
  std::vector<double> out(4), closest(12);
  tharnwick_options options = options_with_threads(1);
  options.closest_points = closest.data();
  EntryPointArguments a;
  a.dimension = 3;
  a.node_count = 4;
  a.node_coords = coords.data();
  a.element_count = 1;
  a.element_types = types;
  a.element_offsets = offsets;
  a.element_connectivity = connectivity;
  a.node_phi = phi.data();
  a.out_distance = out.data();
  ASSERT_EQ(call_fast(a, &options), THARNWICK_SUCCESS);
  // Pins the distance to a known value first; the loop below only shows that points and distances
  // agree with each other.
  EXPECT_NEAR(std::abs(out[1]), 0.0506460, 1e-7);
  for (int i = 0; i < 4; ++i) {
    const double* x = &coords[3 * i];
    const double* q = &closest[3 * i];
    // Doubles near 2.5e5 are about 3e-11 apart, so the bound of 1e-9 leaves room for some thirty
    // such steps and still catches an error in the second decimal.
    const double gap = std::hypot(x[0] - q[0], x[1] - q[1], x[2] - q[2]);
    // To rounding of coordinates of magnitude 2.5e5.
    EXPECT_NEAR(gap, std::abs(out[i]), 1e-9) << "node " << i;
  }
}

}  // namespace
}  // namespace tharnwick
