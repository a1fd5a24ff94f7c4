// Keeping the interface and the volume over MPI: on every partition the
// single-process call's results on the whole mesh, bit for bit (the
// volumes are exact sums, so every rank finds the same shift).
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cstring>
#include <vector>

namespace tharnwick {
namespace {

// Each rank builds the same whole mesh and solves it alone with call_fast, then cuts out its own
// part and solves that together with the other ranks through call_distributed. The part's
// global_nodes lead each local result back to its expected value. One test repeats this over mesh
// shapes, keeping options, max distances and partitions; the other lets one rank pass a different
// option and expects a refusal. The distributed calls are collective, so all ranks must go through
// the loops in the same order.
constexpr double kLower = -1.0, kUpper = 1.0;

LevelsetMeshData whole_mesh(MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, kLower, kUpper);
  assign_level_set(mesh, [](double x, double y, double z) {
    // Zero on a sphere of radius sqrt(0.3), about 0.55, around (-0.3, 0.1, -0.05). The field is
    // quadratic and no distance: its slope at the interface is 4 * 0.55, about 2.2, so
    // reinitializing has to change the values.
    return 2.0 * ((x + 0.3) * (x + 0.3) + (y - 0.1) * (y - 0.1) + (z + 0.05) * (z + 0.05) - 0.3);
  });
  return mesh;
}

tharnwick_options keeping_options(int keep_interface, int keep_volume) {
  tharnwick_options options = options_with_threads(2);
  options.keep_interface = keep_interface;
  options.keep_volume = keep_volume;
  return options;
}

TEST(DistributedMassKeeping, EqualsTheSingleProcessCallBitForBit) {
  struct ShapeCase {
    MeshShape shape;
    int cells;
  };
  const ShapeCase shapes[] = {{MeshShape::triangles, 20}, {MeshShape::tetrahedra, 7},
                              {MeshShape::hexahedra, 7},  {MeshShape::hybrid, 5}};
  struct Keeping {
    int keep_interface, keep_volume;
  };
  for (const ShapeCase& c : shapes) {
    const LevelsetMeshData whole = whole_mesh(c.shape, c.cells);
    for (Keeping keeping : {Keeping{1, 0}, Keeping{0, 1}}) {
      for (double max_distance : {0.0, 0.3}) {
        const tharnwick_options options =
            keeping_options(keeping.keep_interface, keeping.keep_volume);
        std::vector<double> expected(whole.node_phi.size()), plain(whole.node_phi.size());
        ASSERT_EQ(call_fast(arguments_of(whole, whole.node_phi.data(), 0.0, max_distance,
                                         expected.data()),
                            &options),
                  THARNWICK_SUCCESS);
        ASSERT_EQ(call_fast(arguments_of(whole, whole.node_phi.data(), 0.0, max_distance,
                                         plain.data()),
                            nullptr),
                  THARNWICK_SUCCESS);
        // The keeping option must change at least one bit against the call without options.
        // Otherwise the comparisons below would also pass if it were ignored.
        ASSERT_NE(std::memcmp(expected.data(), plain.data(), plain.size() * sizeof(double)), 0);
        // Elements passed twice (a halo) would count twice in the volume.
        std::vector<PartitionScheme> schemes = {PartitionScheme::slabs,
                                                PartitionScheme::scattered,
                                                PartitionScheme::last_rank_empty};
        if (keeping.keep_interface) schemes.push_back(PartitionScheme::overlapping);
        for (PartitionScheme scheme : schemes) {
          SCOPED_TRACE(testing::Message()
                       << mesh_shape_name(c.shape) << ", " << partition_scheme_name(scheme)
                       << ", keep_interface " << keeping.keep_interface << ", max_distance "
                       << max_distance << ", " << world_size() << " ranks");
          // The last argument is the width of one cell, for the triangles 2 / 20 = 0.1.
          const MeshPart part = mesh_part(whole, scheme, world_rank(), world_size(), kLower,
                                          kUpper, (kUpper - kLower) / c.cells);
          // Filled with 42 so that an entry the call leaves unwritten shows up as a difference.
          std::vector<double> out(part.mesh.node_phi.size(), 42.0);
          const EntryPointArguments arguments =
              arguments_of(part.mesh, part.mesh.node_phi.data(), 0.0, max_distance, out.data());
          // Not an ASSERT: a rank that returned here would miss the later collective calls and
          // leave the others waiting.
          EXPECT_EQ(call_distributed(arguments, &options), THARNWICK_SUCCESS);
          int differences = 0;
          for (std::size_t i = 0; i < out.size(); ++i) {
            const double want = expected[part.global_nodes[i]];
            // Compares bytes, so 0.0 and -0.0 count as different, which == would not notice. The
            // count gives one failure per partition instead of one per node.
            differences += std::memcmp(&out[i], &want, sizeof want) != 0;
          }
          EXPECT_EQ(differences, 0);
        }
      }
    }
  }
}

TEST(DistributedMassKeeping, RanksThatDifferInTheOptionsAreRefusedOnEveryRank) {
  if (world_size() < 2) GTEST_SKIP() << "needs two ranks";
  const LevelsetMeshData whole = whole_mesh(MeshShape::tetrahedra, 6);
  const MeshPart part = mesh_part(whole, PartitionScheme::slabs, world_rank(), world_size(),
                                  kLower, kUpper, (kUpper - kLower) / 6);
  // Only rank 1 asks for the volume. With three or more ranks the others agree with rank 0, so
  // rank 1 is the one the message names.
  tharnwick_options options = keeping_options(0, world_rank() == 1 ? 1 : 0);
  char line[256] = "";
  options.message = line;
  options.message_size = sizeof line;
  std::vector<double> out(part.mesh.node_phi.size());
  EXPECT_EQ(call_distributed(arguments_of(part.mesh, part.mesh.node_phi.data(), 0.0, 0.0,
                                          out.data()),
                             &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(line,
               "rank 1 passes keep_volume 1, rank 0 passes 0: every rank must pass the same "
               "keep_interface and keep_volume");
}

}  // namespace
}  // namespace tharnwick
