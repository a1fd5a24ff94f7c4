// The distributed call's closest points, nearest elements (with their owner
// ranks) and extended fields: those of the single-process call on the whole
// mesh, on every partition.
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

// Runs the distributed call and compares it, node by node, with one single-process call on the
// whole mesh. Each rank builds the same whole mesh and level set, computes the expected outputs
// itself, then passes only its own part to the collective call and maps its nodes back through the
// part's global numbers. Values must agree within a tolerance, while elements are checked by
// geometry, because their numbers are local to the owner rank. A second test makes one rank
// disagree on the field count and expects the same code on every rank.
constexpr double kLower = -1.0, kUpper = 1.0;
// Absolute, scaled by the domain's width: 1e-12 * 2 = 2e-12.
constexpr double kTolerance = 1e-12 * (kUpper - kLower);
constexpr int kFields = 2;  // x, then 2 phi + 5

// Negative inside the sphere of radius 0.35 about (-0.55, 0.1, -0.05), which spans x from -0.9 to
// -0.2, so the interface lies wholly in the lower half of the domain. The values are twice a
// difference of squares, not distances, so phi itself cannot pass for the result.
double off_centre_sphere(double x, double y, double z) {
  return 2.0 * ((x + 0.55) * (x + 0.55) + (y - 0.1) * (y - 0.1) + (z + 0.05) * (z + 0.05) -
                0.35 * 0.35);
}

// Everything a call gives, for n nodes and the fields of these tests.
struct Outputs : AllInterfaceOutputs {
  explicit Outputs(std::size_t n) : AllInterfaceOutputs(n, kFields) {}
};

// Fields are stored one after the other, not interleaved: field f at node i is entry f * n + i.
// With n = 100, node 3 has its x at 3 and its second field at 103.
std::vector<double> fields_of(const LevelsetMeshData& mesh) {
  const std::size_t n = mesh.node_phi.size();
  std::vector<double> fields(kFields * n);
  for (std::size_t i = 0; i < n; ++i) {
    fields[i] = mesh.node_coords[3 * i];
    // Equals 5 wherever phi is 0, that is, on the interface.
    fields[n + i] = 2.0 * mesh.node_phi[i] + 5.0;
  }
  return fields;
}

// Element e of mesh holds point within its bounding box (grown by the
// tolerance), and the iso value crosses it.
bool element_holds(const LevelsetMeshData& mesh, int e, const double* point) {
  if (e < 0 || e >= element_count_of(mesh)) return false;
  double low = 1e300, high = -1e300;
  bool below = false, above = false;
  for (int d = 0; d < 3; ++d) {
    // Reset for each axis, or the extent of one axis would widen the next one's.
    low = 1e300, high = -1e300;
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      const double x = mesh.node_coords[3 * static_cast<std::size_t>(mesh.element_connectivity[k]) + d];
      low = std::min(low, x);
      high = std::max(high, x);
    }
    if (point[d] < low - kTolerance || point[d] > high + kTolerance) return false;
  }
  for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
    const double phi = mesh.node_phi[mesh.element_connectivity[k]];
    // A node exactly at 0 counts as above, so an element that only touches the interface from
    // above is not crossed, while one that touches it from below is.
    below = below || phi < 0.0;
    above = above || phi >= 0.0;
  }
  return below && above;
}

bool same_or_both_nan(double a, double b, double tolerance) {
  // A NaN in b alone fails too, since the comparison with a NaN difference is false. Two equal
  // infinities also fail, their difference being NaN.
  return std::isnan(a) ? std::isnan(b) : std::abs(a - b) <= tolerance;
}

TEST(DistributedInterfaceOutputs, AreTheSingleProcessCallsOnEveryPartition) {
  const struct {
    MeshShape shape;
    int cells;
  } shapes[] = {{MeshShape::triangles, 20}, {MeshShape::tetrahedra, 8},
                {MeshShape::hexahedra, 8},  {MeshShape::hybrid, 8}};
  const PartitionScheme schemes[] = {PartitionScheme::slabs, PartitionScheme::scattered,
                                     PartitionScheme::last_rank_empty,
                                     PartitionScheme::overlapping};
  int failures = 0;
  std::string first_failure;
  // Counts instead of asserting, so that a rank with a mismatch still goes on to the remaining
  // collective calls; only the first message is kept.
  auto fail = [&](const std::string& what) {
    if (failures++ == 0) first_failure = what;
  };
  for (const auto& c : shapes) {
    LevelsetMeshData whole = make_structured_mesh(c.shape, c.cells, kLower, kUpper);
    assign_level_set(whole, off_centre_sphere);
    const std::vector<double> whole_fields = fields_of(whole);
    for (double max_distance : {0.0, 0.15}) {
      Outputs expected(whole.node_phi.size());
      tharnwick_options whole_options = expected.options(whole_fields, 2);
      if (kFastOneThread.call(arguments_of(whole, whole.node_phi.data(), 0.0, max_distance,
                                           expected.distance.data()),
                              &whole_options) != THARNWICK_SUCCESS) {
        fail("the single-process call failed");
        continue;
      }
      for (PartitionScheme scheme : schemes) {
        std::ostringstream where;
        where << "shape " << static_cast<int>(c.shape) << ", " << partition_scheme_name(scheme)
              << ", max_distance " << max_distance << ", rank " << world_rank() << " of "
              << world_size();
        // Every rank's part, for the owners' element numbers.
        const std::vector<MeshPart> parts = every_rank_part(
            whole, scheme, world_size(), kLower, kUpper, (kUpper - kLower) / c.cells);
        // Parts are indexed by rank, and this rank passes only its own; the others serve to look
        // up elements that other ranks own.
        const MeshPart& part = parts[static_cast<std::size_t>(world_rank())];
        const std::size_t n = part.mesh.node_phi.size();
        const std::vector<double> fields = part_fields(part, whole_fields, whole.node_phi.size());
        Outputs got(n);
        const tharnwick_options options = got.options(fields, 2);
        const int code = call_distributed(
            arguments_of(part.mesh, part.mesh.node_phi.data(), 0.0, max_distance,
                         got.distance.data()),
            &options);
        if (code != THARNWICK_SUCCESS) {
          fail(where.str() + ": code " + std::to_string(code));
          continue;
        }
        const std::size_t whole_n = whole.node_phi.size();
        for (std::size_t i = 0; i < n; ++i) {
          // Local node i is node g of the whole mesh, where the expected values are read.
          const std::size_t g = static_cast<std::size_t>(part.global_nodes[i]);
          const std::string node = where.str() + ", node " + std::to_string(i) + ": ";
          bool ok = same_or_both_nan(got.distance[i], expected.distance[g], kTolerance);
          for (int d = 0; d < 3; ++d) {
            ok = ok && same_or_both_nan(got.closest[3 * i + d], expected.closest[3 * g + d],
                                        kTolerance);
          }
          for (int f = 0; f < kFields; ++f) {
            // The stride between fields is the node count of each call's own mesh: n for the part,
            // whole_n for the whole mesh.
            ok = ok && same_or_both_nan(got.extended[f * n + i], expected.extended[f * whole_n + g],
                                        kTolerance);
          }
          if (!ok) {
            fail(node + "differs from the single-process call");
            continue;
          }
          if (expected.elements[g] < 0) {
            // Beyond the clamp in both calls.
            if (got.elements[i] != -1 || got.ranks[i] != -1) fail(node + "element or rank not -1");
            continue;
          }
          // The owner rank's own element number, which holds the point.
          const int owner = got.ranks[i];
          // Checked before the rank is used as an index into parts.
          if (owner < 0 || owner >= world_size()) {
            fail(node + "owner rank " + std::to_string(owner));
            continue;
          }
          const MeshPart& owning = parts[static_cast<std::size_t>(owner)];
          const int local = got.elements[i];
          // The local number is range-checked first, then turned into the whole mesh's number.
          // Equality with the expected element is not asked for, since a closest point on a shared
          // face or edge lies in more than one element.
          if (local < 0 || local >= element_count_of(owning.mesh) ||
              !element_holds(whole, owning.global_elements[static_cast<std::size_t>(local)],
                             &got.closest[3 * i])) {
            fail(node + "element " + std::to_string(local) + " of rank " + std::to_string(owner) +
                 " does not hold the closest point");
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << first_failure;
  // Reached after the last distributed call; it makes the test fail on every rank when any one
  // rank counted a failure.
  EXPECT_TRUE(on_every_rank(failures == 0));
}

TEST(DistributedInterfaceOutputs, RanksMustAgreeOnTheFieldCount) {
  LevelsetMeshData whole = make_structured_mesh(MeshShape::triangles, 12, kLower, kUpper);
  assign_level_set(whole, off_centre_sphere);
  const MeshPart part = mesh_part(whole, PartitionScheme::slabs, world_rank(), world_size(),
                                  kLower, kUpper, (kUpper - kLower) / 12);
  const std::vector<double> fields = fields_of(part.mesh);
  Outputs got(part.mesh.node_phi.size());
  tharnwick_options options = got.options(fields, 1);
  char message[160] = "";
  options.message = message;
  options.message_size = sizeof message;
  // The last rank differs from rank 0 as soon as there are two ranks. The arrays still hold two
  // fields, so passing 1 stays within them.
  if (world_rank() == world_size() - 1) options.field_count = 1;  // one field fewer
  const int code = call_distributed(
      arguments_of(part.mesh, part.mesh.node_phi.data(), 0.0, 0.0, got.distance.data()),
      &options);
  // On a single rank the last rank is rank 0 itself, which has nobody to disagree with, so its one
  // field is accepted.
  const int expected = world_size() > 1 ? THARNWICK_INVALID_INPUT : THARNWICK_SUCCESS;
  EXPECT_EQ(code, expected);
  // Every rank must receive the same text, not only the one that differs: on 4 ranks it begins
  // "rank 3 passes field count 1, rank 0 passes 2".
  if (world_size() > 1) {
    const std::string expected_line =
        "rank " + std::to_string(world_size() - 1) +
        " passes field count 1, rank 0 passes 2: every rank must pass the same dimension, iso "
        "value, max distance and field count";
    EXPECT_EQ(std::string(message), expected_line);
  }
  EXPECT_TRUE(on_every_rank(code == expected));
}

}  // namespace
}  // namespace tharnwick
