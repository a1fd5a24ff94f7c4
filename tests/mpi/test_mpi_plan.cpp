// Distributed plans: step after step the stateless distributed call's
// results bit for bit, with its codes and messages, on every rank.
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kLower = -1.0, kUpper = 1.0;
constexpr double kSentinel = 42.0;

// A level set of the whole mesh, node by node: of the node's coordinates and
// its index in the whole mesh (the same on every rank that holds it).
using LevelSet = std::function<double(const double* x, int global_node)>;

double sphere(const double* x, double cx) {
  return std::sqrt((x[0] - cx) * (x[0] - cx) + (x[1] - 0.1) * (x[1] - 0.1) +
                   (x[2] + 0.05) * (x[2] + 0.05)) -
         0.45;
}

// A hash of the node: sign flips anywhere in the mesh, not only near the
// interface.
bool flipped(int global_node, unsigned salt) {
  std::uint32_t h = static_cast<std::uint32_t>(global_node) * 2654435761u ^ salt;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return (h & 15u) == 0;
}

struct Step {
  const char* name;
  LevelSet phi;
  double iso_value;
  int nan_rank;  // the rank whose first node gets NaN, or -1
};

const Step kSteps[] = {
    {"sphere", [](const double* x, int) { return sphere(x, -0.2); }, 0.0, -1},
    {"the same phi again", [](const double* x, int) { return sphere(x, -0.2); }, 0.0, -1},
    {"shifted", [](const double* x, int) { return sphere(x, -0.15); }, 0.0, -1},
    {"signs flipped anywhere",
     [](const double* x, int n) { return flipped(n, 1u) ? -sphere(x, -0.15) : sphere(x, -0.15); },
     0.0, -1},
    {"the iso value moved", [](const double* x, int) { return sphere(x, -0.15); }, 0.1, -1},
    {"NaN on the last rank", [](const double* x, int) { return sphere(x, 0.1); }, 0.0, 1000},
    {"vanished", [](const double* x, int) { return 2.0 + x[0]; }, 0.0, -1},
    {"nodes exactly on the iso value", [](const double* x, int) { return x[0] - 0.5; }, 0.0, -1},
    {"other signs flipped",
     [](const double* x, int n) { return flipped(n, 7u) ? -sphere(x, 0.1) : sphere(x, 0.1); },
     0.0, -1},
    {"reappeared", [](const double* x, int) { return sphere(x, 0.3); }, 0.0, -1},
};

struct PlanCase {
  MeshShape shape;
  int cells;
  PartitionScheme scheme;
};

const PlanCase kCases[] = {
    {MeshShape::tetrahedra, 6, PartitionScheme::blocks},
    {MeshShape::triangles, 14, PartitionScheme::slabs},
    {MeshShape::hexahedra, 6, PartitionScheme::last_rank_empty},
    {MeshShape::mixed, 5, PartitionScheme::overlapping},
};

// The same doubles, bit for bit (NaN and the sign of zero included).
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct Answer {
  int code = 0;
  std::string message;
  std::vector<double> out;
};

tharnwick_options options_with(char* message, std::size_t size) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = 2;
  options.message = message;
  options.message_size = size;
  return options;
}

Answer stateless(const LevelsetMeshData& part, const std::vector<double>& phi, double iso,
                 double clamp) {
  Answer a;
  a.out.assign(phi.size(), kSentinel);
  char message[256] = "";
  const tharnwick_options options = options_with(message, sizeof message);
  EntryPointArguments arguments = arguments_of(part, phi.data(), iso, clamp, a.out.data());
  a.code = call_distributed(arguments, &options);
  a.message = message;
  return a;
}

Answer planned(tharnwick_plan_mpi* plan, const std::vector<double>& phi, double iso,
               double clamp, int thread_count) {
  Answer a;
  a.out.assign(phi.size(), kSentinel);
  char message[256] = "";
  tharnwick_options options = options_with(message, sizeof message);
  options.thread_count = thread_count;
  a.code = tharnwick_plan_reinitialize_mpi(plan, phi.data(), iso, clamp, a.out.data(), &options);
  a.message = message;
  return a;
}

std::vector<double> phi_of(const MeshPart& part, const Step& step) {
  const std::size_t n = part.global_nodes.size();
  std::vector<double> phi(n);
  for (std::size_t i = 0; i < n; ++i) {
    phi[i] = step.phi(&part.mesh.node_coords[3 * i], part.global_nodes[i]);
  }
  if (step.nan_rank >= 0 && world_rank() == std::min(step.nan_rank, world_size() - 1) && n > 0) {
    phi[0] = std::numeric_limits<double>::quiet_NaN();
  }
  return phi;
}

// The whole sequence of steps on a plan, clamped or not, the coordinates
// moved halfway: each step's code, message and outputs against the
// stateless call's on the same part. Counts the steps that differ on any
// rank; every rank takes every step.
int differing_steps(const PlanCase& c, double clamp, std::string* first) {
  LevelsetMeshData whole = make_structured_mesh(c.shape, c.cells, kLower, kUpper);
  whole.node_phi.assign(whole.node_coords.size() / 3, 0.0);
  MeshPart part = mesh_part(whole, c.scheme, world_rank(), world_size(), kLower, kUpper,
                            (kUpper - kLower) / c.cells);
  const int nodes = node_count_of(part.mesh), elements = element_count_of(part.mesh);
  char message[256] = "";
  const tharnwick_options options = options_with(message, sizeof message);
  tharnwick_plan_mpi* plan = nullptr;
  int code = tharnwick_plan_create_mpi(
      MPI_COMM_WORLD, part.mesh.dimension, nodes, part.mesh.node_coords.data(), elements,
      part.mesh.element_types.data(), part.mesh.element_offsets.data(),
      part.mesh.element_connectivity.data(), &options, &plan);
  if (!on_every_rank(code == THARNWICK_SUCCESS && plan)) {
    *first = std::string("plan not made: ") + message;
    tharnwick_plan_destroy_mpi(plan);
    return 1;
  }
  int differing = 0;
  const std::size_t step_count = sizeof kSteps / sizeof kSteps[0];
  for (std::size_t s = 0; s < step_count; ++s) {
    if (s == step_count / 2) {
      // A moving mesh: every node moved alike on every rank that holds it.
      for (std::size_t i = 0; i < part.mesh.node_coords.size(); ++i) {
        part.mesh.node_coords[i] = part.mesh.node_coords[i] * 1.01 + 0.003 * ((i % 3) + 1);
      }
      const int moved = tharnwick_plan_update_coords_mpi(plan, part.mesh.node_coords.data(),
                                                         &options);
      if (!on_every_rank(moved == THARNWICK_SUCCESS)) {
        *first = std::string("coordinates not updated: ") + message;
        ++differing;
      }
    }
    const Step& step = kSteps[s];
    const std::vector<double> phi = phi_of(part, step);
    const Answer want = stateless(part.mesh, phi, step.iso_value, clamp);
    // A thread count of its own each step: the plan keeps the most asked.
    const Answer got = planned(plan, phi, step.iso_value, clamp, 1 + static_cast<int>(s % 3));
    const bool same =
        got.code == want.code && got.message == want.message && same_bits(got.out, want.out);
    const bool computed = want.code != THARNWICK_SUCCESS || nodes == 0 ||
                          want.out[0] != kSentinel;
    if (!on_every_rank(same && computed)) {
      if (differing++ == 0) {
        *first = std::string("step \"") + step.name + "\" on rank " +
                 std::to_string(world_rank()) + ": code " + std::to_string(got.code) +
                 " (stateless " + std::to_string(want.code) + "), \"" + got.message +
                 "\" (stateless \"" + want.message + "\")" + (same ? ", outputs alike" : "");
      }
    }
  }
  tharnwick_plan_destroy_mpi(plan);
  return differing;
}

TEST(MpiPlan, StepsMatchTheStatelessCallBitForBit) {
  for (const PlanCase& c : kCases) {
    for (const double clamp : {0.0, 0.3}) {
      std::string first;
      const int differing = differing_steps(c, clamp, &first);
      EXPECT_EQ(differing, 0) << "shape " << static_cast<int>(c.shape) << ", scheme "
                              << static_cast<int>(c.scheme) << ", clamp " << clamp << ": "
                              << first;
    }
  }
}

// A fault in the mesh on one rank: every rank gets its code and line, and no
// plan.
TEST(MpiPlan, AFaultyPartRefusesThePlanOnEveryRank) {
  LevelsetMeshData whole = make_structured_mesh(MeshShape::triangles, 8, kLower, kUpper);
  whole.node_phi.assign(whole.node_coords.size() / 3, 0.0);
  MeshPart part = mesh_part(whole, PartitionScheme::slabs, world_rank(), world_size(), kLower,
                            kUpper, (kUpper - kLower) / 8);
  const bool faulty = world_rank() == world_size() - 1;
  if (faulty) part.mesh.element_connectivity[0] = 1 << 20;
  char message[256] = "";
  const tharnwick_options options = options_with(message, sizeof message);
  tharnwick_plan_mpi* plan = nullptr;
  const int code = tharnwick_plan_create_mpi(
      MPI_COMM_WORLD, 2, node_count_of(part.mesh), part.mesh.node_coords.data(),
      element_count_of(part.mesh), part.mesh.element_types.data(),
      part.mesh.element_offsets.data(), part.mesh.element_connectivity.data(), &options, &plan);
  const std::string expected_prefix = "rank " + std::to_string(world_size() - 1) + ": element 0";
  EXPECT_TRUE(on_every_rank(code == THARNWICK_INVALID_INPUT && plan == nullptr))
      << code << " " << message;
  EXPECT_EQ(std::string(message).rfind(expected_prefix, 0), 0u) << message;
  // Every rank's part empty; a null plan, refused on its own rank.
  const int empty = tharnwick_plan_create_mpi(MPI_COMM_WORLD, 3, 0, nullptr, 0, nullptr, nullptr,
                                              nullptr, &options, &plan);
  EXPECT_EQ(empty, THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "every rank's part is empty");
  EXPECT_EQ(tharnwick_plan_reinitialize_mpi(nullptr, nullptr, 0.0, 0.0, nullptr, &options),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(message, "plan is null");
}

// New coordinates that one rank gets wrong: every rank keeps its former
// ones, and the next step is the stateless call's on those.
TEST(MpiPlan, AFailedCoordinateUpdateKeepsEveryRanksCoordinates) {
  LevelsetMeshData whole = make_structured_mesh(MeshShape::tetrahedra, 5, kLower, kUpper);
  whole.node_phi.assign(whole.node_coords.size() / 3, 0.0);
  MeshPart part = mesh_part(whole, PartitionScheme::blocks, world_rank(), world_size(), kLower,
                            kUpper, (kUpper - kLower) / 5);
  const int nodes = node_count_of(part.mesh);
  char message[256] = "";
  const tharnwick_options options = options_with(message, sizeof message);
  tharnwick_plan_mpi* plan = nullptr;
  ASSERT_TRUE(on_every_rank(
      tharnwick_plan_create_mpi(MPI_COMM_WORLD, 3, nodes, part.mesh.node_coords.data(),
                                element_count_of(part.mesh), part.mesh.element_types.data(),
                                part.mesh.element_offsets.data(),
                                part.mesh.element_connectivity.data(), &options,
                                &plan) == THARNWICK_SUCCESS));
  std::vector<double> moved = part.mesh.node_coords;
  for (double& v : moved) v *= 3.0;
  if (world_rank() == 0) moved[4] = std::numeric_limits<double>::infinity();
  const int code = tharnwick_plan_update_coords_mpi(plan, moved.data(), &options);
  EXPECT_TRUE(on_every_rank(code == THARNWICK_INVALID_INPUT)) << code << " " << message;
  EXPECT_EQ(std::string(message).rfind("rank 0: node 1", 0), 0u) << message;
  const Step& step = kSteps[0];
  const std::vector<double> phi = phi_of(part, step);
  const Answer want = stateless(part.mesh, phi, 0.0, 0.0);
  const Answer got = planned(plan, phi, 0.0, 0.0, 2);
  EXPECT_TRUE(on_every_rank(got.code == THARNWICK_SUCCESS && want.code == THARNWICK_SUCCESS &&
                            same_bits(got.out, want.out)));
  tharnwick_plan_destroy_mpi(plan);
}

}  // namespace
}  // namespace tharnwick
