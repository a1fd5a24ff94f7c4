// A failed allocation on one rank while a distributed plan is made or steps:
// every rank returns the same code instead of waiting for the failed one,
// no rank keeps a half-made plan, and after a failed step the next step is
// the stateless call's, bit for bit.
//
// Only the companion library's own allocations are failed, as in
// test_mpi_stage_failure.cpp.
#include "counting_allocator.h"
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <vector>

namespace tharnwick {
namespace {

struct Fixture {
  MeshPart part;
  std::vector<double> first_phi, second_phi;
};

Fixture fixture() {
  const int cells = 5;
  LevelsetMeshData whole = make_structured_mesh(MeshShape::tetrahedra, cells, -1.0, 1.0);
  assign_level_set(whole, [](double x, double y, double z) { return x * x + y * y + z * z - 0.4; });
  Fixture f{mesh_part(whole, PartitionScheme::blocks, world_rank(), world_size(), -1.0, 1.0,
                      2.0 / cells),
            {},
            {}};
  f.first_phi = f.part.mesh.node_phi;
  for (std::size_t i = 0; i < f.first_phi.size(); ++i) {
    const double* x = &f.part.mesh.node_coords[3 * i];
    f.second_phi.push_back((x[0] - 0.2) * (x[0] - 0.2) + x[1] * x[1] + x[2] * x[2] - 0.3);
  }
  return f;
}

int create(const MeshPart& part, tharnwick_plan_mpi** plan) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = 2;
  const LevelsetMeshData& m = part.mesh;
  return tharnwick_plan_create_mpi(MPI_COMM_WORLD, m.dimension, node_count_of(m),
                                   m.node_coords.data(), element_count_of(m),
                                   m.element_types.data(), m.element_offsets.data(),
                                   m.element_connectivity.data(), &options, plan);
}

int step(tharnwick_plan_mpi* plan, const std::vector<double>& phi, double clamp,
         std::vector<double>* out) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = 2;
  return tharnwick_plan_reinitialize_mpi(plan, phi.data(), 0.0, clamp, out->data(), &options);
}

// Runs attempt once to count the library's allocations on the last rank,
// then once with each of them failing there in turn, prepare before each
// attempt and after (told the failing rank's code) after it. Returns how
// many attempts failed; counts into *mismatches the attempts whose code
// differs between ranks or is neither 0 nor 5.
template <typename Prepare, typename Attempt, typename After>
long fail_one_by_one(Prepare prepare, Attempt attempt, After after, int* mismatches) {
  const int failing_rank = world_size() - 1;
  const bool failing = world_rank() == failing_rank;
  prepare();
  if (failing) start_counting_allocations();
  attempt();
  long count = failing ? stop_counting_allocations().marked : 0;
  after(THARNWICK_SUCCESS);
  MPI_Bcast(&count, 1, MPI_LONG, failing_rank, MPI_COMM_WORLD);
  long failures = 0;
  for (long k = 1; k <= count; ++k) {
    prepare();
    if (failing) {
      fail_allocation(AllocationOrigin::marked, k);
      start_counting_allocations();
    }
    const int code = attempt();
    if (failing) stop_counting_allocations();
    int failing_code = code;
    MPI_Bcast(&failing_code, 1, MPI_INT, failing_rank, MPI_COMM_WORLD);
    if (code != failing_code ||
        (code != THARNWICK_SUCCESS && code != THARNWICK_STAGE_FAILURE)) {
      ++*mismatches;
    }
    after(failing_code);
    failures += failing_code != THARNWICK_SUCCESS;
  }
  return failures;
}

TEST(DistributedPlanStageFailure, CreationFailsAlikeOnEveryRankAndKeepsNothing) {
  const Fixture f = fixture();
  ASSERT_EQ(mark_libraries({"libtharnwick_mpi."}, Attribution::caller), 1);
  tharnwick_plan_mpi* plan = nullptr;
  int mismatches = 0, kept = 0;
  const long failures = fail_one_by_one(
      [&] { plan = nullptr; }, [&] { return create(f.part, &plan); },
      [&](int code) {
        if (code != THARNWICK_SUCCESS && plan) ++kept;
        tharnwick_plan_destroy_mpi(plan);
      },
      &mismatches);
  EXPECT_GT(failures, 5);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(kept, 0);
}

TEST(DistributedPlanStageFailure, AFailedStepLeavesEveryRanksPlanUsable) {
  const Fixture f = fixture();
  ASSERT_EQ(mark_libraries({"libtharnwick_mpi."}, Attribution::caller), 1);
  for (double clamp : {0.0, 0.3}) {
    SCOPED_TRACE(testing::Message() << "max_distance " << clamp);
    std::vector<double> expected(f.second_phi.size()), out(f.second_phi.size());
    EntryPointArguments arguments =
        arguments_of(f.part.mesh, f.second_phi.data(), 0.0, clamp, expected.data());
    ASSERT_TRUE(on_every_rank(call_distributed(arguments, nullptr) == THARNWICK_SUCCESS));
    tharnwick_plan_mpi* plan = nullptr;
    ASSERT_TRUE(on_every_rank(create(f.part, &plan) == THARNWICK_SUCCESS));
    int mismatches = 0, differing = 0;
    std::vector<double> before(f.first_phi.size());
    const long failures = fail_one_by_one(
        // The step before is the first level set's, so that the failing
        // step's signs change.
        [&] { step(plan, f.first_phi, clamp, &before); },
        [&] { return step(plan, f.second_phi, clamp, &out); },
        [&](int) {
          std::vector<double> again(f.second_phi.size());
          if (step(plan, f.second_phi, clamp, &again) != THARNWICK_SUCCESS || again != expected) {
            ++differing;
          }
        },
        &mismatches);
    EXPECT_GT(failures, 10);
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(on_every_rank(differing == 0)) << differing;
    tharnwick_plan_destroy_mpi(plan);
  }
}

}  // namespace
}  // namespace tharnwick
