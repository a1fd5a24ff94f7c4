// Host threads calling the library at once: every entry point (the fast
// one also with threads of its own) and the reader, each thread on its own
// mesh, give bit for bit the answers of the same calls made one at a time.
#include "entry_point_calls.h"
#include "mesh_file_writer.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tharnwick {
namespace {

struct Job {
  MeshShape shape;
  int cells_per_axis;
  double radius;
  double max_distance;
};

const Job kJobs[] = {
    {MeshShape::triangles, 40, 0.5, 0.0}, {MeshShape::quadrilaterals, 30, 0.3, 0.2},
    {MeshShape::tetrahedra, 8, 0.6, 0.0}, {MeshShape::hexahedra, 9, 0.4, 0.25},
    {MeshShape::wedges, 8, 0.55, 0.0},    {MeshShape::mixed, 9, 0.45, 0.0},
    {MeshShape::triangles, 35, 0.7, 0.3}, {MeshShape::tetrahedra, 7, 0.35, 0.0},
};

constexpr std::size_t kEntryPointCount = std::size(kEntryPoints);

// What one job computes: the distances from every entry point and the mesh
// as read back from its file.
struct Answers {
  std::vector<double> distances[kEntryPointCount];
  int codes[kEntryPointCount] = {};
  LevelsetMeshData read;
  bool read_ok = false;
};

Answers run_job(const LevelsetMeshData& mesh, const Job& job, const std::string& path) {
  Answers answers;
  for (std::size_t e = 0; e < kEntryPointCount; ++e) {
    answers.distances[e].assign(mesh.node_phi.size(), 0.0);
    answers.codes[e] = call_entry_point(kEntryPoints[e], mesh, mesh.node_phi.data(), 0.0,
                                        job.max_distance, answers.distances[e].data());
  }
  std::string message;
  answers.read_ok = read_levelset_mesh_file(path, &answers.read, &message);
  return answers;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Concurrency, SimultaneousCallsGiveTheSerialAnswers) {
  const std::size_t job_count = sizeof kJobs / sizeof kJobs[0];
  std::vector<LevelsetMeshData> meshes;
  std::vector<std::string> paths;
  std::vector<Answers> serial;
  for (std::size_t j = 0; j < job_count; ++j) {
    const Job& job = kJobs[j];
    LevelsetMeshData mesh = make_structured_mesh(job.shape, job.cells_per_axis, -1.0, 1.0);
    const double radius = job.radius;
    assign_level_set(mesh, [radius](double x, double y, double z) {
      return std::sqrt(x * x + y * y + z * z) - radius;
    });
    paths.push_back(::testing::TempDir() + "concurrency_" + std::to_string(j) + ".mesh");
    ASSERT_TRUE(write_levelset_mesh_file(mesh, paths.back()));
    serial.push_back(run_job(mesh, job, paths.back()));
    for (std::size_t e = 0; e < kEntryPointCount; ++e) {
      ASSERT_EQ(serial.back().codes[e], THARNWICK_SUCCESS) << kEntryPoints[e].name;
    }
    ASSERT_TRUE(serial.back().read_ok);
    meshes.push_back(std::move(mesh));
  }

  // Every job on a thread of its own, started together, each several times.
  constexpr int kRounds = 3;
  std::vector<std::vector<Answers>> concurrent(job_count, std::vector<Answers>(kRounds));
  std::atomic<bool> go{false};
  std::vector<std::thread> hosts;
  for (std::size_t j = 0; j < job_count; ++j) {
    hosts.emplace_back([&, j] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        concurrent[j][round] = run_job(meshes[j], kJobs[j], paths[j]);
      }
    });
  }
  go = true;
  for (std::thread& host : hosts) host.join();

  for (std::size_t j = 0; j < job_count; ++j) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("job " + std::to_string(j) + ", round " + std::to_string(round));
      const Answers& got = concurrent[j][round];
      for (std::size_t e = 0; e < kEntryPointCount; ++e) {
        EXPECT_EQ(got.codes[e], THARNWICK_SUCCESS) << kEntryPoints[e].name;
        EXPECT_TRUE(same_bits(got.distances[e], serial[j].distances[e])) << kEntryPoints[e].name;
      }
      ASSERT_TRUE(got.read_ok);
      EXPECT_EQ(got.read.dimension, meshes[j].dimension);
      EXPECT_TRUE(same_bits(got.read.node_coords, meshes[j].node_coords));
      EXPECT_TRUE(same_bits(got.read.node_phi, meshes[j].node_phi));
      EXPECT_EQ(got.read.element_types, meshes[j].element_types);
      EXPECT_EQ(got.read.element_offsets, meshes[j].element_offsets);
      EXPECT_EQ(got.read.element_connectivity, meshes[j].element_connectivity);
    }
  }
}

// Many threads at once on the same input arrays (read only) with outputs of
// their own, two hosts on each entry point: the caller's arrays are only
// ever read.
TEST(Concurrency, SharedInputWithSeparateOutputs) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 8, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x * x + y * y + z * z - 0.3; });
  const LevelsetMeshData original = mesh;
  std::vector<double> expected(mesh.node_phi.size());
  ASSERT_EQ(call_entry_point(kBaseline, mesh, mesh.node_phi.data(), 0.0, 0.0, expected.data()),
            THARNWICK_SUCCESS);
  constexpr int kHosts = 2 * static_cast<int>(kEntryPointCount);
  std::vector<std::vector<double>> outputs(kHosts, std::vector<double>(expected.size()));
  std::vector<int> codes(kHosts, -1);
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      codes[h] = call_entry_point(kEntryPoints[h % kEntryPointCount], mesh, mesh.node_phi.data(),
                                  0.0, 0.0, outputs[h].data());
    });
  }
  for (std::thread& host : hosts) host.join();
  const std::vector<double>* first_fast = nullptr;
  for (int h = 0; h < kHosts; ++h) {
    const EntryPoint& entry = kEntryPoints[h % kEntryPointCount];
    SCOPED_TRACE(testing::Message() << "host " << h << ", " << entry.name);
    EXPECT_EQ(codes[h], THARNWICK_SUCCESS);
    if (entry.is_reference) {
      EXPECT_TRUE(same_bits(outputs[h], expected));
    } else {
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(outputs[h][i], expected[i], 1e-12) << "node " << i;
      }
    }
    // The fast function's results are the same bits on every thread count.
    if (!entry.is_reference) {
      if (first_fast) EXPECT_TRUE(same_bits(outputs[h], *first_fast));
      first_fast = &outputs[h];
    }
  }
  EXPECT_TRUE(same_bits(mesh.node_coords, original.node_coords));
  EXPECT_TRUE(same_bits(mesh.node_phi, original.node_phi));
}

}  // namespace
}  // namespace tharnwick
