// tharnwick_wall_faces: the boundary of every element type's structured
// mesh (its count, outward normals, closed), the boundary of a tagged
// region, the two-call sizes, the checks, and the wall distance of a box
// against the analytic one.
#include "structured_mesh.h"
#include "surface_meshes.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_surface.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace tharnwick {
namespace {

// What one request for walls gave. Face f of the surface belongs to mesh element elements[f];
// after a refusal the surface and the elements stay empty and the message tells why.
struct Walls {
  int code = -1;
  SurfaceMesh surface;
  std::vector<int> elements;
  char message[160] = "";
};

// Calls the function twice with the same input: first with null arrays to learn the sizes, then
// with arrays of those sizes to fill them. Without tags the whole boundary is asked for; with
// tags, the boundary of the elements whose tag is in wall_tags.
Walls wall_faces(const LevelsetMeshData& mesh, const std::vector<int>* tags = nullptr,
                 const std::vector<int>& wall_tags = {}) {
  Walls walls;
  int faces = -1, size = -1;
  const int* element_tags = tags ? tags->data() : nullptr;
  walls.code = tharnwick_wall_faces(
      mesh.dimension, node_count_of(mesh), mesh.node_coords.data(), element_count_of(mesh),
      mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
      element_tags, static_cast<int>(wall_tags.size()), wall_tags.data(), &faces, &size, nullptr,
      nullptr, nullptr, walls.message, sizeof walls.message);
  // Must come before the sizing below: the counts start at -1, and a size still at -1 would become
  // a huge size_t.
  if (walls.code != THARNWICK_SUCCESS) return walls;
  walls.surface.dimension = mesh.dimension;
  // The faces index the mesh's own nodes, so all of these serve as vertices, interior ones
  // included, and no renumbering is needed.
  walls.surface.vertices = mesh.node_coords;
  // One offset more than faces, to close the last one. The fill of -1 is no valid offset or node,
  // so an entry left unwritten shows up.
  walls.surface.offsets.assign(static_cast<std::size_t>(faces) + 1, -1);
  walls.surface.connectivity.assign(static_cast<std::size_t>(size), -1);
  walls.elements.assign(static_cast<std::size_t>(faces), -1);
  // Separate variables, reset to -1, so the comparison below proves that the filling call reports
  // the sizes itself.
  int faces_again = -1, size_again = -1;
  walls.code = tharnwick_wall_faces(
      mesh.dimension, node_count_of(mesh), mesh.node_coords.data(), element_count_of(mesh),
      mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
      element_tags, static_cast<int>(wall_tags.size()), wall_tags.data(), &faces_again,
      &size_again, walls.surface.offsets.data(), walls.surface.connectivity.data(),
      walls.elements.data(), walls.message, sizeof walls.message);
  EXPECT_EQ(faces_again, faces);
  EXPECT_EQ(size_again, size);
  return walls;
}

// The sum over faces of the area vector (3-D) or normal (2-D), each face's
// dot with its centre's offset from the element's centre, and the area.
struct Orientation {
  double closure[3] = {0, 0, 0};
  // Starts above any value the test meshes give and is lowered face by face. It is not divided by
  // the area, so just its sign has a meaning.
  double smallest_outwardness = 1e300;
  double area = 0.0;
};

// Derives each normal from the order of the face's nodes alone, so the tests that use it check
// that the order, and not just the set of nodes, is right.
Orientation orientation(const Walls& walls, const LevelsetMeshData& mesh) {
  Orientation o;
  const SurfaceMesh& s = walls.surface;
  for (int f = 0; f < s.face_count(); ++f) {
    const int* v = s.face(f);
    const int n = s.face_size(f);
    auto at = [&](int k) { return &s.vertices[3 * static_cast<std::size_t>(v[k % n])]; };
    double area[3] = {0, 0, 0}, centre[3] = {0, 0, 0};
    if (n == 2) {
      // The edge (dx, dy) turned clockwise to (dy, -dx), with the edge's length. The bottom edge
      // of a counterclockwise square, (0, 0) to (1, 0), gives (0, -1), which points out of the
      // square.
      area[0] = at(1)[1] - at(0)[1];
      area[1] = -(at(1)[0] - at(0)[0]);
    } else {
      // Adds half the cross product of each triangle. A quadrilateral gives the triangles 0-1-2
      // and 0-2-3, whose vectors add up to the area vector of the whole face.
      for (int k = 1; k + 1 < n; ++k) {  // fan from corner 0
        const double* a = at(0);
        const double* b = at(k);
        const double* c = at(k + 1);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        area[0] += 0.5 * (u[1] * w[2] - u[2] * w[1]);
        area[1] += 0.5 * (u[2] * w[0] - u[0] * w[2]);
        area[2] += 0.5 * (u[0] * w[1] - u[1] * w[0]);
      }
    }
    for (int k = 0; k < n; ++k) {
      for (int d = 0; d < 3; ++d) centre[d] += at(k)[d] / n;
    }
    const int e = walls.elements[static_cast<std::size_t>(f)];
    // The mean of the element's nodes lies inside these convex elements, so the step from it to
    // the face's centre points outward, and a positive product with the area vector means an
    // outward normal.
    double element_centre[3] = {0, 0, 0};
    const int first = mesh.element_offsets[e], count = mesh.element_offsets[e + 1] - first;
    for (int k = 0; k < count; ++k) {
      for (int d = 0; d < 3; ++d) {
        element_centre[d] +=
            mesh.node_coords[3 * static_cast<std::size_t>(mesh.element_connectivity[first + k]) + d] / count;
      }
    }
    double outward = 0.0, size = 0.0;
    for (int d = 0; d < 3; ++d) {
      o.closure[d] += area[d];
      outward += area[d] * (centre[d] - element_centre[d]);
      size += area[d] * area[d];
    }
    o.smallest_outwardness = std::min(o.smallest_outwardness, outward);
    o.area += std::sqrt(size);
  }
  return o;
}

// Every conforming shape's boundary: closed (area vectors sum to 0), every
// face's normal out of its element, the box's whole surface (6 * 4 or 4 * 2
// in 2-D). (The mixed shape's layers meet quadrilateral to two triangles:
// their faces do not match, and count as walls.)
TEST(WallFaces, BoundaryOfEveryShape) {
  // The three checks complement each other. Losing two opposite faces would keep the sum at zero
  // but lower the area; a face listed twice would raise it; a reversed face leaves the area alone
  // but fails the outwardness.
  for (MeshShape shape : {MeshShape::triangles, MeshShape::quadrilaterals, MeshShape::tetrahedra,
                          MeshShape::wedges, MeshShape::hexahedra, MeshShape::pyramids,
                          MeshShape::hybrid}) {
    const LevelsetMeshData mesh = make_structured_mesh(shape, 4, -1.0, 1.0);
    const Walls walls = wall_faces(mesh);
    ASSERT_EQ(walls.code, THARNWICK_SUCCESS) << walls.message;
    const Orientation o = orientation(walls, mesh);
    for (double c : o.closure) EXPECT_NEAR(c, 0.0, 1e-12) << mesh_shape_name(shape);
    EXPECT_GT(o.smallest_outwardness, 0.0) << mesh_shape_name(shape);
    EXPECT_NEAR(o.area, mesh.dimension == 3 ? 24.0 : 8.0, 1e-12) << mesh_shape_name(shape);
  }
}

// A clockwise 2-D mesh gives outward edges too.
TEST(WallFaces, ClockwiseElements) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::quadrilaterals, 3, 0.0, 1.0);
  // Reverses the nodes within each element's own range, which turns its direction round while its
  // offsets and its set of nodes stay valid.
  for (std::size_t e = 0; e + 1 < mesh.element_offsets.size(); ++e) {
    std::reverse(mesh.element_connectivity.begin() + mesh.element_offsets[e],
                 mesh.element_connectivity.begin() + mesh.element_offsets[e + 1]);
  }
  const Walls walls = wall_faces(mesh);
  ASSERT_EQ(walls.code, THARNWICK_SUCCESS);
  // 3 cells on each of the 4 sides.
  EXPECT_EQ(walls.surface.face_count(), 12);
  EXPECT_GT(orientation(walls, mesh).smallest_outwardness, 0.0);
}

// The elements of x < 0 tagged 7 (others 3 and 5): the walls of tag 7 are
// the half box's surface, its interface with the rest included; tags 3 and
// 5 together the other half's; tags 3, 5 and 7 the whole box's.
TEST(WallFaces, TaggedRegions) {
  const LevelsetMeshData mesh = make_structured_mesh(MeshShape::hexahedra, 4, -1.0, 1.0);
  std::vector<int> tags(static_cast<std::size_t>(element_count_of(mesh)));
  for (int e = 0; e < element_count_of(mesh); ++e) {
    const int node = mesh.element_connectivity[mesh.element_offsets[e]];
    // Judges an element by its first node, which works if that node is on the low-x side: a node
    // on the plane x = 0 counts as right. The odd and even elements of the right half get
    // different tags, so many inner faces there separate 3 from 5.
    tags[e] = mesh.node_coords[3 * node] < 0.0 ? 7 : (e % 2 ? 3 : 5);
  }
  const Walls left = wall_faces(mesh, &tags, {7});
  ASSERT_EQ(left.code, THARNWICK_SUCCESS);
  const Orientation o = orientation(left, mesh);
  EXPECT_NEAR(o.area, 2 * (2 * 2) + 4 * (1 * 2), 1e-12);  // a 1 x 2 x 2 box
  EXPECT_GT(o.smallest_outwardness, 0.0);
  for (int e : left.elements) EXPECT_EQ(tags[e], 7);
  // Faces between tags 3 and 5 must not count once both are chosen, or the area would exceed the
  // 16 of the half box. The tags are given in descending order, so the list need not be sorted.
  const Walls right = wall_faces(mesh, &tags, {5, 3});
  EXPECT_NEAR(orientation(right, mesh).area, 16.0, 1e-12);
  const Walls all = wall_faces(mesh, &tags, {3, 7, 5});
  // Equal connectivity means the same faces in the same order, not just the same area, as for a
  // call without tags.
  EXPECT_EQ(all.surface.connectivity, wall_faces(mesh).surface.connectivity);
  // An empty list of wall tags chooses no element and succeeds with no faces. It is the null
  // element tags, not the empty list, that ask for the whole boundary.
  const Walls none = wall_faces(mesh, &tags, {});
  ASSERT_EQ(none.code, THARNWICK_SUCCESS);
  EXPECT_EQ(none.surface.face_count(), 0);
}

// The wall distance of the box's nodes: the distance to the nearest side,
// signed negative inside by both methods.
TEST(WallFaces, WallDistanceOfABox) {
  for (MeshShape shape : {MeshShape::tetrahedra, MeshShape::hybrid, MeshShape::triangles}) {
    const LevelsetMeshData mesh = make_structured_mesh(shape, 6, -1.0, 1.0);
    const Walls walls = wall_faces(mesh);
    ASSERT_EQ(walls.code, THARNWICK_SUCCESS);
    for (int sign : {THARNWICK_SIGN_NONE, THARNWICK_SIGN_PSEUDONORMAL, THARNWICK_SIGN_WINDING_NUMBER}) {
      const SurfaceResult result = measure_surface(walls.surface, mesh.node_coords, sign, 2);
      ASSERT_EQ(result.code, THARNWICK_SUCCESS) << result.message;
      for (int i = 0; i < node_count_of(mesh); ++i) {
        const double* p = &mesh.node_coords[3 * static_cast<std::size_t>(i)];
        // The box spans -1 to 1, so a node is 1 - |x| from the nearer x side, and likewise for y
        // and z. The node (2/3, 0, 1/3) gives min(1/3, 1, 2/3) = 1/3, and the signed methods must
        // give -1/3.
        double expected = 1.0 - std::fabs(p[0]);
        expected = std::min(expected, 1.0 - std::fabs(p[1]));
        if (mesh.dimension == 3) expected = std::min(expected, 1.0 - std::fabs(p[2]));
        const double wanted = sign == THARNWICK_SIGN_NONE || expected == 0.0 ? expected : -expected;
        EXPECT_NEAR(result.distance[i], wanted, 1e-15) << mesh_shape_name(shape) << " " << sign;
      }
    }
  }
}

TEST(WallFaces, Refusals) {
  const LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 1, 0.0, 1.0);
  LevelsetMeshData bad = mesh;
  bad.element_types[2] = THARNWICK_TRIANGLE;
  const Walls wrong_type = wall_faces(bad);
  EXPECT_EQ(wrong_type.code, THARNWICK_UNUSABLE_ELEMENT_TYPE);
  EXPECT_STREQ(wrong_type.message, "element 2: a triangle (type 1) does not fit a 3-D mesh");
  // Starts again from the intact mesh, so that the index is the only fault. Entry 5 is the second
  // node of element 1, since each tetrahedron has 4 entries, and the message must name that
  // element.
  bad = mesh;
  bad.element_connectivity[5] = 99;
  const Walls index = wall_faces(bad);
  EXPECT_EQ(index.code, THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(index.message, "element 1: node index 99 is out of range (8 nodes)");
  // Valid element tags, so the null list with a count of 2 is the one thing wrong in the next
  // call.
  std::vector<int> tags(static_cast<std::size_t>(element_count_of(mesh)), 1);
  int faces = 0, size = 0;
  char message[128] = "";
  EXPECT_EQ(tharnwick_wall_faces(3, node_count_of(mesh), mesh.node_coords.data(),
                                 element_count_of(mesh), mesh.element_types.data(),
                                 mesh.element_offsets.data(), mesh.element_connectivity.data(),
                                 tags.data(), 2, nullptr, &faces, &size, nullptr, nullptr,
                                 nullptr, message, sizeof message),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "wall tag count is 2, but wall_tags is null");
  // Here the tags are absent and their count is 0, which is allowed, so the null face count is
  // what gets refused. The message buffer is used again, and its old text must be replaced.
  EXPECT_EQ(tharnwick_wall_faces(3, node_count_of(mesh), mesh.node_coords.data(),
                                 element_count_of(mesh), mesh.element_types.data(),
                                 mesh.element_offsets.data(), mesh.element_connectivity.data(),
                                 nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr, nullptr,
                                 message, sizeof message),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "out_face_count is null");
}

}  // namespace
}  // namespace tharnwick
