// The distributed search, in which each rank holds its own primitives and
// fetches or asks for only what can be nearest to its nodes: on every
// partition, interface and clamp, every rank's distances, closest points,
// extended fields and nearest elements are the single-process call's, bit
// for bit, on 1, 2, 3, 4 and 7 ranks.
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kLower = -1.0, kUpper = 1.0;
constexpr int kFields = 2;

struct Interface {
  const char* name;
  std::function<double(double, double, double)> phi;
};

const Interface kInterfaces[] = {
    // Centred: the nodes near the centre are equidistant from every rank's
    // primitives.
    {"centred sphere", [](double x, double y, double z) { return x * x + y * y + z * z - 0.25; }},
    // A droplet inside one block: most ranks hold none of the interface.
    {"droplet",
     [](double x, double y, double z) {
       return (x + 0.6) * (x + 0.6) + (y + 0.55) * (y + 0.55) + (z + 0.1) * (z + 0.1) - 0.06;
     }},
    // A plane through rows of nodes: exact ties between primitives on both
    // sides of many ranks' borders.
    {"plane through nodes", [](double x, double, double) { return x - 0.25; }},
};

// Everything a call gives, for n nodes and the fields of these tests.
struct Outputs : AllInterfaceOutputs {
  explicit Outputs(std::size_t n) : AllInterfaceOutputs(n, kFields) {}
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SearchByNeed, EveryPartitionGivesTheSingleProcessResultsBitForBit) {
  const struct {
    MeshShape shape;
    int cells;
  } shapes[] = {{MeshShape::triangles, 24}, {MeshShape::tetrahedra, 8},
                {MeshShape::wedges, 7},     {MeshShape::hexahedra, 9}, {MeshShape::hybrid, 8}};
  const PartitionScheme schemes[] = {PartitionScheme::blocks, PartitionScheme::slabs,
                                     PartitionScheme::scattered, PartitionScheme::last_rank_empty,
                                     PartitionScheme::overlapping};
  int failures = 0;
  std::string first_failure;
  for (const auto& c : shapes) {
    for (const Interface& interface : kInterfaces) {
      LevelsetMeshData whole = make_structured_mesh(c.shape, c.cells, kLower, kUpper);
      assign_level_set(whole, interface.phi);
      const std::size_t whole_n = whole.node_phi.size();
      std::vector<double> whole_fields(kFields * whole_n);
      for (std::size_t i = 0; i < whole_n; ++i) {
        whole_fields[i] = whole.node_coords[3 * i + 1];
        whole_fields[whole_n + i] = 3.25;
      }
      // No clamp, a clamp of three cells, and one that reaches every rank.
      for (double max_distance : {0.0, 3.0 * (kUpper - kLower) / c.cells, 10.0}) {
        Outputs expected(whole_n);
        tharnwick_options whole_options = expected.options(whole_fields, 2);
        ASSERT_EQ(kFastOneThread.call(arguments_of(whole, whole.node_phi.data(), 0.0,
                                                   max_distance, expected.distance.data()),
                                      &whole_options),
                  THARNWICK_SUCCESS);
        for (PartitionScheme scheme : schemes) {
          const std::vector<MeshPart> parts = every_rank_part(
              whole, scheme, world_size(), kLower, kUpper, (kUpper - kLower) / c.cells);
          const MeshPart& part = parts[static_cast<std::size_t>(world_rank())];
          const std::size_t n = part.mesh.node_phi.size();
          const std::vector<double> fields = part_fields(part, whole_fields, whole_n);
          for (int threads : {1, 3}) {
            std::ostringstream where;
            where << mesh_shape_name(c.shape) << ", " << interface.name << ", "
                  << partition_scheme_name(scheme) << ", max_distance " << max_distance << ", "
                  << threads << " threads, rank " << world_rank() << " of " << world_size();
            Outputs got(n);
            const tharnwick_options options = got.options(fields, threads);
            const int code = call_distributed(arguments_of(part.mesh, part.mesh.node_phi.data(),
                                                           0.0, max_distance, got.distance.data()),
                                              &options);
            if (code != THARNWICK_SUCCESS) {
              if (failures++ == 0) first_failure = where.str() + ": code " + std::to_string(code);
              continue;
            }
            for (std::size_t i = 0; i < n && failures == 0; ++i) {
              const std::size_t g = static_cast<std::size_t>(part.global_nodes[i]);
              bool same = same_bits(got.distance[i], expected.distance[g]);
              for (int d = 0; d < 3; ++d) {
                same = same && (same_bits(got.closest[3 * i + d], expected.closest[3 * g + d]) ||
                                (std::isnan(got.closest[3 * i + d]) &&
                                 std::isnan(expected.closest[3 * g + d])));
              }
              for (int f = 0; f < kFields; ++f) {
                same = same && same_bits(got.extended[f * n + i], expected.extended[f * whole_n + g]);
              }
              // The owner's own element number is the single-process element.
              const int owner = got.ranks[i];
              if (expected.elements[g] < 0) {
                same = same && got.elements[i] == -1 && owner == -1;
              } else {
                same = same && owner >= 0 && owner < world_size() && got.elements[i] >= 0 &&
                       got.elements[i] < element_count_of(parts[owner].mesh) &&
                       parts[owner].global_elements[got.elements[i]] == expected.elements[g];
              }
              if (!same) {
                std::ostringstream node;
                node.precision(17);
                node << where.str() << ", node " << i << " (whole " << g << "): distance "
                     << got.distance[i] << " against " << expected.distance[g] << ", closest "
                     << got.closest[3 * i] << " " << got.closest[3 * i + 1] << " "
                     << got.closest[3 * i + 2] << " against " << expected.closest[3 * g] << " "
                     << expected.closest[3 * g + 1] << " " << expected.closest[3 * g + 2]
                     << ", element " << got.elements[i] << " of rank " << owner << " against "
                     << expected.elements[g];
                failures++;
                first_failure = node.str();
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_TRUE(on_every_rank(failures == 0));
}

// Far from the origin the summaries, the samples' queries and answers and the
// node groups' reach, which travel in single precision, are rounded by more
// than a cell (1e6: 0.0625 against cells of 0.25); every one of them must
// stay a bound, so that nothing that can be nearest is left out.
TEST(SearchByNeed, FarFromTheOriginTheSinglePrecisionBoundsLeaveNothingOut) {
  constexpr double kOffset = 1e6;
  LevelsetMeshData whole = make_structured_mesh(MeshShape::tetrahedra, 8, kLower, kUpper);
  assign_level_set(whole, [](double x, double y, double z) {
    return (x - 0.1) * (x - 0.1) + y * y + (z + 0.2) * (z + 0.2) - 0.36;
  });
  for (double& c : whole.node_coords) c += kOffset;
  const std::size_t whole_n = whole.node_phi.size();
  int failures = 0;
  std::string first_failure;
  for (double max_distance : {0.0, 0.75}) {
    Outputs expected(whole_n);
    const std::vector<double> no_fields(kFields * whole_n, 1.0);
    tharnwick_options whole_options = expected.options(no_fields, 1);
    ASSERT_EQ(kFastOneThread.call(arguments_of(whole, whole.node_phi.data(), 0.0, max_distance,
                                               expected.distance.data()),
                                  &whole_options),
              THARNWICK_SUCCESS);
    for (PartitionScheme scheme : {PartitionScheme::blocks, PartitionScheme::scattered,
                                   PartitionScheme::last_rank_empty}) {
      const std::vector<MeshPart> parts =
          every_rank_part(whole, scheme, world_size(), kOffset + kLower, kOffset + kUpper,
                          (kUpper - kLower) / 8);
      const MeshPart& part = parts[static_cast<std::size_t>(world_rank())];
      const std::size_t n = part.mesh.node_phi.size();
      const std::vector<double> fields(kFields * n, 1.0);
      // With the answers' outputs and with the distance alone.
      for (bool outputs : {true, false}) {
        Outputs got(n);
        const tharnwick_options options = outputs ? got.options(fields, 1) : options_with_threads(1);
        const int code = call_distributed(
            arguments_of(part.mesh, part.mesh.node_phi.data(), 0.0, max_distance,
                         got.distance.data()),
            &options);
        if (code != THARNWICK_SUCCESS) {
          if (failures++ == 0) first_failure = "code " + std::to_string(code);
          continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t g = static_cast<std::size_t>(part.global_nodes[i]);
          bool same = same_bits(got.distance[i], expected.distance[g]);
          for (int d = 0; outputs && d < 3; ++d) {
            same = same && (same_bits(got.closest[3 * i + d], expected.closest[3 * g + d]) ||
                            (std::isnan(got.closest[3 * i + d]) &&
                             std::isnan(expected.closest[3 * g + d])));
          }
          if (!same && failures++ == 0) {
            std::ostringstream where;
            where.precision(17);
            where << partition_scheme_name(scheme) << ", max_distance " << max_distance
                  << ", rank " << world_rank() << " of " << world_size() << ", node " << i
                  << ": " << got.distance[i] << " against " << expected.distance[g];
            first_failure = where.str();
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << first_failure;
  EXPECT_TRUE(on_every_rank(failures == 0));
}

}  // namespace
}  // namespace tharnwick
