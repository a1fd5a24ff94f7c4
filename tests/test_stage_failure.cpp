// An exception inside a stage never reaches the C caller: a failed
// allocation in the pipeline comes back as THARNWICK_STAGE_FAILURE with the
// output untouched. Only the first allocation is failed here: VTK 9.1 itself
// is not safe against every later one (vtkPoints::SetDataType, for one,
// deletes its array before allocating the new one, and its destructor then
// crashes on the dangling pointer).
#include "mesh_calls.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Allocations of this thread left before the next one fails; negative means
// never fail. Only the calling thread counts: VTK's own worker threads may
// allocate at any time, and a failure there would not be the call's.
thread_local long allocations_until_failure = -1;

void* allocate(std::size_t size) {
  if (allocations_until_failure >= 0 && allocations_until_failure-- == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tharnwick {
namespace {

TEST(StageFailure, FailedAllocationBecomesResultCodeFive) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 2, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double) { return x + 0.5 * y - 0.1; });
  std::vector<double> expected(mesh.node_phi.size());
  ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, expected.data()), THARNWICK_SUCCESS);

  // The first allocation after validation is the grid's points object.
  std::vector<double> out(mesh.node_phi.size(), 42.0);
  allocations_until_failure = 0;
  const int result = reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, out.data());
  allocations_until_failure = -1;
  EXPECT_EQ(result, THARNWICK_STAGE_FAILURE);
  for (double value : out) EXPECT_EQ(value, 42.0);

  // Nothing is left behind that breaks the next call.
  std::vector<double> again(mesh.node_phi.size());
  ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, again.data()), THARNWICK_SUCCESS);
  EXPECT_EQ(again, expected);
}

}  // namespace
}  // namespace tharnwick
