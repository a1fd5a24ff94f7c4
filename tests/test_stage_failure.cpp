// An exception inside a stage never reaches the C caller: a failed
// allocation in the reference function's pipeline comes back as
// THARNWICK_STAGE_FAILURE with the output untouched (test_allocation_failure
// fails each allocation of the fast function). Only the first allocation is
// failed here: VTK 9.1 itself is not safe against every later one
// (vtkPoints::SetDataType, for one, deletes its array before allocating the
// new one, and its destructor then crashes on the dangling pointer).
#include "counting_allocator.h"
#include "entry_point_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <vector>

namespace tharnwick {
namespace {

TEST(StageFailure, FailedAllocationBecomesResultCodeFive) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 2, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double) { return x + 0.5 * y - 0.1; });
  std::vector<double> expected(mesh.node_phi.size());
  ASSERT_EQ(call_entry_point(kReference, mesh, mesh.node_phi.data(), 0.0, 0.0, expected.data()),
            THARNWICK_SUCCESS);

  // The first allocation after validation is the grid's points object.
  // Only the calling thread's count: VTK's own worker threads may allocate
  // at any time, and a failure there would not be the call's.
  std::vector<double> out(mesh.node_phi.size(), 42.0);
  int result = -1;
  const AllocationCounts counts = run_with_failing_allocation(
      AllocationOrigin::unmarked, 1,
      [&] {
        result = call_entry_point(kReference, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data());
      },
      CountedThreads::calling_thread);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(result, THARNWICK_STAGE_FAILURE);
  for (double value : out) EXPECT_EQ(value, 42.0);

  // Nothing is left behind that breaks the next call.
  std::vector<double> again(mesh.node_phi.size());
  ASSERT_EQ(call_entry_point(kReference, mesh, mesh.node_phi.data(), 0.0, 0.0, again.data()),
            THARNWICK_SUCCESS);
  EXPECT_EQ(again, expected);
}

}  // namespace
}  // namespace tharnwick
