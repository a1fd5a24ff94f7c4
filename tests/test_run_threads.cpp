// The threads a plan keeps and lends to for_each_run (run_threads.h): every
// run taken once, nested and failing runs as without them, and a plan's
// steps at any thread count the fast function's.
#include "plan_calls.h"
#include "reinit/parallel_runs.h"
#include "reinit/run_threads.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace tharnwick {
namespace {

// Each run's count of calls, after for_each_run on thread_count threads.
std::vector<int> calls_of_each_run(int thread_count, std::size_t runs) {
  std::vector<std::atomic<int>> calls(runs);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    calls[run].fetch_add(1);
    return true;
  });
  std::vector<int> counts;
  for (const std::atomic<int>& c : calls) counts.push_back(c.load());
  return counts;
}

TEST(RunThreads, EveryRunIsTakenOnceWhateverTheThreadsLent) {
  // Kept threads fewer than, as many as and more than the runs' threads.
  for (std::size_t kept : {0u, 1u, 3u, 7u}) {
    SCOPED_TRACE(kept);
    RunThreads threads;
    add_run_threads(&threads, kept);
    const LentRunThreads lent(&threads);
    for (int thread_count : {1, 2, 4, 9}) {
      for (std::size_t runs : {0u, 1u, 5u, 1000u}) {
        EXPECT_EQ(calls_of_each_run(thread_count, runs), std::vector<int>(runs, 1));
      }
    }
  }
}

TEST(RunThreads, ARunThatRunsRunsOfItsOwnFinishes) {
  RunThreads threads;
  add_run_threads(&threads, 3);
  const LentRunThreads lent(&threads);
  std::vector<std::atomic<int>> inner(64);
  for_each_run(4, 8, 1, [&](std::size_t outer) {
    // On the lending thread the kept threads are busy: threads of its own.
    for_each_run(3, 8, 1, [&](std::size_t run) {
      inner[8 * outer + run].fetch_add(1);
      return true;
    });
    return true;
  });
  for (const std::atomic<int>& c : inner) EXPECT_EQ(c.load(), 1);
}

TEST(RunThreads, AThrowingRunStopsTheRestAndTheThreadsServeAgain) {
  RunThreads threads;
  add_run_threads(&threads, 3);
  const LentRunThreads lent(&threads);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_THROW(for_each_run(4, 100, 1,
                              [&](std::size_t run) {
                                if (run == 17) throw std::runtime_error("run 17");
                                return true;
                              }),
                 std::runtime_error);
    EXPECT_EQ(calls_of_each_run(4, 100), std::vector<int>(100, 1));
  }
}

TEST(RunThreads, ScopesRestoreTheThreadsBefore) {
  RunThreads first, second;
  add_run_threads(&first, 2);
  add_run_threads(&second, 2);
  {
    const LentRunThreads outer(&first);
    {
      const LentRunThreads inner(&second);
      EXPECT_EQ(calls_of_each_run(3, 50), std::vector<int>(50, 1));
    }
    EXPECT_EQ(calls_of_each_run(3, 50), std::vector<int>(50, 1));
    const LentRunThreads none(nullptr);
    EXPECT_EQ(calls_of_each_run(3, 50), std::vector<int>(50, 1));
  }
}

// One plan stepped at a different thread count each step (its kept threads
// grow to the largest) against the fast function on one thread.
TEST(RunThreads, APlansStepsAtAnyThreadCountAreTheFastFunctions) {
  const LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 8, -1.0, 1.0);
  const std::vector<double>& coords = mesh.node_coords;
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = 2;
  tharnwick_plan* plan = nullptr;
  ASSERT_EQ(tharnwick_plan_create(mesh.dimension, node_count_of(mesh), coords.data(),
                                  element_count_of(mesh), mesh.element_types.data(),
                                  mesh.element_offsets.data(), mesh.element_connectivity.data(),
                                  &options, &plan),
            THARNWICK_SUCCESS);
  std::vector<double> phi(coords.size() / 3);
  const int thread_counts[] = {1, 5, 2, 3, 8, 1};
  for (int s = 0; s < 6; ++s) {
    SCOPED_TRACE(s);
    for (std::size_t i = 0; i < phi.size(); ++i) {
      const double x = coords[3 * i] - 0.07 * s, y = coords[3 * i + 1], z = coords[3 * i + 2];
      phi[i] = std::sqrt(x * x + y * y + z * z) - 0.45;
    }
    const double clamp = s % 2 ? 0.3 : 0.0;
    const CallResults expected = fast_call_results(mesh, coords, phi, 0.0, clamp, 1, true);
    const CallResults got =
        plan_step_results(plan, coords, phi, 0.0, clamp, thread_counts[s], true);
    ASSERT_EQ(expected.code, THARNWICK_SUCCESS);
    EXPECT_EQ(first_difference(expected, got), "");
  }
  tharnwick_plan_destroy(plan);
}

}  // namespace
}  // namespace tharnwick
