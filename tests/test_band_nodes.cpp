// The band of a clamped plan step (band_nodes.h) against brute force: every
// node within the band of some primitive listed, each once, in the grid's
// order, and no node listed farther in cells than the band can reach.
#include "reinit/band_nodes.h"
#include "reinit/node_order.h"
#include "reinit/wide_tree.h"
#include "stage_calls.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tharnwick {
namespace {

struct BandCase {
  MeshShape shape;
  int cells;
  double band;
};

// 2-D meshes of 128 cells an axis (two words a line of cells), 3-D ones
// of fewer; bands from none to wider than the mesh.
const BandCase kCases[] = {
    {MeshShape::triangles, 180, 0.05},  {MeshShape::triangles, 180, 0.0},
    {MeshShape::quadrilaterals, 180, 0.3}, {MeshShape::triangles, 30, 5.0},
    {MeshShape::tetrahedra, 14, 0.2},   {MeshShape::hexahedra, 16, 0.07},
    {MeshShape::hexahedra, 9, 3.0},
};

std::uint32_t cell_of(const SpatialNodeGrid& grid, const double* x, int d) {
  return grid_cell(x[d], grid.lower[d], grid.scale[d], grid.cells_per_axis - 1.0);
}

TEST(BandNodes, EveryNodeWithinTheBandIsListedOnceInTheGridsOrder) {
  for (const BandCase& c : kCases) {
    SCOPED_TRACE(std::string(mesh_shape_name(c.shape)) + " band " + std::to_string(c.band));
    LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells, -1.0, 1.0);
    assign_level_set(mesh, [](double x, double y, double z) {
      return (x - 0.1) * (x - 0.1) + y * y + z * z - 0.3;
    });
    const std::size_t nodes = mesh.node_phi.size();
    const WideTree tree = build_wide_tree(fast_contour(mesh, 0.0), 2);
    const SpatialNodeGrid grid =
        spatial_node_grid(mesh.dimension, nodes, mesh.node_coords.data(), 3, 2);
    const BandNodes band = nodes_near_primitives(grid, nodes, tree, c.band, 3);
    const std::size_t primitives = tree.source.size();
    ASSERT_GT(primitives, 0u);

    // Each node once, in the grid's order, and the bits the same nodes.
    std::vector<std::uint32_t> place(nodes, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t k = 0; k < grid.order.size(); ++k) place[grid.order[k]] = k;
    for (std::size_t k = 1; k < band.nodes.size(); ++k) {
      ASSERT_LT(place[band.nodes[k - 1]], place[band.nodes[k]]);
    }
    std::vector<bool> listed(nodes, false);
    for (std::uint32_t i : band.nodes) listed[i] = true;
    ASSERT_EQ(band.bits.size(), (nodes + 63) / 64);
    for (std::size_t i = 0; i < nodes; ++i) {
      ASSERT_EQ(listed[i], ((band.bits[i / 64] >> (i % 64)) & 1u) != 0) << i;
    }

    // The cells the primitives touch, by brute force.
    const int axes = grid.axes;
    std::vector<std::array<std::uint32_t, 6>> touched;
    for (std::size_t p = 0; p < primitives; ++p) {
      std::array<std::uint32_t, 6> box{0, 0, 0, 0, 0, 0};
      for (int d = 0; d < axes; ++d) {
        std::uint32_t low = std::numeric_limits<std::uint32_t>::max(), high = 0;
        for (int k = 0; k < tree.corners_per_primitive; ++k) {
          const std::uint32_t cell =
              cell_of(grid, &tree.corners[3 * (tree.corners_per_primitive * p + k)], d);
          low = std::min(low, cell);
          high = std::max(high, cell);
        }
        box[d] = low;
        box[3 + d] = high;
      }
      touched.push_back(box);
    }
    // Cells a listed node may lie from a touched cell, along each axis.
    std::uint32_t reach[3] = {0, 0, 0};
    for (int d = 0; d < axes; ++d) {
      reach[d] = static_cast<std::uint32_t>(std::ceil(c.band * grid.scale[d])) + 1;
    }
    std::size_t within = 0;
    for (std::size_t i = 0; i < nodes; ++i) {
      const double* x = &mesh.node_coords[3 * i];
      double nearest = std::numeric_limits<double>::infinity();
      for (std::size_t p = 0; p < primitives; ++p) {
        nearest = std::min(nearest, squared_distance_to_primitive(tree, x, p));
      }
      if (std::sqrt(nearest) <= c.band) {
        ++within;
        ASSERT_TRUE(listed[i]) << "node " << i << " at " << std::sqrt(nearest);
      }
      if (!listed[i]) continue;
      bool near_a_touched_cell = false;
      for (const auto& box : touched) {
        bool near = true;
        for (int d = 0; d < axes && near; ++d) {
          const std::uint32_t cell = cell_of(grid, x, d);
          near = cell + reach[d] >= box[d] && cell <= box[3 + d] + reach[d];
        }
        if (near) {
          near_a_touched_cell = true;
          break;
        }
      }
      ASSERT_TRUE(near_a_touched_cell) << "node " << i;
    }
    // The band lists what it must, and with no band not every node.
    if (c.band > 0.0) EXPECT_GT(within, 0u);
    if (c.band == 0.0) EXPECT_LT(band.nodes.size(), nodes);
    if (c.band >= 4.0) EXPECT_EQ(band.nodes.size(), nodes);
  }
}

}  // namespace
}  // namespace tharnwick
