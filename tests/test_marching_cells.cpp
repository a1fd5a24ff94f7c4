// The fast contour against VTK's contour filter: every case of every cell
// type on a single cell (each corner below, exactly at or above the iso
// value), and whole meshes of every type with awkward level sets and any
// numbering, give the same points to the bit and the same segments and
// triangles in the same order; the same bits for every thread count; and
// the crossed elements of the checks' scan are those of element_crosses.
// Without VTK the contours are held to their elements and edges only; the
// test contour_cases_match_vtk keeps the checked-in case tables VTK's.
#include "reinit/input_checks.h"
#include "reinit/marching_cells.h"
#include "reinit/unit_scaling.h"
#include "stage_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

// A mesh in the flat layout of a call, with its level set.
struct FlatMesh {
  int dimension = 3;
  std::vector<double> coords;
  std::vector<int> types, offsets{0}, connectivity;
  std::vector<double> phi;
  int nodes() const { return static_cast<int>(phi.size()); }
  int elements() const { return static_cast<int>(types.size()); }
};

FlatMesh flat_mesh(const LevelsetMeshData& mesh) {
  FlatMesh flat;
  flat.dimension = mesh.dimension;
  flat.coords = mesh.node_coords;
  flat.types = mesh.element_types;
  flat.offsets = mesh.element_offsets;
  flat.connectivity = mesh.element_connectivity;
  flat.phi = mesh.node_phi;
  return flat;
}

#if THARNWICK_WITH_VTK
// VTK's surface as the fast path laid it out before: the whole grid
// contoured by the filter, then collect_surface_primitives.
SurfacePrimitives vtk_surface(const FlatMesh& m, double iso, bool* reaches) {
  vtkSmartPointer<vtkPolyData> level_set = extract_zero_level_set(
      build_unstructured_grid(m.nodes(), m.coords.data(), m.elements(), m.types.data(),
                              m.offsets.data(), m.connectivity.data(), m.phi.data()),
      iso);
  *reaches = level_set != nullptr;
  if (!level_set) {
    SurfacePrimitives none;
    none.corners_per_primitive = m.dimension;
    return none;
  }
  return collect_surface_primitives(level_set, m.dimension);
}
#endif

SurfacePrimitives fast_surface(const FlatMesh& m, double iso, int threads, bool* reaches,
                               bool with_corner_edges = true) {
  const CrossedElements crossed =
      find_crossed_elements(threads, m.nodes(), m.elements(), m.offsets.data(),
                            m.connectivity.data(), m.phi.data(), iso);
  ContourMesh mesh;
  mesh.dimension = m.dimension;
  mesh.node_coords = m.coords.data();
  mesh.element_types = m.types.data();
  mesh.element_offsets = m.offsets.data();
  mesh.element_connectivity = m.connectivity.data();
  mesh.node_phi = m.phi.data();
  mesh.iso_value = iso;
  SurfacePrimitives primitives = march_crossed_elements(mesh, crossed, with_corner_edges, threads);
  *reaches = primitives.count() > 0;
  return primitives;
}

// The same pieces as VTK's in the same order, every coordinate equal (==
// lets VTK's merged points keep either sign of a zero); each piece's element
// is one that holds its corners' edges, and each corner is its edge's point
// as recorded.
void expect_same_surface(const FlatMesh& m, double iso, const std::string& what) {
  SCOPED_TRACE(what);
  [[maybe_unused]] bool fast_reaches = false;
  const SurfacePrimitives got = fast_surface(m, iso, 1, &fast_reaches);
  ASSERT_EQ(got.corners_per_primitive, m.dimension);
#if THARNWICK_WITH_VTK
  bool vtk_reaches = false;
  const SurfacePrimitives expected = vtk_surface(m, iso, &vtk_reaches);
  ASSERT_EQ(fast_reaches, vtk_reaches);
  ASSERT_EQ(got.corners.size(), expected.corners.size());
  for (std::size_t k = 0; k < got.corners.size(); ++k) {
    ASSERT_EQ(got.corners[k], expected.corners[k]) << "value " << k;
  }
#endif
  const std::size_t per_primitive = static_cast<std::size_t>(m.dimension);
  ASSERT_EQ(got.elements.size(), got.count());
  ASSERT_EQ(got.corner_edges.size(), got.count() * per_primitive);
  for (std::size_t p = 0; p < got.count(); ++p) {
    const int e = got.elements[p];
    ASSERT_TRUE(e >= 0 && e < m.elements());
    ASSERT_TRUE(p == 0 || got.elements[p - 1] <= e) << "pieces in element order";
    const auto first = m.connectivity.begin() + m.offsets[e];
    const auto last = m.connectivity.begin() + m.offsets[e + 1];
    for (std::size_t k = 0; k < per_primitive; ++k) {
      const CornerEdge& edge = got.corner_edges[p * per_primitive + k];
      ASSERT_NE(std::find(first, last, edge.from_node), last);
      ASSERT_NE(std::find(first, last, edge.to_node), last);
      ASSERT_LT(m.phi[edge.from_node], iso);
      ASSERT_GE(m.phi[edge.to_node], iso);
      for (int d = 0; d < 3; ++d) {
        const double a = m.coords[3 * static_cast<std::size_t>(edge.from_node) + d];
        const double b = m.coords[3 * static_cast<std::size_t>(edge.to_node) + d];
        ASSERT_EQ(got.corners[(p * per_primitive + k) * 3 + d], a + edge.weight * (b - a));
      }
    }
  }
}

struct CellType {
  int code;
  int dimension;
  std::vector<std::array<double, 3>> corners;
};

// One cell of each type in the element table's corner order.
const std::vector<CellType>& cell_types() {
  static const std::vector<CellType> types = {
      {THARNWICK_TRIANGLE, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {THARNWICK_QUADRILATERAL, 2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {THARNWICK_TETRAHEDRON, 3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {THARNWICK_WEDGE, 3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
      {THARNWICK_HEXAHEDRON,
       3,
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {THARNWICK_PYRAMID, 3, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}}},
  };
  return types;
}

// Every case of every cell type: each corner below, exactly at or above the
// iso value (3^n patterns, so each of the 2^n cases with and without corners
// on the iso value), on jittered cells whose nodes are numbered in a shuffled
// order among unused ones, so that node numbers and the cell's corner order
// differ.
TEST(MarchingCells, EveryCaseOfEveryCellTypeIsVtksContour) {
  std::mt19937_64 random(16);
  std::uniform_real_distribution<double> jitter(-0.15, 0.15), magnitude(0.05, 2.0);
  const double iso = 0.375;
  for (const CellType& type : cell_types()) {
    const int n = static_cast<int>(type.corners.size());
    int patterns = 1;
    for (int k = 0; k < n; ++k) patterns *= 3;
    for (int shape = 0; shape < 3; ++shape) {
      FlatMesh m;
      m.dimension = type.dimension;
      const int extra = 3;
      std::vector<int> ids(static_cast<std::size_t>(n + extra));
      std::iota(ids.begin(), ids.end(), 0);
      std::shuffle(ids.begin(), ids.end(), random);
      m.coords.assign(3 * ids.size(), 5.0);
      m.phi.assign(ids.size(), iso - 1.0);
      for (int k = 0; k < n; ++k) {
        for (int d = 0; d < 3; ++d) {
          const bool flat = type.dimension == 2 && d == 2;
          m.coords[3 * ids[k] + d] = type.corners[k][d] + (flat || shape == 0 ? 0.0 : jitter(random));
        }
        m.connectivity.push_back(ids[k]);
      }
      m.types = {type.code};
      m.offsets = {0, n};
      for (int pattern = 0; pattern < patterns; ++pattern) {
        int rest = pattern;
        for (int k = 0; k < n; ++k, rest /= 3) {
          const int side = rest % 3;  // 0 below, 1 at, 2 above
          m.phi[ids[k]] = side == 1 ? iso : iso + (side == 0 ? -1.0 : 1.0) * magnitude(random);
        }
        expect_same_surface(m, iso,
                            "type " + std::to_string(type.code) + ", shape " +
                                std::to_string(shape) + ", pattern " + std::to_string(pattern));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// The nodes of a mesh renumbered at random, its elements reordered too.
FlatMesh renumbered(const FlatMesh& m, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<int> new_of_old(static_cast<std::size_t>(m.nodes()));
  std::iota(new_of_old.begin(), new_of_old.end(), 0);
  std::shuffle(new_of_old.begin(), new_of_old.end(), random);
  std::vector<int> element_order(static_cast<std::size_t>(m.elements()));
  std::iota(element_order.begin(), element_order.end(), 0);
  std::shuffle(element_order.begin(), element_order.end(), random);
  FlatMesh r;
  r.dimension = m.dimension;
  r.coords.resize(m.coords.size());
  r.phi.resize(m.phi.size());
  for (int i = 0; i < m.nodes(); ++i) {
    for (int d = 0; d < 3; ++d) r.coords[3 * new_of_old[i] + d] = m.coords[3 * i + d];
    r.phi[new_of_old[i]] = m.phi[i];
  }
  for (int e : element_order) {
    r.types.push_back(m.types[e]);
    for (int k = m.offsets[e]; k < m.offsets[e + 1]; ++k) {
      r.connectivity.push_back(new_of_old[m.connectivity[k]]);
    }
    r.offsets.push_back(static_cast<int>(r.connectivity.size()));
  }
  return r;
}

struct LevelSet {
  const char* name;
  double (*phi)(double, double, double);
};

// Awkward level sets: a sphere, planes through rows of nodes (nodes exactly
// on the iso value, whole faces of elements on it), a saddle through nodes,
// and values that are only the iso value or just beside it.
const LevelSet kLevelSets[] = {
    {"sphere", [](double x, double y, double z) { return x * x + y * y + z * z - 0.4; }},
    {"plane through nodes", [](double x, double, double) { return x - 0.25; }},
    {"diagonal plane through nodes", [](double x, double y, double z) { return x + y + z; }},
    {"saddle", [](double x, double y, double) { return x * y; }},
    {"steps on the iso value",
     [](double x, double y, double z) { return std::floor(4.0 * (x + 0.3 * y - 0.2 * z)) * 0.5; }},
    {"torus",
     [](double x, double y, double z) {
       const double ring = std::sqrt(x * x + y * y) - 0.55;
       return ring * ring + z * z - 0.04;
     }},
};

const MeshShape kShapes[] = {MeshShape::triangles, MeshShape::quadrilaterals,
                             MeshShape::tetrahedra, MeshShape::wedges,
                             MeshShape::hexahedra, MeshShape::mixed,
                             MeshShape::pyramids, MeshShape::hybrid};

TEST(MarchingCells, WholeMeshesAreVtksContour) {
  for (MeshShape shape : kShapes) {
    const int cells = mesh_shape_dimension(shape) == 2 ? 24 : 8;
    for (const LevelSet& level_set : kLevelSets) {
      LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
      assign_level_set(mesh, level_set.phi);
      const FlatMesh m = flat_mesh(mesh);
      const std::string what = std::string(level_set.name) + ", shape " +
                               std::to_string(static_cast<int>(shape));
      expect_same_surface(m, 0.0, what);
      expect_same_surface(renumbered(m, 7), 0.0, what + ", renumbered");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Random values, many on the iso value, on a mesh large enough for many runs
// of the scan and the contour: the same bits for 1, 2 and all threads.
TEST(MarchingCells, SameBitsForEveryThreadCount) {
  for (MeshShape shape : {MeshShape::quadrilaterals, MeshShape::hybrid, MeshShape::tetrahedra}) {
    const int cells = mesh_shape_dimension(shape) == 2 ? 400 : 24;
    LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
    std::mt19937_64 random(3);
    std::uniform_int_distribution<int> level(-2, 2);
    for (double& value : mesh.node_phi) value = 0.0;
    mesh.node_phi.resize(mesh.node_coords.size() / 3);
    for (double& value : mesh.node_phi) value = 0.25 * level(random);
    const FlatMesh m = renumbered(flat_mesh(mesh), 11);
    expect_same_surface(m, 0.0, "random values");
    bool reaches_one = false;
    const SurfacePrimitives one = fast_surface(m, 0.0, 1, &reaches_one);
    ASSERT_GT(one.count(), 10000u);
    const int all = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    for (int threads : {2, all}) {
      bool reaches = false;
      const SurfacePrimitives got = fast_surface(m, 0.0, threads, &reaches);
      EXPECT_EQ(reaches, reaches_one);
      ASSERT_EQ(got.corners.size(), one.corners.size());
      EXPECT_EQ(std::memcmp(got.corners.data(), one.corners.data(),
                            one.corners.size() * sizeof(double)),
                0);
      EXPECT_EQ(got.elements, one.elements);
      ASSERT_EQ(got.corner_edges.size(), one.corner_edges.size());
      for (std::size_t k = 0; k < got.corner_edges.size(); ++k) {
        ASSERT_EQ(got.corner_edges[k].from_node, one.corner_edges[k].from_node);
        ASSERT_EQ(got.corner_edges[k].to_node, one.corner_edges[k].to_node);
        ASSERT_EQ(std::memcmp(&got.corner_edges[k].weight, &one.corner_edges[k].weight,
                              sizeof(double)),
                  0);
      }
    }
    bool reaches = false;
    EXPECT_TRUE(fast_surface(m, 0.0, 4, &reaches, false).corner_edges.empty());
  }
}

// The checks' scan finds what element_crosses finds, with the magnitudes of
// largest_magnitude, for every thread count.
TEST(MarchingCells, ChecksScanTheCrossedElements) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::hybrid, 20, -3.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x * y - z + 0.5; });
  const FlatMesh m = renumbered(flat_mesh(mesh), 5);
  std::vector<int> expected;
  for (int e = 0; e < m.elements(); ++e) {
    if (element_crosses(m.connectivity.data() + m.offsets[e], m.offsets[e + 1] - m.offsets[e],
                        m.phi.data(), 0.5)) {
      expected.push_back(e);
    }
  }
  ASSERT_GT(expected.size(), 1000u);
  std::vector<double> out(m.phi.size());
  for (int threads : {1, 2, 8}) {
    ReinitCall call = reinit_call(3, m.nodes(), m.coords.data(), m.elements(), m.types.data(),
                                  m.offsets.data(), m.connectivity.data(), m.phi.data(), 0.5,
                                  0.0, out.data());
    call.thread_count = threads;
    CallScan scan;
    ASSERT_EQ(check_and_scan_call(call, ElementTypeSet::with_pyramid, &scan), THARNWICK_SUCCESS);
    EXPECT_EQ(scan.crossed.elements, expected);
    EXPECT_EQ(scan.coordinate_magnitude,
              largest_magnitude(1, m.coords.size(), m.coords.data(), 0.0));
    EXPECT_EQ(scan.level_magnitude, largest_magnitude(1, m.phi.size(), m.phi.data(), 0.5));
    const CrossedElements found =
        find_crossed_elements(threads, m.nodes(), m.elements(), m.offsets.data(),
                              m.connectivity.data(), m.phi.data(), 0.5);
    EXPECT_EQ(found.elements, expected);
    EXPECT_EQ(found.node_signs, scan.crossed.node_signs);
  }
}

// Faults in several runs of the passes: check_and_scan_call answers with
// check_call's code and message for every thread count.
TEST(MarchingCells, ScanningChecksFindTheSameFirstFault) {
  const LevelsetMeshData base = [] {
    LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 40, -1.0, 1.0);
    assign_level_set(mesh, [](double x, double, double) { return x; });
    return mesh;
  }();
  // 68921 nodes and 384000 elements: faults in different runs of 65536.
  const struct {
    const char* name;
    void (*spoil)(LevelsetMeshData&);
  } faults[] = {
      {"no fault", [](LevelsetMeshData&) {}},
      {"nan coordinate, inf phi later",
       [](LevelsetMeshData& d) {
         d.node_coords[3 * 66000 + 1] = NAN;
         d.node_phi[68900] = INFINITY;
       }},
      {"inf phi in the first run, nan coordinate later",
       [](LevelsetMeshData& d) {
         d.node_phi[700] = -INFINITY;
         d.node_coords[3 * 66000 + 1] = NAN;
       }},
      {"index out of range, type fault later",
       [](LevelsetMeshData& d) {
         d.element_connectivity[d.element_offsets[200000] + 2] = -1;
         d.element_types[300000] = 9;
       }},
      {"type fault, index fault after it",
       [](LevelsetMeshData& d) {
         d.element_types[100000] = THARNWICK_TRIANGLE;
         d.element_connectivity[d.element_offsets[250000] + 1] = 1 << 30;
       }},
      {"decreasing offset", [](LevelsetMeshData& d) { d.element_offsets[150000] = 0; }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    LevelsetMeshData mesh = base;
    fault.spoil(mesh);
    std::vector<double> out(mesh.node_phi.size());
    char expected_message[160] = "";
    ReinitCall call = reinit_call_of(mesh, 0.0, 0.0, out.data(), 1);
    call.message = CallMessage{expected_message, sizeof expected_message};
    const int expected = check_call(call, ElementTypeSet::with_pyramid);
    for (int threads : {1, 2, 8}) {
      char message[160] = "";
      call.thread_count = threads;
      call.message = CallMessage{message, sizeof message};
      CallScan scan;
      EXPECT_EQ(check_and_scan_call(call, ElementTypeSet::with_pyramid, &scan), expected);
      EXPECT_STREQ(message, expected_message);
    }
  }
}

}  // namespace
}  // namespace tharnwick
