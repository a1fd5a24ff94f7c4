// Host threads calling the library at once: both entry points (the extended
// one with threads of its own) and the reader, each thread on its own mesh,
// give bit for bit the answers of the same calls made one at a time.
#include "mesh_calls.h"
#include "mesh_file_writer.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <atomic>
#include <cmath>
#include <cstring>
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
  int extended_threads;
};

const Job kJobs[] = {
    {MeshShape::triangles, 40, 0.5, 0.0, 2},   {MeshShape::quadrilaterals, 30, 0.3, 0.2, 3},
    {MeshShape::tetrahedra, 8, 0.6, 0.0, 2},   {MeshShape::hexahedra, 9, 0.4, 0.25, 4},
    {MeshShape::wedges, 8, 0.55, 0.0, 3},      {MeshShape::mixed, 9, 0.45, 0.0, 2},
    {MeshShape::triangles, 35, 0.7, 0.3, 1},   {MeshShape::tetrahedra, 7, 0.35, 0.0, 0},
};

// What one job computes: distances from both entry points and the mesh as
// read back from its file.
struct Answers {
  std::vector<double> specified;
  std::vector<double> extended;
  LevelsetMeshData read;
  bool read_ok = false;
  int specified_code = -1;
  int extended_code = -1;
};

Answers run_job(const LevelsetMeshData& mesh, const Job& job, const std::string& path) {
  Answers answers;
  answers.specified.assign(mesh.node_phi.size(), 0.0);
  answers.extended.assign(mesh.node_phi.size(), 0.0);
  answers.specified_code = reinitialize(mesh, mesh.node_phi.data(), 0.0, job.max_distance,
                                        answers.specified.data());
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = job.extended_threads;
  answers.extended_code = tharnwick_reinitialize_signed_distance_ex(
      mesh.dimension, node_count_of(mesh), mesh.node_coords.data(), element_count_of(mesh),
      mesh.element_types.data(), mesh.element_offsets.data(),
      mesh.element_connectivity.data(), mesh.node_phi.data(), 0.0, job.max_distance,
      answers.extended.data(), &options);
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
    ASSERT_EQ(serial.back().specified_code, THARNWICK_SUCCESS);
    ASSERT_EQ(serial.back().extended_code, THARNWICK_SUCCESS);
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
      EXPECT_EQ(got.specified_code, THARNWICK_SUCCESS);
      EXPECT_EQ(got.extended_code, THARNWICK_SUCCESS);
      EXPECT_TRUE(same_bits(got.specified, serial[j].specified));
      EXPECT_TRUE(same_bits(got.extended, serial[j].extended));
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
// their own: the caller's arrays are only ever read.
TEST(Concurrency, SharedInputWithSeparateOutputs) {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 8, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x * x + y * y + z * z - 0.3; });
  const LevelsetMeshData original = mesh;
  std::vector<double> expected(mesh.node_phi.size());
  ASSERT_EQ(reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, expected.data()),
            THARNWICK_SUCCESS);
  constexpr int kHosts = 6;
  std::vector<std::vector<double>> outputs(kHosts, std::vector<double>(expected.size()));
  std::vector<int> codes(kHosts, -1);
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      if (h % 2 == 0) {
        codes[h] = reinitialize(mesh, mesh.node_phi.data(), 0.0, 0.0, outputs[h].data());
      } else {
        tharnwick_options options;
        tharnwick_options_init(&options);
        options.thread_count = 2;
        codes[h] = tharnwick_reinitialize_signed_distance_ex(
            mesh.dimension, node_count_of(mesh), mesh.node_coords.data(),
            element_count_of(mesh), mesh.element_types.data(), mesh.element_offsets.data(),
            mesh.element_connectivity.data(), mesh.node_phi.data(), 0.0, 0.0,
            outputs[h].data(), &options);
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  for (int h = 0; h < kHosts; ++h) {
    EXPECT_EQ(codes[h], THARNWICK_SUCCESS);
    if (h % 2 == 0) {
      EXPECT_TRUE(same_bits(outputs[h], expected)) << "host " << h;
    } else {
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(outputs[h][i], expected[i], 1e-12) << "host " << h << ", node " << i;
      }
    }
  }
  EXPECT_TRUE(same_bits(outputs[3], outputs[1]));
  EXPECT_TRUE(same_bits(outputs[5], outputs[1]));
  EXPECT_TRUE(same_bits(mesh.node_coords, original.node_coords));
  EXPECT_TRUE(same_bits(mesh.node_phi, original.node_phi));
}

}  // namespace
}  // namespace tharnwick
