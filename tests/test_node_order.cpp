// The order the fast distance stage visits the nodes in.
#include "reinit/node_order.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tharnwick {
namespace {

// The order the distance stage visits the nodes in: a permutation, the same
// for every thread count, with nodes of one cell in index order.
TEST(NodeOrder, IsOnePermutationForEveryThreadCount) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra}) {
    const int cells = shape == MeshShape::triangles ? 300 : 50;
    const LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
    const std::size_t nodes = mesh.node_coords.size() / 3;
    const std::vector<std::uint32_t> order =
        spatial_node_order(mesh.dimension, nodes, mesh.node_coords.data(), 1);
    std::vector<bool> seen(nodes, false);
    for (std::uint32_t i : order) {
      ASSERT_LT(i, nodes);
      ASSERT_FALSE(seen[i]) << i;
      seen[i] = true;
    }
    for (int threads : {3, 16}) {
      EXPECT_EQ(spatial_node_order(mesh.dimension, nodes, mesh.node_coords.data(), threads),
                order);
    }
  }
  // Every node at one point: one cell, the caller's order.
  const std::vector<double> same_point(3 * 5, 0.25);
  const std::vector<std::uint32_t> order = spatial_node_order(3, 5, same_point.data(), 2);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  // A box a few subnormals thin along y and z, and one spanning nearly the
  // whole range of doubles along x: the cell of every node stays a cell.
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double huge = std::numeric_limits<double>::max();
  const std::vector<double> awkward = {0.0,   0.0,      0.0,  1.0,   3 * tiny, tiny,
                                       -huge, 2 * tiny, 0.0,  huge,  tiny,     2 * tiny,
                                       0.5,   0.0,      tiny, -0.5, 3 * tiny, 0.0};
  for (int dimension : {2, 3}) {
    std::vector<std::uint32_t> sorted = spatial_node_order(dimension, 6, awkward.data(), 1);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5})) << dimension << "-D";
  }
}

// The grid's order is a stable sort of the nodes by their cells' Morton
// keys, and each cell's range of it holds that cell's nodes: on meshes
// large enough that the sort counts its keys in several runs, and small.
TEST(NodeOrder, IsAStableSortByTheCellsKeys) {
  for (MeshShape shape : {MeshShape::triangles, MeshShape::tetrahedra, MeshShape::hexahedra}) {
    for (int cells : {3, shape == MeshShape::triangles ? 400 : 60}) {
      const LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
      // Numbered at random, so that index order within a cell is not space's.
      const std::size_t nodes = mesh.node_coords.size() / 3;
      std::vector<double> coords(mesh.node_coords.size());
      std::vector<std::size_t> shuffled(nodes);
      for (std::size_t i = 0; i < nodes; ++i) shuffled[i] = i;
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
      for (std::size_t i = 0; i < nodes; ++i) {
        std::copy_n(&mesh.node_coords[3 * shuffled[i]], 3, &coords[3 * i]);
      }
      const SpatialNodeGrid grid = spatial_node_grid(mesh.dimension, nodes, coords.data(), 4, 8);
      const double last = grid.cells_per_axis - 1;
      std::vector<std::uint32_t> keys(nodes), expected(nodes);
      for (std::size_t i = 0; i < nodes; ++i) {
        std::uint32_t cell[3] = {0, 0, 0};
        for (int d = 0; d < grid.axes; ++d) {
          cell[d] = grid_cell(coords[3 * i + d], grid.lower[d], grid.scale[d], last);
        }
        keys[i] = morton_key(cell, grid.axes);
        expected[i] = static_cast<std::uint32_t>(i);
      }
      std::stable_sort(expected.begin(), expected.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
      EXPECT_EQ(grid.order, expected) << mesh_shape_name(shape) << ", " << cells << " cells";
      ASSERT_FALSE(grid.cell_starts.empty());
      EXPECT_EQ(grid.cell_starts.front(), 0u);
      EXPECT_EQ(grid.cell_starts.back(), nodes);
      for (std::size_t c = 0; c + 1 < grid.cell_starts.size(); ++c) {
        for (std::uint32_t k = grid.cell_starts[c]; k < grid.cell_starts[c + 1]; ++k) {
          ASSERT_EQ(keys[grid.order[k]], c) << "cell " << c;
        }
      }
    }
  }
}

// Neighbours in the order are neighbours in space, whatever the numbering:
// on a mesh numbered at random, most steps from one node to the next in the
// order are a cell or two, where the numbering's own steps cross the box.
TEST(NodeOrder, NeighboursInTheOrderAreNeighboursInSpace) {
  for (MeshShape shape : {MeshShape::quadrilaterals, MeshShape::hexahedra}) {
    SCOPED_TRACE(mesh_shape_name(shape));
    const int cells = shape == MeshShape::quadrilaterals ? 200 : 30;
    const double h = 2.0 / cells;
    const LevelsetMeshData mesh = make_structured_mesh(shape, cells, -1.0, 1.0);
    const std::size_t nodes = mesh.node_coords.size() / 3;
    std::vector<std::size_t> numbering(nodes);
    for (std::size_t i = 0; i < nodes; ++i) numbering[i] = i;
    std::mt19937 random(3);
    std::shuffle(numbering.begin(), numbering.end(), random);
    std::vector<double> shuffled(3 * nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      std::copy_n(&mesh.node_coords[3 * numbering[i]], 3, &shuffled[3 * i]);
    }
    const auto steps = [&](const std::vector<std::uint32_t>& order) {
      std::vector<double> lengths;
      for (std::size_t k = 1; k < order.size(); ++k) {
        const double* a = &shuffled[3 * static_cast<std::size_t>(order[k - 1])];
        const double* b = &shuffled[3 * static_cast<std::size_t>(order[k])];
        lengths.push_back(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
      }
      std::sort(lengths.begin(), lengths.end());
      return lengths;
    };
    const std::vector<double> spatial =
        steps(spatial_node_order(mesh.dimension, nodes, shuffled.data(), 4));
    std::vector<std::uint32_t> as_numbered(nodes);
    for (std::size_t i = 0; i < nodes; ++i) as_numbered[i] = static_cast<std::uint32_t>(i);
    const std::vector<double> numbered = steps(as_numbered);
    // Nine steps in ten within the diagonal of three cells (the order's own
    // cells hold about eight nodes, in the caller's order), against a median
    // step of about half the box in the shuffled numbering.
    const double three_cells = 3.0 * h * std::sqrt(static_cast<double>(mesh.dimension));
    const double ninth_decile = spatial[spatial.size() * 9 / 10];
    EXPECT_LE(ninth_decile, three_cells);
    EXPECT_GT(numbered[numbered.size() / 2], 0.5);
    EXPECT_GT(numbered[numbered.size() / 2], 4.0 * ninth_decile);
  }
}

}  // namespace
}  // namespace tharnwick
