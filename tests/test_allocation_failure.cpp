// Every allocation of a small call, failed in turn: the entry points answer
// 0 or THARNWICK_STAGE_FAILURE and leak nothing, the C++ reader either
// answers or lets std::bad_alloc pass with the caller's record and message
// unchanged, and the C reader answers "out of memory".
//
// The counting allocator numbers every allocation in the process, telling
// apart those that VTK's own code makes (its libraries marked, anywhere on
// the call stack) from the rest (our code, and the standard library's
// containers inlined into it), and fails the k-th of one kind. VTK's own
// allocations are not failed in the tests: VTK 9.1 is not safe against them
// (its code goes on after some failed allocations, and
// vtkPoints::SetDataType deletes its array before allocating the new one,
// whose destructor then frees the dangling pointer). Run this binary with
// --survey-vtk to fail those too, each in a process of its own, and list
// where a failure crashes or leaks; with --fail-vtk CASE K it fails the K-th
// of them in the survey's case CASE in its own process, for a debugger. Set VTK_SMP_BACKEND_IN_USE=Sequential
// for both: VTK's own threads make the order of its allocations vary.
#include "counting_allocator.h"
#include "entry_point_calls.h"
#include "mesh_file_writer.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tharnwick {
namespace {

// Allocations of ours, and those that VTK's own code makes.
constexpr AllocationOrigin ours = AllocationOrigin::unmarked;
constexpr AllocationOrigin vtks = AllocationOrigin::marked;

// Runs work with the k-th allocation (1-based) of one origin failing, on any
// thread: the fast function allocates on threads of its own. Returns the
// number of allocations left unfreed afterwards.
long run_failing(AllocationOrigin origin, long k, const std::function<void()>& work) {
  const long live_before = live_allocations();
  run_with_failing_allocation(origin, k, work);
  return live_allocations() - live_before;
}

struct EntryCase {
  const char* name;
  const EntryPoint& entry;
  MeshShape shape;
  int cells_per_axis;
  double max_distance;
};

int call_entry(const EntryCase& c, const LevelsetMeshData& mesh, double* out) {
  return call_entry_point(c.entry, mesh, mesh.node_phi.data(), 0.0, c.max_distance, out);
}

// The same with a message buffer, which needs no allocation of its own.
int call_entry(const EntryCase& c, const LevelsetMeshData& mesh, double* out, char* message,
               std::size_t message_size) {
  tharnwick_options options = options_of(c.entry);
  options.message = message;
  options.message_size = message_size;
  return c.entry.call(arguments_of(mesh, mesh.node_phi.data(), 0.0, c.max_distance, out),
                      &options);
}

// A failed allocation is explained by the stage it stopped.
bool names_a_stage_out_of_memory(const std::string& message) {
  static const char* const kStages[] = {"checking the input", "bringing the mesh to unit size",
                                        "finding the crossed elements", "contouring",
                                        "collecting the iso-surface", "building the search tree",
                                        "computing distances"};
  for (const char* stage : kStages) {
    if (message == std::string("out of memory while ") + stage) return true;
  }
  return false;
}

// Every allocation of the reference function is VTK's (its grid, contour and
// locator are VTK objects through and through), so only the survey below
// covers it. The fast function makes no VTK object: every allocation of its
// checks, contour, tree and threads is ours, and each is failed here.
const EntryCase kEntryCases[] = {
    {"fast, triangles, 1 thread", kFastOneThread, MeshShape::triangles, 8, 0.0},
    {"fast, tetrahedra, 1 thread", kFastOneThread, MeshShape::tetrahedra, 4, 0.0},
    {"fast, hexahedra, 1 thread, clamped", kFastOneThread, MeshShape::hexahedra, 4, 0.3},
    {"fast, wedges, 1 thread", kFastOneThread, MeshShape::wedges, 4, 0.0},
    {"fast, hybrid, 1 thread", kFastOneThread, MeshShape::hybrid, 4, 0.0},
    // Enough nodes and crossed elements for several runs of the checks, the
    // contour and the node loop, so that threads start in each.
    {"fast, quadrilaterals, 4 threads", kFastFourThreads, MeshShape::quadrilaterals, 300, 0.0},
    {"fast, tetrahedra, 4 threads", kFastFourThreads, MeshShape::tetrahedra, 24, 0.0},
};

const EntryCase kSurveyCases[] = {
#if THARNWICK_WITH_VTK
    {"reference, triangles", kReference, MeshShape::triangles, 8, 0.0},
    {"reference, tetrahedra", kReference, MeshShape::tetrahedra, 4, 0.0},
#endif
    {"fast, triangles, 1 thread", kFastOneThread, MeshShape::triangles, 8, 0.0},
    {"fast, tetrahedra, 1 thread", kFastOneThread, MeshShape::tetrahedra, 4, 0.0},
};

LevelsetMeshData small_mesh(const EntryCase& c) {
  LevelsetMeshData mesh = make_structured_mesh(c.shape, c.cells_per_axis, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z) - 0.5;
  });
  return mesh;
}

TEST(AllocationFailure, EntryPointsAnswerFiveAndLeakNothing) {
  std::set<std::string> stages_stopped;
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.name);
    const LevelsetMeshData mesh = small_mesh(c);
    std::vector<double> expected(mesh.node_phi.size());
    // Twice first: whatever VTK sets up once per process is then in place.
    for (int warm = 0; warm < 2; ++warm) {
      ASSERT_EQ(call_entry(c, mesh, expected.data()), THARNWICK_SUCCESS);
    }
    std::vector<double> out(mesh.node_phi.size());
    const AllocationCounts counted = count_allocations([&] { call_entry(c, mesh, out.data()); });
    ASSERT_GT(counted.unmarked, 0);
    ASSERT_EQ(counted.marked, 0) << "the fast function allocates in VTK's code";

    long answered_five = 0;
    for (long k = 1; k <= counted.unmarked; ++k) {
      std::fill(out.begin(), out.end(), 42.0);
      int result = -1;
      char message[128] = "";
      const long leaked = run_failing(ours, k, [&] {
        result = call_entry(c, mesh, out.data(), message, sizeof message);
      });
      ASSERT_TRUE(result == THARNWICK_SUCCESS || result == THARNWICK_STAGE_FAILURE)
          << "allocation " << k << ": code " << result;
      ASSERT_EQ(leaked, 0) << "allocation " << k;
      if (result == THARNWICK_STAGE_FAILURE) {
        ++answered_five;
        ASSERT_TRUE(names_a_stage_out_of_memory(message)) << "allocation " << k << ": " << message;
        stages_stopped.insert(message);
      } else {
        ASSERT_STREQ(message, "") << "allocation " << k;
      }
      // Whatever was written is the right answer.
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (result == THARNWICK_SUCCESS || out[i] != 42.0) {
          ASSERT_EQ(out[i], expected[i]) << "allocation " << k << ", node " << i;
        }
      }
    }
    EXPECT_GT(answered_five, 0);
    std::printf("[ %s: %ld allocations of ours failed in turn (VTK made %ld); %ld answered 5 ]\n",
                c.name, counted.unmarked, counted.marked, answered_five);
  }
  // The allocations lie in the checks' sign bits and crossed elements, the
  // contour's pieces, the tree and the node order (a thread that cannot
  // start leaves its work to the others).
  EXPECT_TRUE(stages_stopped.count("out of memory while checking the input"));
  EXPECT_TRUE(stages_stopped.count("out of memory while contouring"));
  EXPECT_TRUE(stages_stopped.count("out of memory while building the search tree"));
  EXPECT_TRUE(stages_stopped.count("out of memory while computing distances"));
  for (const std::string& stage : stages_stopped) std::printf("[ %s ]\n", stage.c_str());
}

// A plan's stages, and what they keep between calls.
bool names_a_plan_stage_out_of_memory(const std::string& message) {
  static const char* const kPlanStages[] = {"copying the coordinates",
                                            "listing the elements of each node",
                                            "ordering the nodes"};
  for (const char* stage : kPlanStages) {
    if (message == std::string("out of memory while ") + stage) return true;
  }
  return names_a_stage_out_of_memory(message);
}

// Every allocation of making a plan, of a step and of an update of the
// coordinates, failed in turn: code 5 with its stage, nothing leaked, no plan
// made, and after a failed step or update the plan gives the fast call's
// results.
TEST(AllocationFailure, PlansAnswerFiveLeakNothingAndStayUsable) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const LevelsetMeshData mesh =
        small_mesh({"plan", kFastOneThread, MeshShape::hybrid, threads == 1 ? 4 : 14, 0.0});
    const int nodes = node_count_of(mesh);
    tharnwick_options options = options_with_threads(threads);
    char message[128] = "";
    options.message = message;
    options.message_size = sizeof message;
    auto create = [&](tharnwick_plan** plan) {
      return tharnwick_plan_create(mesh.dimension, nodes, mesh.node_coords.data(),
                                   element_count_of(mesh), mesh.element_types.data(),
                                   mesh.element_offsets.data(), mesh.element_connectivity.data(),
                                   &options, plan);
    };
    // Two level sets: the sphere, and the sphere moved, clamped.
    std::vector<double> moved(mesh.node_phi);
    for (int i = 0; i < nodes; ++i) moved[i] -= 0.05 * mesh.node_coords[3 * i];
    std::vector<double> expected(nodes), expected_moved(nodes), out(nodes);
    ASSERT_EQ(tharnwick_reinitialize_signed_distance_ex(
                  mesh.dimension, nodes, mesh.node_coords.data(), element_count_of(mesh),
                  mesh.element_types.data(), mesh.element_offsets.data(),
                  mesh.element_connectivity.data(), mesh.node_phi.data(), 0.0, 0.0,
                  expected.data(), &options),
              THARNWICK_SUCCESS);
    ASSERT_EQ(tharnwick_reinitialize_signed_distance_ex(
                  mesh.dimension, nodes, mesh.node_coords.data(), element_count_of(mesh),
                  mesh.element_types.data(), mesh.element_offsets.data(),
                  mesh.element_connectivity.data(), moved.data(), 0.0, 0.3,
                  expected_moved.data(), &options),
              THARNWICK_SUCCESS);

    // Creation.
    const AllocationCounts made = count_allocations([&] {
      tharnwick_plan* plan = nullptr;
      if (create(&plan) == THARNWICK_SUCCESS) tharnwick_plan_destroy(plan);
    });
    ASSERT_GT(made.unmarked, 0);
    long refused = 0;
    for (long k = 1; k <= made.unmarked; ++k) {
      tharnwick_plan* plan = nullptr;
      int code = -1;
      message[0] = '\0';
      const long leaked = run_failing(ours, k, [&] {
        code = create(&plan);
        if (code == THARNWICK_SUCCESS) tharnwick_plan_destroy(plan);
      });
      ASSERT_EQ(leaked, 0) << "allocation " << k;
      ASSERT_TRUE(code == THARNWICK_SUCCESS || code == THARNWICK_STAGE_FAILURE)
          << "allocation " << k << ": " << code;
      if (code == THARNWICK_STAGE_FAILURE) {
        ++refused;
        ASSERT_TRUE(names_a_plan_stage_out_of_memory(message)) << k << ": " << message;
        ASSERT_EQ(plan, nullptr);
      }
    }
    EXPECT_GT(refused, 0);

    // A step (the moved level set, after one of the sphere), then an update
    // of the coordinates, each allocation failed in turn; after each the
    // plan's next step is the fast call's.
    tharnwick_plan* plan = nullptr;
    ASSERT_EQ(create(&plan), THARNWICK_SUCCESS);
    auto run_step = [&](const std::vector<double>& phi, double clamp) {
      return tharnwick_plan_reinitialize(plan, phi.data(), 0.0, clamp, out.data(), &options);
    };
    ASSERT_EQ(run_step(mesh.node_phi, 0.0), THARNWICK_SUCCESS);
    const AllocationCounts stepped = count_allocations([&] { run_step(moved, 0.3); });
    ASSERT_GT(stepped.unmarked, 0);
    long failed_steps = 0;
    for (long k = 1; k <= stepped.unmarked; ++k) {
      ASSERT_EQ(run_step(mesh.node_phi, 0.0), THARNWICK_SUCCESS);
      int code = -1;
      message[0] = '\0';
      const long live_before = live_allocations();
      run_with_failing_allocation(ours, k, [&] { code = run_step(moved, 0.3); });
      // What the plan keeps is replaced, never added to.
      ASSERT_LE(live_allocations(), live_before) << "allocation " << k;
      ASSERT_TRUE(code == THARNWICK_SUCCESS || code == THARNWICK_STAGE_FAILURE)
          << "allocation " << k << ": " << code;
      if (code == THARNWICK_STAGE_FAILURE) {
        ++failed_steps;
        ASSERT_TRUE(names_a_stage_out_of_memory(message)) << k << ": " << message;
      }
      ASSERT_EQ(run_step(moved, 0.3), THARNWICK_SUCCESS) << "allocation " << k;
      ASSERT_EQ(out, expected_moved) << "allocation " << k;
      ASSERT_EQ(run_step(mesh.node_phi, 0.0), THARNWICK_SUCCESS);
      ASSERT_EQ(out, expected) << "allocation " << k;
    }
    EXPECT_GT(failed_steps, 0);

    const AllocationCounts updated = count_allocations(
        [&] { tharnwick_plan_update_coords(plan, mesh.node_coords.data(), &options); });
    ASSERT_GT(updated.unmarked, 0);
    for (long k = 1; k <= updated.unmarked; ++k) {
      int code = -1;
      message[0] = '\0';
      const long live_before = live_allocations();
      run_with_failing_allocation(ours, k, [&] {
        code = tharnwick_plan_update_coords(plan, mesh.node_coords.data(), &options);
      });
      ASSERT_EQ(live_allocations(), live_before) << "allocation " << k;
      ASSERT_TRUE(code == THARNWICK_SUCCESS || code == THARNWICK_STAGE_FAILURE);
      if (code == THARNWICK_STAGE_FAILURE) {
        ASSERT_TRUE(names_a_plan_stage_out_of_memory(message)) << k << ": " << message;
      }
      ASSERT_EQ(run_step(moved, 0.3), THARNWICK_SUCCESS) << "allocation " << k;
      ASSERT_EQ(out, expected_moved) << "allocation " << k;
    }
    const long live_before_destroy = live_allocations();
    tharnwick_plan_destroy(plan);
    EXPECT_LT(live_allocations(), live_before_destroy);
    std::printf("[ plan, %d threads: %ld, %ld and %ld allocations of creation, a step and an "
                "update failed in turn ]\n",
                threads, made.unmarked, stepped.unmarked, updated.unmarked);
  }
}

// A file per test: the tests may run at once in separate processes.
std::string write_example_file(const std::string& name) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::wedges, 3, 0.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x + y + z - 1.2; });
  const std::string path = ::testing::TempDir() + name + ".mesh";
  EXPECT_TRUE(write_levelset_mesh_file(mesh, path));
  return path;
}

TEST(AllocationFailure, ReaderAnswersOrPassesBadAllocUnchanged) {
  const std::string path = write_example_file("allocation_failure_reader");
  LevelsetMeshData expected;
  std::string message;
  ASSERT_TRUE(read_levelset_mesh_file(path, &expected, &message)) << message;

  LevelsetMeshData before;
  before.dimension = 7;
  before.node_coords = {1.0, 2.0, 3.0};
  before.node_phi = {4.0};
  before.element_types = {9};
  before.element_offsets = {0, 5};
  before.element_connectivity = {1, 2, 3, 4, 5};
  const std::string message_before = "a message of the caller's";
  LevelsetMeshData record = before;
  std::string text = message_before;
  const AllocationCounts counted = count_allocations([&] {
    LevelsetMeshData scratch;
    std::string scratch_message;
    read_levelset_mesh_file(path, &scratch, &scratch_message);
  });
  ASSERT_GT(counted.unmarked, 0);

  long threw = 0;
  for (long k = 1; k <= counted.unmarked; ++k) {
    record = before;
    text = message_before;
    bool answered = false;
    bool passed_bad_alloc = false;
    const long leaked = run_failing(ours, k, [&] {
      try {
        answered = read_levelset_mesh_file(path, &record, &text);
      } catch (const std::bad_alloc&) {
        passed_bad_alloc = true;
      }
    });
    ASSERT_EQ(leaked, 0) << "allocation " << k;
    if (passed_bad_alloc) {
      ++threw;
      ASSERT_EQ(text, message_before) << "allocation " << k;
      ASSERT_EQ(record.dimension, before.dimension);
      ASSERT_EQ(record.node_coords, before.node_coords);
      ASSERT_EQ(record.node_phi, before.node_phi);
      ASSERT_EQ(record.element_types, before.element_types);
      ASSERT_EQ(record.element_offsets, before.element_offsets);
      ASSERT_EQ(record.element_connectivity, before.element_connectivity);
    } else {
      ASSERT_TRUE(answered) << "allocation " << k << ": " << text;
      ASSERT_EQ(record.node_coords, expected.node_coords);
      ASSERT_EQ(record.node_phi, expected.node_phi);
      ASSERT_EQ(record.element_connectivity, expected.element_connectivity);
    }
  }
  EXPECT_GT(threw, 0);
  std::printf("[ reader: %ld allocations failed in turn, %ld passed std::bad_alloc ]\n",
              counted.unmarked, threw);
}

TEST(AllocationFailure, CReaderAnswersOutOfMemory) {
  const std::string path = write_example_file("allocation_failure_c_reader");
  const AllocationCounts counted = count_allocations([&] {
    tharnwick_mesh* mesh = nullptr;
    if (tharnwick_mesh_read(path.c_str(), &mesh, nullptr, 0)) tharnwick_mesh_free(mesh);
  });
  ASSERT_GT(counted.unmarked, 0);
  long out_of_memory = 0;
  for (long k = 1; k <= counted.unmarked; ++k) {
    tharnwick_mesh* mesh = nullptr;
    char message[64] = "untouched";
    int result = -1;
    const long leaked = run_failing(ours, k, [&] {
      result = tharnwick_mesh_read(path.c_str(), &mesh, message, sizeof message);
      if (result) tharnwick_mesh_free(mesh);
    });
    ASSERT_EQ(leaked, 0) << "allocation " << k;
    if (result == 0) {
      ++out_of_memory;
      ASSERT_STREQ(message, "out of memory") << "allocation " << k;
    } else {
      ASSERT_STREQ(message, "untouched");
    }
  }
  EXPECT_GT(out_of_memory, 0);
}

// Fails each allocation that VTK's own code makes, each in a fresh process
// (this binary with --fail-vtk; a forked child would inherit VTK's thread
// pool without its threads), several at once, and lists those whose failure
// crashes the process, leaks, or gives another code than 0 or 5.
int survey_vtk_allocations(const char* self) {
  int findings = 0;
  const int parallel = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int case_index = 0; case_index < static_cast<int>(std::size(kSurveyCases)); ++case_index) {
    const EntryCase& c = kSurveyCases[case_index];
    const LevelsetMeshData mesh = small_mesh(c);
    std::vector<double> out(mesh.node_phi.size());
    for (int warm = 0; warm < 2; ++warm) call_entry(c, mesh, out.data());
    const AllocationCounts counted = count_allocations([&] { call_entry(c, mesh, out.data()); });
    long crashed = 0, leaked = 0;
    std::map<pid_t, long> running;
    auto reap_one = [&] {
      int status = 0;
      const pid_t child = wait(&status);
      const long k = running[child];
      running.erase(child);
      if (WIFSIGNALED(status)) {
        ++crashed;
        std::printf("%s: VTK allocation %ld: %s\n", c.name, k, strsignal(WTERMSIG(status)));
      } else if (WEXITSTATUS(status) != 0) {
        ++leaked;
      }
    };
    for (long k = 1; k <= counted.marked; ++k) {
      if (static_cast<int>(running.size()) >= parallel) reap_one();
      const std::string case_text = std::to_string(case_index);
      const std::string k_text = std::to_string(k);
      char* arguments[] = {const_cast<char*>(self), const_cast<char*>("--fail-vtk"),
                           const_cast<char*>(case_text.c_str()),
                           const_cast<char*>(k_text.c_str()), nullptr};
      std::fflush(stdout);
      pid_t child = 0;
      if (posix_spawn(&child, self, nullptr, nullptr, arguments, environ) != 0) return 1;
      running[child] = k;
    }
    while (!running.empty()) reap_one();
    findings += static_cast<int>(crashed + leaked);
    std::printf("%s: %ld of VTK's allocations failed in turn: %ld crashed, %ld leaked or "
                "gave another code\n",
                c.name, counted.marked, crashed, leaked);
  }
  std::printf("%d findings\n", findings);
  return 0;
}

// Fails the k-th of VTK's allocations of one survey case in this process,
// for a debugger to show where it goes wrong.
int fail_one_vtk_allocation(int case_index, long k) {
  const EntryCase& c = kSurveyCases[case_index];
  const LevelsetMeshData mesh = small_mesh(c);
  std::vector<double> out(mesh.node_phi.size());
  for (int warm = 0; warm < 2; ++warm) call_entry(c, mesh, out.data());
  int result = -1;
  const long leaked = run_failing(vtks, k, [&] { result = call_entry(c, mesh, out.data()); });
  const bool fine = (result == THARNWICK_SUCCESS || result == THARNWICK_STAGE_FAILURE) && leaked == 0;
  if (!fine) {
    std::printf("%s: VTK allocation %ld: code %d, %ld allocations leaked\n", c.name, k, result,
                leaked);
  }
  return fine ? 0 : 1;
}

}  // namespace
}  // namespace tharnwick

int main(int argc, char** argv) {
  // VTK's libraries and the threading library VTK runs on. VTK never calls
  // back into our code, so anything below a VTK frame was asked for by VTK.
  tharnwick::mark_libraries({"libvtk", "libtbb"}, tharnwick::Attribution::call_stack);
  if (argc == 2 && std::strcmp(argv[1], "--survey-vtk") == 0) {
    return tharnwick::survey_vtk_allocations(argv[0]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--fail-vtk") == 0) {
    return tharnwick::fail_one_vtk_allocation(std::atoi(argv[2]), std::atol(argv[3]));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
