// A plan's making: each node's elements against the plain loop over the
// elements on meshes of every element type, numbered as made, shuffled, and
// with corners repeated within an element; and the plan made against its
// stages run one after another.
#include "reinit/band_nodes.h"
#include "reinit/node_incidence.h"
#include "reinit/node_order.h"
#include "reinit/plan_pipeline.h"
#include "reinit/unit_scaling.h"
#include "stage_calls.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace tharnwick {
namespace {

// Each node's elements by the plain loop: element after element, corner
// after corner.
std::vector<std::vector<int>> plain_incidence(const LevelsetMeshData& mesh) {
  std::vector<std::vector<int>> lists(static_cast<std::size_t>(node_count_of(mesh)));
  for (int e = 0; e < element_count_of(mesh); ++e) {
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      lists[static_cast<std::size_t>(mesh.element_connectivity[k])].push_back(e);
    }
  }
  return lists;
}

void expect_plain_incidence(const LevelsetMeshData& mesh, int threads) {
  const std::vector<std::vector<int>> expected = plain_incidence(mesh);
  const NodeIncidence incidence =
      node_incidence(threads, node_count_of(mesh), element_count_of(mesh),
                     mesh.element_offsets.data(), mesh.element_connectivity.data());
  ASSERT_EQ(incidence.starts.size(), expected.size() + 1);
  ASSERT_EQ(incidence.starts.front(), 0);
  ASSERT_EQ(static_cast<std::size_t>(incidence.starts.back()),
            mesh.element_connectivity.size());
  ASSERT_EQ(incidence.elements.size(), mesh.element_connectivity.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::vector<int> got(incidence.elements.begin() + incidence.starts[i],
                               incidence.elements.begin() + incidence.starts[i + 1]);
    ASSERT_EQ(got, expected[i]) << "node " << i;
  }
}

// The mesh with its nodes renumbered and its elements reordered by fixed
// random permutations.
LevelsetMeshData shuffled(const LevelsetMeshData& mesh, unsigned seed) {
  std::mt19937 random(seed);
  const std::size_t nodes = static_cast<std::size_t>(node_count_of(mesh));
  std::vector<int> new_of_old(nodes);
  std::iota(new_of_old.begin(), new_of_old.end(), 0);
  std::shuffle(new_of_old.begin(), new_of_old.end(), random);
  std::vector<int> element_order(static_cast<std::size_t>(element_count_of(mesh)));
  std::iota(element_order.begin(), element_order.end(), 0);
  std::shuffle(element_order.begin(), element_order.end(), random);
  LevelsetMeshData out;
  out.dimension = mesh.dimension;
  out.node_coords.resize(mesh.node_coords.size());
  for (std::size_t i = 0; i < nodes; ++i) {
    for (int c = 0; c < 3; ++c) {
      out.node_coords[3 * static_cast<std::size_t>(new_of_old[i]) + c] =
          mesh.node_coords[3 * i + c];
    }
  }
  out.element_offsets.push_back(0);
  for (int e : element_order) {
    out.element_types.push_back(mesh.element_types[e]);
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      out.element_connectivity.push_back(new_of_old[mesh.element_connectivity[k]]);
    }
    out.element_offsets.push_back(static_cast<int>(out.element_connectivity.size()));
  }
  return out;
}

struct IncidenceCase {
  MeshShape shape;
  int cells;
};

// Large enough for several runs of elements (2^15 each) and several blocks
// of nodes (2^10 each).
constexpr IncidenceCase kEveryType[] = {
    {MeshShape::triangles, 150}, {MeshShape::quadrilaterals, 190}, {MeshShape::tetrahedra, 20},
    {MeshShape::wedges, 26},     {MeshShape::hexahedra, 33},       {MeshShape::mixed, 30},
    {MeshShape::pyramids, 18},   {MeshShape::hybrid, 20}};

TEST(NodeIncidence, EveryElementTypeIsThePlainLoop) {
  for (const IncidenceCase& c : kEveryType) {
    SCOPED_TRACE(mesh_shape_name(c.shape));
    const LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -1.0, 1.0);
    ASSERT_GT(node_count_of(mesh), 4 << 10);
    ASSERT_GT(element_count_of(mesh), 1 << 15);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      expect_plain_incidence(mesh, threads);
      expect_plain_incidence(shuffled(mesh, static_cast<unsigned>(c.cells)), threads);
    }
  }
}

// An element may name a node more than once (the checks allow it): the
// node then lists the element as often, one after another.
TEST(NodeIncidence, RepeatedCornersAreListedEachTime) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::hexahedra, 33, -1.0, 1.0);
  for (int e = 0; e < element_count_of(mesh); e += 7) {
    const int first = mesh.element_offsets[e];
    for (int k = 1; k < 1 + e % 8 && first + k < mesh.element_offsets[e + 1]; ++k) {
      mesh.element_connectivity[first + k] = mesh.element_connectivity[first];
    }
  }
  for (int threads : {1, 4}) expect_plain_incidence(mesh, threads);
}

// Meshes of one element, one node, and a node of no element.
TEST(NodeIncidence, SmallestMeshes) {
  LevelsetMeshData mesh;
  mesh.dimension = 2;
  mesh.node_coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 0};
  mesh.element_types = {1};
  mesh.element_offsets = {0, 3};
  mesh.element_connectivity = {2, 0, 1};
  expect_plain_incidence(mesh, 2);
  mesh.element_connectivity = {3, 3, 3};
  expect_plain_incidence(mesh, 2);
}

// What a plan's stages give run one after another on the caller's thread:
// the coordinates at unit size, the node order with its cells.
struct CoordinatesByStages {
  double magnitude = 0.0;
  UnitSizedMesh unit;
  SpatialNodeGrid grid;
};

CoordinatesByStages coordinates_by_stages(const LevelsetMeshData& mesh) {
  CoordinatesByStages expected;
  for (double x : mesh.node_coords) expected.magnitude = std::max(expected.magnitude, std::fabs(x));
  bring_coordinates_to_unit_size(node_count_of(mesh), mesh.node_coords.data(), expected.magnitude,
                                 &expected.unit);
  expected.grid = spatial_node_grid(mesh.dimension, static_cast<std::size_t>(node_count_of(mesh)),
                                    expected.unit.node_coords, 1, kNodesPerBandCell);
  return expected;
}

void expect_plan_coordinates(const ReinitPlan& plan, const LevelsetMeshData& mesh,
                             const CoordinatesByStages& expected) {
  EXPECT_EQ(std::vector<double>(plan.node_coords.begin(), plan.node_coords.end()),
            mesh.node_coords);
  EXPECT_EQ(std::vector<double>(plan.scaled_coords.begin(), plan.scaled_coords.end()),
            expected.unit.scaled_coords);
  EXPECT_EQ(plan.length_unit.exponent, expected.unit.length_unit.exponent);
  EXPECT_EQ(plan.coordinate_magnitude, expected.magnitude);
  EXPECT_EQ(plan.grid.order, expected.grid.order);
  EXPECT_EQ(plan.grid.cell_starts, expected.grid.cell_starts);
}

// The plan's making, whatever its stages overlap and however it shares its
// threads, holds what its stages give run one after another: the
// coordinates (at unit size where they are extreme), the node order with
// its cells, and the incidence; the same for every thread count. The
// triangles of 150 cells fill their copy in one run, those of 450 in
// several.
TEST(PlanCreation, HoldsWhatItsStagesGive) {
  for (const IncidenceCase& c :
       {IncidenceCase{MeshShape::tetrahedra, 20}, IncidenceCase{MeshShape::triangles, 150},
        IncidenceCase{MeshShape::triangles, 450}}) {
    for (double scale : {1.0, std::ldexp(1.0, 80)}) {
      SCOPED_TRACE(mesh_shape_name(c.shape));
      SCOPED_TRACE(c.cells);
      SCOPED_TRACE(scale);
      LevelsetMeshData mesh = shuffled(make_structured_mesh(c.shape, c.cells, -1.0, 1.0), 7);
      for (double& x : mesh.node_coords) x *= scale;
      const NodeIncidence incidence =
          node_incidence(1, node_count_of(mesh), element_count_of(mesh),
                         mesh.element_offsets.data(), mesh.element_connectivity.data());
      const CoordinatesByStages expected = coordinates_by_stages(mesh);
      ASSERT_EQ(expected.unit.scaled_coords.empty(), scale == 1.0);
      for (CoordinateCopying copying :
           {CoordinateCopying::shared_threads, CoordinateCopying::one_thread}) {
        for (int threads : {1, 2, 5, 15}) {
          SCOPED_TRACE(threads);
          SCOPED_TRACE(copying == CoordinateCopying::one_thread ? "one thread" : "shared");
          std::unique_ptr<ReinitPlan> plan;
          ASSERT_EQ(make_plan(reinit_call_of(mesh, 0.0, 0.0, nullptr, threads), &plan, nullptr,
                              copying),
                    THARNWICK_SUCCESS);
          expect_plan_coordinates(*plan, mesh, expected);
          EXPECT_EQ(plan->incidence.starts, incidence.starts);
          EXPECT_EQ(plan->incidence.elements, incidence.elements);
        }
      }
    }
  }
}

// New coordinates, copied on the call's threads in several runs, hold what
// the stages give on the new coordinates, moving to and from an extreme
// magnitude.
TEST(PlanCreation, NewCoordinatesHoldWhatTheirStagesGive) {
  const LevelsetMeshData base = make_structured_mesh(MeshShape::triangles, 450, -1.0, 1.0);
  std::unique_ptr<ReinitPlan> plan;
  ASSERT_EQ(make_plan(reinit_call_of(base, 0.0, 0.0, nullptr, 3), &plan), THARNWICK_SUCCESS);
  for (double scale : {std::ldexp(1.0, 80), 0.75, std::ldexp(1.0, -90), 1.0}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(scale);
      SCOPED_TRACE(threads);
      LevelsetMeshData moved = base;
      for (double& x : moved.node_coords) x = x * scale + 0.125 * scale;
      ASSERT_EQ(update_plan_coordinates(plan.get(), moved.node_coords.data(), threads,
                                        CallMessage{}),
                THARNWICK_SUCCESS);
      expect_plan_coordinates(*plan, moved, coordinates_by_stages(moved));
    }
  }
}

}  // namespace
}  // namespace tharnwick
