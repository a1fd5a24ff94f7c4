#include "cell_geometry.h"
#include "reinit/element_types.h"
#include "reinit/input_checks.h"
#include "stage_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>
#if THARNWICK_WITH_VTK
#include <vtkCellType.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

struct ElementTypeRow {
  int code;
  int nodes;
  int dimension;
};

const ElementTypeRow kTable[] = {
    {1, 3, 2}, {2, 4, 2}, {3, 4, 3}, {4, 6, 3}, {5, 8, 3},
};

TEST(ElementTypes, TableOfTheFiveCodes) {
  for (const ElementTypeRow& row : kTable) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(nodes_per_element_type(row.code), row.nodes);
    EXPECT_EQ(accepted_node_count(row.code, row.dimension, ElementTypeSet::five_codes),
              row.nodes);
    EXPECT_EQ(accepted_node_count(row.code, 5 - row.dimension, ElementTypeSet::five_codes), -1);
    // The set with the pyramid holds the five unchanged.
    EXPECT_EQ(nodes_per_element_type(row.code, ElementTypeSet::with_pyramid), row.nodes);
    EXPECT_EQ(accepted_node_count(row.code, row.dimension, ElementTypeSet::with_pyramid),
              row.nodes);
    EXPECT_EQ(accepted_node_count(row.code, 5 - row.dimension, ElementTypeSet::with_pyramid),
              -1);
  }
}

#if THARNWICK_WITH_VTK
// The table writes VTK's cell type numbers out, to need no VTK: they are
// those of VTK's header. Code 4 is the wedge and 5 the hexahedron, against
// VTK's own order.
TEST(ElementTypes, VtkCellTypesAreVtksOwn) {
  const int vtk_cell_types[] = {VTK_TRIANGLE, VTK_QUAD,       VTK_TETRA,
                                VTK_WEDGE,    VTK_HEXAHEDRON, VTK_PYRAMID};
  for (int code = 1; code <= 6; ++code) {
    EXPECT_EQ(vtk_cell_type_of_element_type(code), vtk_cell_types[code - 1]) << code;
  }
}
#endif

// The pyramid is a code of the fast entry points only: the five codes' forms,
// which the reference entry point and the text format read, know nothing of it.
TEST(ElementTypes, PyramidIsCodeSixInTheSetThatHoldsIt) {
  EXPECT_EQ(THARNWICK_PYRAMID, 6);
  EXPECT_EQ(nodes_per_element_type(6, ElementTypeSet::with_pyramid), 5);
  EXPECT_EQ(accepted_node_count(6, 3, ElementTypeSet::with_pyramid), 5);
  EXPECT_EQ(accepted_node_count(6, 2, ElementTypeSet::with_pyramid), -1);

  EXPECT_EQ(nodes_per_element_type(6), -1);
  EXPECT_EQ(nodes_per_element_type(6, ElementTypeSet::five_codes), -1);
  EXPECT_EQ(accepted_node_count(6, 3, ElementTypeSet::five_codes), -1);
}

TEST(ElementTypes, EveryOtherValueNamesNoType) {
  for (int code : {0, 7, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(vtk_cell_type_of_element_type(code), -1);
    for (ElementTypeSet set : {ElementTypeSet::five_codes, ElementTypeSet::with_pyramid}) {
      EXPECT_EQ(nodes_per_element_type(code, set), -1);
      EXPECT_EQ(accepted_node_count(code, 2, set), -1);
      EXPECT_EQ(accepted_node_count(code, 3, set), -1);
    }
    EXPECT_EQ(nodes_per_element_type(code), -1);
  }
}

// ---- The contour of pyramids, alone and beside the other 3-D cells -------
//
// The fast contour takes pyramids as they are, by the cases of VTK's filter.
// These tests hold it to what the distances rely on, for every pattern of
// corner signs: each point of the contour lies on a crossed edge where the
// linear interpolation puts it, the surface separates the corners above the
// iso value from those below, and it has no crack where a pyramid meets
// another cell.

struct Element {
  int type;
  std::vector<int> corners;
};

struct Assembly {
  std::string name;
  std::vector<Point> nodes;
  std::vector<Element> elements;
};

double norm(const Point& a) { return std::sqrt(dot(a, a)); }

// The edges of each 3-D cell type.
std::vector<std::array<int, 2>> edges_of(int type) {
  std::vector<std::array<int, 2>> edges;
  for (const auto& face : faces_of(type)) {
    for (std::size_t k = 0; k < face.size(); ++k) {
      std::array<int, 2> edge = {face[k], face[(k + 1) % face.size()]};
      std::sort(edge.begin(), edge.end());
      if (std::find(edges.begin(), edges.end(), edge) == edges.end()) edges.push_back(edge);
    }
  }
  return edges;
}

// True when p lies on the planar convex face (within tolerance).
bool on_face(const Assembly& assembly, const std::vector<int>& face, const Point& p) {
  const Point& a = assembly.nodes[face[0]];
  const Point normal = cross(minus(assembly.nodes[face[1]], a), minus(assembly.nodes[face[2]], a));
  const double tolerance = 1e-12;
  if (std::abs(dot(minus(p, a), normal)) > tolerance * norm(normal)) return false;
  for (std::size_t k = 0; k < face.size(); ++k) {
    const Point& u = assembly.nodes[face[k]];
    const Point& v = assembly.nodes[face[(k + 1) % face.size()]];
    if (dot(cross(minus(v, u), minus(p, u)), normal) < -tolerance * norm(normal)) return false;
  }
  return true;
}

Point centroid(const Assembly& assembly, const std::vector<int>& face) {
  Point sum = {0, 0, 0};
  for (int node : face) {
    for (int k = 0; k < 3; ++k) sum[k] += assembly.nodes[node][k];
  }
  const double n = static_cast<double>(face.size());
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// The faces of the assembly, as node lists, that no other element touches
// with a face of its own: found by position, so that a face that two
// smaller ones cover counts as inner as well.
std::vector<std::vector<int>> outer_faces(const Assembly& assembly) {
  struct Face {
    std::size_t element;
    std::vector<int> nodes;
  };
  std::vector<Face> faces;
  for (std::size_t e = 0; e < assembly.elements.size(); ++e) {
    for (const auto& face : faces_of(assembly.elements[e].type)) {
      Face f{e, {}};
      for (int k : face) f.nodes.push_back(assembly.elements[e].corners[k]);
      faces.push_back(f);
    }
  }
  std::vector<std::vector<int>> outer;
  for (const Face& f : faces) {
    bool inner = false;
    for (const Face& g : faces) {
      if (g.element == f.element) continue;
      inner = inner || on_face(assembly, f.nodes, centroid(assembly, g.nodes)) ||
              on_face(assembly, g.nodes, centroid(assembly, f.nodes));
    }
    if (!inner) outer.push_back(f.nodes);
  }
  return outer;
}

// Whether the segment from p to q crosses the triangle's interior.
bool segment_crosses_triangle(const Point& p, const Point& q, const std::array<Point, 3>& t) {
  const Point direction = minus(q, p);
  const Point e1 = minus(t[1], t[0]), e2 = minus(t[2], t[0]);
  const Point h = cross(direction, e2);
  const double det = dot(e1, h);
  if (std::abs(det) < 1e-300) return false;
  const Point s = minus(p, t[0]);
  const double u = dot(s, h) / det;
  const Point r = cross(s, e1);
  const double v = dot(direction, r) / det;
  const double along = dot(e2, r) / det;
  return u > 0.0 && v > 0.0 && u + v < 1.0 && along > 0.0 && along < 1.0;
}

struct ContourFaults {
  int misplaced_points = 0;       // not on a crossed edge at its interpolation point
  int missed_edges = 0;           // crossed edges without a point
  int wrong_sides = 0;            // corners that the surface puts on the wrong side
  int boundary_edges_inside = 0;  // open edges of the surface off the outer faces: cracks
};

// Contours the assembly with one sign pattern by the fast pipeline's own
// stages and counts what is wrong with the result.
ContourFaults contour_faults(const Assembly& assembly, unsigned signs, const Point& inside) {
  const std::size_t nodes = assembly.nodes.size();
  std::vector<double> coords, phi;
  for (std::size_t i = 0; i < nodes; ++i) {
    coords.insert(coords.end(), assembly.nodes[i].begin(), assembly.nodes[i].end());
    // Distinct magnitudes, so that no crossing falls on an edge's middle
    // by symmetry alone.
    phi.push_back(((signs >> i) & 1u ? 1.0 : -1.0) * (1.0 + 0.07 * static_cast<double>(i)));
  }
  std::vector<int> types, offsets = {0}, connectivity;
  for (const Element& element : assembly.elements) {
    types.push_back(element.type);
    connectivity.insert(connectivity.end(), element.corners.begin(), element.corners.end());
    offsets.push_back(static_cast<int>(connectivity.size()));
  }
  const int node_count = static_cast<int>(nodes);
  const int element_count = static_cast<int>(types.size());
  std::vector<double> out(nodes);
  ContourFaults faults;
  EXPECT_EQ(check_call(reinit_call(3, node_count, coords.data(), element_count, types.data(),
                                   offsets.data(), connectivity.data(), phi.data(), 0.0, 0.0,
                                   out.data()),
                       ElementTypeSet::with_pyramid),
            THARNWICK_SUCCESS);
  const SurfacePrimitives contour =
      fast_contour(3, node_count, coords.data(), element_count, types.data(), offsets.data(),
                   connectivity.data(), phi.data(), 0.0);

  // Where the crossings must be.
  std::vector<Point> crossings;
  for (const Element& element : assembly.elements) {
    for (const auto& edge : edges_of(element.type)) {
      const int a = element.corners[edge[0]], b = element.corners[edge[1]];
      if ((phi[a] >= 0.0) == (phi[b] >= 0.0)) continue;
      const double t = phi[a] / (phi[a] - phi[b]);
      const Point& pa = assembly.nodes[a];
      const Point& pb = assembly.nodes[b];
      const Point crossing = {pa[0] + t * (pb[0] - pa[0]), pa[1] + t * (pb[1] - pa[1]),
                              pa[2] + t * (pb[2] - pa[2])};
      bool known = false;
      for (const Point& c : crossings) known = known || norm(minus(c, crossing)) < 1e-12;
      if (!known) crossings.push_back(crossing);
    }
  }
  const auto triangles = contour_triangles(contour);
  if (triangles.empty()) {
    faults.missed_edges = static_cast<int>(crossings.size());
    return faults;
  }

  // Points: the triangles' corners merged by position, each on a crossing;
  // every crossing used.
  std::vector<Point> points;
  std::vector<int> merged(3 * triangles.size());
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const Point& p = triangles[i / 3][i % 3];
    int found = -1;
    for (std::size_t k = 0; k < points.size() && found < 0; ++k) {
      if (norm(minus(points[k], p)) < 1e-12) found = static_cast<int>(k);
    }
    if (found < 0) {
      found = static_cast<int>(points.size());
      points.push_back(p);
    }
    merged[i] = found;
  }
  for (const Point& p : points) {
    bool on_crossing = false;
    for (const Point& c : crossings) on_crossing = on_crossing || norm(minus(c, p)) < 1e-12;
    faults.misplaced_points += !on_crossing;
  }
  faults.missed_edges = static_cast<int>(crossings.size()) - static_cast<int>(points.size()) +
                        faults.misplaced_points;

  // Sides: a path from a corner to a fixed inner point crosses the surface
  // an odd number of times exactly when the corner is on the other side of
  // it, so (crossings + corner above) has one parity for all corners.
  std::vector<int> parity(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    int count = 0;
    for (const auto& t : triangles) count += segment_crosses_triangle(assembly.nodes[i], inside, t);
    parity[i] = (count + (phi[i] >= 0.0 ? 1 : 0)) % 2;
  }
  const int majority = 2 * static_cast<int>(std::count(parity.begin(), parity.end(), 1)) >
                               static_cast<int>(nodes)
                           ? 1
                           : 0;
  for (int p : parity) faults.wrong_sides += p != majority;

  // Open edges: those of one triangle only. Each must lie on an outer face.
  std::map<std::array<int, 2>, int> edge_uses;
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      std::array<int, 2> edge = {merged[3 * t + k], merged[3 * t + (k + 1) % 3]};
      std::sort(edge.begin(), edge.end());
      if (edge[0] != edge[1]) ++edge_uses[edge];
    }
  }
  const auto outer = outer_faces(assembly);
  for (const auto& [edge, count] : edge_uses) {
    if (count != 1) continue;
    bool on_outer = false;
    for (const auto& face : outer) {
      on_outer = on_outer || (on_face(assembly, face, points[edge[0]]) &&
                              on_face(assembly, face, points[edge[1]]));
    }
    faults.boundary_edges_inside += !on_outer;
  }
  return faults;
}

// The unit cube as a hexahedron (nodes 0 to 7 in VTK's order) and one more
// node at `apex`.
Assembly cube_and_apex(const std::string& name, const Point& apex) {
  Assembly assembly;
  assembly.name = name;
  assembly.nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, apex};
  return assembly;
}

// The base listed from its k-th corner on: the same pyramid, numbered anew.
std::vector<int> pyramid_from(std::vector<int> base, int k, int apex) {
  std::rotate(base.begin(), base.begin() + k, base.end());
  base.push_back(apex);
  return base;
}

std::vector<Assembly> assemblies_with_pyramids() {
  std::vector<Assembly> all;
  Assembly single;
  single.name = "one pyramid";
  single.nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.45, 0.55, 0.9}};
  single.elements = {{THARNWICK_PYRAMID, {0, 1, 2, 3, 4}}};
  all.push_back(single);

  // A pyramid on the bottom, top and a side face of a hexahedron, each with
  // its base numbered from every corner: the pyramid's and the hexahedron's
  // contours must make the same choice on a face with alternating signs.
  const struct {
    const char* name;
    std::vector<int> base;  // the hexahedron's face, seen from the apex counterclockwise
    Point apex;
  } hexahedron_faces[] = {
      {"hexahedron, pyramid below", {3, 2, 1, 0}, {0.5, 0.5, -0.8}},
      {"hexahedron, pyramid above", {4, 5, 6, 7}, {0.5, 0.5, 1.8}},
      {"hexahedron, pyramid at x = 0", {0, 4, 7, 3}, {-0.8, 0.5, 0.5}},
  };
  for (const auto& face : hexahedron_faces) {
    for (int k = 0; k < 4; ++k) {
      Assembly a = cube_and_apex(face.name + std::string(", base from corner ") +
                                     std::to_string(k), face.apex);
      a.elements = {{THARNWICK_HEXAHEDRON, {0, 1, 2, 3, 4, 5, 6, 7}},
                    {THARNWICK_PYRAMID, pyramid_from(face.base, k, 8)}};
      all.push_back(a);
    }
  }

  // Two pyramids base to base, and a pyramid on a wedge's quadrilateral face.
  for (int k = 0; k < 4; ++k) {
    Assembly a;
    a.name = "pyramids base to base, from corner " + std::to_string(k);
    a.nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.7}, {0.4, 0.6, -0.9}};
    a.elements = {{THARNWICK_PYRAMID, {0, 1, 2, 3, 4}},
                  {THARNWICK_PYRAMID, pyramid_from({3, 2, 1, 0}, k, 5)}};
    all.push_back(a);

    Assembly w;
    w.name = "wedge, pyramid on its quadrilateral face, from corner " + std::to_string(k);
    w.nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0.5, -0.8, 0.5}};
    w.elements = {{THARNWICK_WEDGE, {0, 1, 2, 3, 4, 5}},
                  {THARNWICK_PYRAMID, pyramid_from({0, 1, 4, 3}, k, 6)}};
    all.push_back(w);
  }

  // Tetrahedra on the four triangles of a pyramid.
  Assembly t;
  t.name = "pyramid with a tetrahedron on each triangle";
  t.nodes = {{0, 0, 0},      {1, 0, 0},     {1, 1, 0},     {0, 1, 0},      {0.5, 0.5, 0.8},
             {0.5, -0.7, 0.5}, {1.7, 0.5, 0.5}, {0.5, 1.7, 0.5}, {-0.7, 0.5, 0.5}};
  t.elements = {{THARNWICK_PYRAMID, {0, 1, 2, 3, 4}},
                {THARNWICK_TETRAHEDRON, {0, 1, 4, 5}},
                {THARNWICK_TETRAHEDRON, {1, 2, 4, 6}},
                {THARNWICK_TETRAHEDRON, {2, 3, 4, 7}},
                {THARNWICK_TETRAHEDRON, {3, 0, 4, 8}}};
  all.push_back(t);
  return all;
}

// A point inside the first element and off every plane the contour or a
// corner path could make special.
Point inner_point(const Assembly& assembly) {
  Point sum = {0, 0, 0};
  const auto& corners = assembly.elements[0].corners;
  for (int c : corners) {
    for (int k = 0; k < 3; ++k) sum[k] += assembly.nodes[c][k];
  }
  const double n = static_cast<double>(corners.size());
  return {sum[0] / n + 0.0123, sum[1] / n - 0.0217, sum[2] / n + 0.0071};
}

TEST(PyramidContour, EveryPatternOfSignsAloneAndBesideOtherCells) {
  for (const Assembly& assembly : assemblies_with_pyramids()) {
    SCOPED_TRACE(assembly.name);
    const unsigned patterns = 1u << assembly.nodes.size();
    const Point inside = inner_point(assembly);
    int faulty = 0;
    for (unsigned signs = 0; signs < patterns; ++signs) {
      const ContourFaults f = contour_faults(assembly, signs, inside);
      if (f.misplaced_points + f.missed_edges + f.wrong_sides + f.boundary_edges_inside == 0) {
        continue;
      }
      if (faulty++ < 3) {
        ADD_FAILURE() << "signs " << signs << ": " << f.misplaced_points << " misplaced points, "
                      << f.missed_edges << " missed edges, " << f.wrong_sides
                      << " corners on the wrong side, " << f.boundary_edges_inside
                      << " open edges inside";
      }
    }
    EXPECT_EQ(faulty, 0);
  }
}

// The check above finds cracks where there are some: a hexahedron's face
// against two tetrahedra is not conforming for the contour, and cracks
// whenever the diagonal is crossed.
TEST(PyramidContour, TheCrackCheckFindsTheCracksOfANonConformingFace) {
  Assembly a = cube_and_apex("hexahedron, two tetrahedra below", {0.5, 0.5, -0.8});
  a.elements = {{THARNWICK_HEXAHEDRON, {0, 1, 2, 3, 4, 5, 6, 7}},
                {THARNWICK_TETRAHEDRON, {0, 2, 1, 8}},
                {THARNWICK_TETRAHEDRON, {0, 3, 2, 8}}};
  const Point inside = inner_point(a);
  int cracked = 0;
  for (unsigned signs = 0; signs < (1u << a.nodes.size()); ++signs) {
    cracked += contour_faults(a, signs, inside).boundary_edges_inside > 0;
  }
  EXPECT_GT(cracked, 0);
}

}  // namespace
}  // namespace tharnwick
