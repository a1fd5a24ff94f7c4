// A failed allocation on one rank, at any point of the call: every rank
// returns the same code, THARNWICK_STAGE_FAILURE, instead of waiting in a
// collective operation for the failed one; and a later call succeeds.
//
// Only the allocations that the companion library makes itself are failed
// (its own code, and the standard library's containers, whose instances it
// keeps inside), told apart by the caller's address: VTK 9.1 is not safe
// against its own failed allocations (vtkUnstructuredGrid::New, for one,
// crashes in the destructor of its half-built cell types).
#include "counting_allocator.h"
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cmath>
#include <vector>

namespace tharnwick {
namespace {

TEST(DistributedStageFailure, EveryRankReturnsFiveWhereverOneRankFails) {
  const int cells = 6;
  LevelsetMeshData whole = make_structured_mesh(MeshShape::tetrahedra, cells, -1.0, 1.0);
  assign_level_set(whole, [](double x, double y, double z) { return x * x + y * y + z * z - 0.4; });
  const MeshPart part =
      mesh_part(whole, PartitionScheme::slabs, world_rank(), world_size(), -1.0, 1.0, 2.0 / cells);
  // The library's allocations are those whose caller lies in the library.
  ASSERT_EQ(mark_libraries({"libtharnwick_mpi."}, Attribution::caller), 1);
  const int failing_rank = world_size() - 1;
  for (const EntryPoint& entry : kDistributedEntryPoints) {
    for (double max_distance : {0.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << entry.name << ", max_distance " << max_distance);
      std::vector<double> expected(part.mesh.node_phi.size());
      EXPECT_EQ(call_entry_point(entry, part.mesh, part.mesh.node_phi.data(), 0.0, max_distance,
                                 expected.data()),
                THARNWICK_SUCCESS);

      // The k-th allocation of the library on the failing rank fails, for
      // every k until its call makes fewer than k.
      std::vector<double> out(part.mesh.node_phi.size());
      long failures = 0;
      for (long k = 1;; ++k) {
        const bool failing = world_rank() == failing_rank;
        if (failing) {
          fail_allocation(AllocationOrigin::marked, k);
          start_counting_allocations();
        }
        const int code = call_entry_point(entry, part.mesh, part.mesh.node_phi.data(), 0.0,
                                          max_distance, out.data());
        // The k-th allocation was made, and failed.
        const bool failed_here = failing && stop_counting_allocations().failed > 0;
        int failing_code = code;
        MPI_Bcast(&failing_code, 1, MPI_INT, failing_rank, MPI_COMM_WORLD);
        EXPECT_EQ(code, failing_code) << "allocation " << k << " on rank " << world_rank();
        if (world_rank() == failing_rank) {
          EXPECT_EQ(code, failed_here ? THARNWICK_STAGE_FAILURE : THARNWICK_SUCCESS)
              << "allocation " << k;
        }
        if (failing_code == THARNWICK_SUCCESS) break;
        ++failures;
      }
      // Allocations of every step: the tables, the contour's pieces, the
      // exchange's buffers, the tree.
      EXPECT_GT(failures, 10);
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace tharnwick
