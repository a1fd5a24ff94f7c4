// The distributed entry point: on every partition the distances of the
// single-process call on the whole mesh, and one result code on every rank
// whichever rank's arguments are at fault.
#include "entry_point_calls_mpi.h"
#include "mesh_partition.h"
#include "mpi_test_main.h"
#include "reinit/element_types.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kLower = -1.0, kUpper = 1.0;
constexpr double kClamp = 0.15;
constexpr double kSentinel = 42.0;

// Zero on a sphere (a circle in 2-D) towards low x, and not a distance: the
// slabs at high x hold no interface, and none within the clamp either.
double off_centre_sphere(double x, double y, double z) {
  return 2.0 * ((x + 0.55) * (x + 0.55) + (y - 0.1) * (y - 0.1) + (z + 0.05) * (z + 0.05) -
                0.35 * 0.35);
}

LevelsetMeshData whole_mesh(MeshShape shape, int cells) {
  LevelsetMeshData mesh = make_structured_mesh(shape, cells, kLower, kUpper);
  assign_level_set(mesh, off_centre_sphere);
  return mesh;
}

MeshPart part_of_this_rank(const LevelsetMeshData& whole, PartitionScheme scheme, int cells) {
  return mesh_part(whole, scheme, world_rank(), world_size(), kLower, kUpper,
                   (kUpper - kLower) / cells);
}

// The single-process call on the whole mesh, with the default options.
int reinitialize_whole(const LevelsetMeshData& mesh, double max_distance, double* out) {
  return call_entry_point(kFastHardwareThreads, mesh, mesh.node_phi.data(), 0.0, max_distance, out);
}

// One rank's arguments, each open to a fault.
struct Arguments {
  LevelsetMeshData mesh;
  int dimension = 0, node_count = 0, element_count = 0;
  double iso_value = 0.0, max_distance = 0.0;
  bool null_output = false;
  tharnwick_options options{};
  std::vector<double> out;

  explicit Arguments(const LevelsetMeshData& part)
      : mesh(part),
        dimension(part.dimension),
        node_count(node_count_of(part)),
        element_count(element_count_of(part)),
        out(part.node_phi.size(), kSentinel) {
    tharnwick_options_init(&options);
    options.thread_count = 2;
  }
};

int reinitialize_part(Arguments& a, double* out, MPI_Comm comm = MPI_COMM_WORLD) {
  EntryPointArguments arguments =
      arguments_of(a.mesh, a.mesh.node_phi.data(), a.iso_value, a.max_distance, out);
  arguments.dimension = a.dimension;
  arguments.node_count = a.node_count;
  arguments.element_count = a.element_count;
  return call_distributed_on(comm, arguments, &a.options);
}

int reinitialize_part(Arguments& a, MPI_Comm comm = MPI_COMM_WORLD) {
  return reinitialize_part(a, a.null_output ? nullptr : a.out.data(), comm);
}

bool holds_interface(const LevelsetMeshData& part) {
  for (std::size_t e = 0; e + 1 < part.element_offsets.size(); ++e) {
    const int begin = part.element_offsets[e];
    if (element_crosses(&part.element_connectivity[begin], part.element_offsets[e + 1] - begin,
                        part.node_phi.data(), 0.0)) {
      return true;
    }
  }
  return false;
}

// How many of a part's results differ from the whole mesh's, by more than
// the tolerance or in sign, with the first such node described.
int count_differences(const MeshPart& part, const double* out,
                      const std::vector<double>& expected, double tolerance,
                      std::string* first) {
  int differences = 0;
  for (std::size_t i = 0; i < part.global_nodes.size(); ++i) {
    const double want = expected[part.global_nodes[i]];
    if (std::abs(out[i] - want) <= tolerance && std::signbit(out[i]) == std::signbit(want)) {
      continue;
    }
    if (differences++ == 0) {
      std::ostringstream message;
      message.precision(17);
      message << "rank " << world_rank() << " node " << i << " (whole mesh "
              << part.global_nodes[i] << "): " << out[i] << " instead of " << want;
      *first = message.str();
    }
  }
  return differences;
}

struct ShapeCase {
  MeshShape shape;
  int cells;
};

const ShapeCase kShapes[] = {
    {MeshShape::triangles, 24}, {MeshShape::quadrilaterals, 20}, {MeshShape::tetrahedra, 8},
    {MeshShape::wedges, 8},     {MeshShape::hexahedra, 10},      {MeshShape::mixed, 9},
    // Pyramids beside hexahedra and tetrahedra, and pyramids alone.
    {MeshShape::hybrid, 8},     {MeshShape::pyramids, 6},
};

const PartitionScheme kSchemes[] = {PartitionScheme::slabs, PartitionScheme::scattered,
                                    PartitionScheme::last_rank_empty,
                                    PartitionScheme::overlapping};

TEST(DistributedCall, EqualsTheSingleProcessCallOnTheWholeMesh) {
  const double tolerance = 1e-12 * (kUpper - kLower);
  for (const ShapeCase& c : kShapes) {
    const LevelsetMeshData whole = whole_mesh(c.shape, c.cells);
    for (double max_distance : {0.0, kClamp}) {
      // The same call on every rank, so it fails on all of them or on none.
      std::vector<double> expected(whole.node_phi.size());
      ASSERT_EQ(reinitialize_whole(whole, max_distance, expected.data()), THARNWICK_SUCCESS);
      for (PartitionScheme scheme : kSchemes) {
        SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << ", "
                                        << partition_scheme_name(scheme) << ", max_distance "
                                        << max_distance << ", " << world_size() << " ranks");
        const MeshPart part = part_of_this_rank(whole, scheme, c.cells);
        if (scheme == PartitionScheme::slabs && world_size() > 1 &&
            world_rank() == world_size() - 1) {
          EXPECT_FALSE(holds_interface(part.mesh)) << "the last slab is to have no interface";
        }
        for (const EntryPoint& entry : kDistributedEntryPoints) {
          SCOPED_TRACE(entry.name);
          Arguments arguments(part.mesh);
          arguments.options = options_of(entry);
          arguments.max_distance = max_distance;
          // The scattered parts are written in place: the output may be the level set.
          const bool in_place = scheme == PartitionScheme::scattered;
          double* out = in_place ? arguments.mesh.node_phi.data() : arguments.out.data();
          EXPECT_EQ(reinitialize_part(arguments, out), THARNWICK_SUCCESS);
          std::string first;
          EXPECT_EQ(count_differences(part, out, expected, tolerance, &first), 0) << first;
        }
      }
    }
  }
}

// Every entry point on the whole mesh, given on every rank (a part that
// overlaps all the others, for the distributed one): the reference
// function's distances to rounding, and for pyramids, which it does not
// take, the fast function's.
TEST(DistributedCall, EveryEntryPointGivesTheWholeMeshItsDistances) {
  const double tolerance = 1e-12 * (kUpper - kLower);
  for (const ShapeCase& c : {ShapeCase{MeshShape::triangles, 12}, ShapeCase{MeshShape::mixed, 5},
                             ShapeCase{MeshShape::hybrid, 4}}) {
    const LevelsetMeshData whole = whole_mesh(c.shape, c.cells);
    MeshPart everything;
    everything.mesh = whole;
    for (int n = 0; n < node_count_of(whole); ++n) everything.global_nodes.push_back(n);
    for (double max_distance : {0.0, kClamp}) {
      std::vector<double> expected(whole.node_phi.size());
      const EntryPoint& measure = c.shape == MeshShape::hybrid ? kFastOneThread : kBaseline;
      EXPECT_EQ(call_entry_point(measure, whole, whole.node_phi.data(), 0.0, max_distance,
                                 expected.data()),
                THARNWICK_SUCCESS);
      for (const EntryPoint& entry : kEveryEntryPoint) {
        SCOPED_TRACE(testing::Message()
                     << "shape " << static_cast<int>(c.shape) << ", " << entry.name
                     << ", max_distance " << max_distance << ", " << world_size() << " ranks");
        std::vector<double> out(whole.node_phi.size(), kSentinel);
        const int code =
            call_entry_point(entry, whole, whole.node_phi.data(), 0.0, max_distance, out.data());
        if (c.shape == MeshShape::hybrid && !entry.accepts_pyramids) {
          EXPECT_EQ(code, THARNWICK_UNUSABLE_ELEMENT_TYPE);
          EXPECT_EQ(out, std::vector<double>(whole.node_phi.size(), kSentinel));
          continue;
        }
        EXPECT_EQ(code, THARNWICK_SUCCESS);
        std::string first;
        EXPECT_EQ(count_differences(everything, out.data(), expected, tolerance, &first), 0)
            << first;
      }
    }
  }
}

// Coordinates far beyond unit size, and most of all along x, so that the
// slabs at the ends and those in the middle would each choose another unit
// on their own: every rank computes in the whole mesh's, and the results are
// the single-process call's.
TEST(DistributedCall, AMeshOfExtremeMagnitudeIsComputedInOneUnit) {
  const int cells = 8;
  LevelsetMeshData whole = whole_mesh(MeshShape::tetrahedra, cells);
  const double stretch[3] = {0x1p70, 0x1p60, 0x1p60};
  for (std::size_t k = 0; k < whole.node_coords.size(); ++k) whole.node_coords[k] *= stretch[k % 3];
  for (double max_distance : {0.0, 0.3 * stretch[0]}) {
    SCOPED_TRACE(testing::Message() << "max_distance " << max_distance);
    std::vector<double> expected(whole.node_phi.size());
    EXPECT_EQ(reinitialize_whole(whole, max_distance, expected.data()), THARNWICK_SUCCESS);
    const MeshPart part = mesh_part(whole, PartitionScheme::slabs, world_rank(), world_size(),
                                    kLower * stretch[0], kUpper * stretch[0],
                                    (kUpper - kLower) * stretch[0] / cells);
    Arguments arguments(part.mesh);
    arguments.max_distance = max_distance;
    EXPECT_EQ(reinitialize_part(arguments), THARNWICK_SUCCESS);
    std::string first;
    EXPECT_EQ(count_differences(part, arguments.out.data(), expected,
                                1e-12 * (kUpper - kLower) * stretch[0], &first),
              0)
        << first;
  }
}

// A fault on some ranks: the code that every rank returns then, with several
// ranks and when the faulty one is the only one (where a difference between
// ranks is no fault).
struct Fault {
  const char* name;
  std::function<void(Arguments&, int rank, int ranks)> apply;
  int code;
  int code_on_one_rank;
};

bool is_last(int rank, int ranks) { return rank == ranks - 1; }

const Fault kFaults[] = {
    {"node index out of range on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.mesh.element_connectivity.back() = a.node_count;
     },
     THARNWICK_INVALID_INPUT, THARNWICK_INVALID_INPUT},
    {"element type 9 on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.mesh.element_types.back() = 9;
     },
     THARNWICK_UNUSABLE_ELEMENT_TYPE, THARNWICK_UNUSABLE_ELEMENT_TYPE},
    {"phi not finite on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.mesh.node_phi[0] = std::numeric_limits<double>::quiet_NaN();
     },
     THARNWICK_INVALID_INPUT, THARNWICK_INVALID_INPUT},
    {"null output on the last rank",
     [](Arguments& a, int rank, int ranks) { a.null_output = is_last(rank, ranks); },
     THARNWICK_INVALID_INPUT, THARNWICK_INVALID_INPUT},
    {"negative thread count on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.options.thread_count = -1;
     },
     THARNWICK_INVALID_INPUT, THARNWICK_INVALID_INPUT},
    {"nodes but no elements on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.element_count = 0;
     },
     THARNWICK_INVALID_INPUT, THARNWICK_INVALID_INPUT},
    {"another iso value on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.iso_value = 0.01;
     },
     THARNWICK_INVALID_INPUT, THARNWICK_SUCCESS},
    {"another clamp on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.max_distance = 0.2;
     },
     THARNWICK_INVALID_INPUT, THARNWICK_SUCCESS},
    // Each rank's own checks come first: triangles do not fit a 3-D mesh.
    {"another dimension on the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.dimension = 3;
     },
     THARNWICK_UNUSABLE_ELEMENT_TYPE, THARNWICK_UNUSABLE_ELEMENT_TYPE},
    {"type 6 (pyramid) in the 2-D mesh of the last rank",
     [](Arguments& a, int rank, int ranks) {
       if (is_last(rank, ranks)) a.mesh.element_types.back() = THARNWICK_PYRAMID;
     },
     THARNWICK_UNUSABLE_ELEMENT_TYPE, THARNWICK_UNUSABLE_ELEMENT_TYPE},
    {"element type 9 on the first rank, a bad index on the last: the smaller code",
     [](Arguments& a, int rank, int ranks) {
       if (rank == 0) a.mesh.element_types.front() = 9;
       if (is_last(rank, ranks)) a.mesh.element_connectivity.back() = -1;
     },
     THARNWICK_INVALID_INPUT, THARNWICK_UNUSABLE_ELEMENT_TYPE},
    {"every part empty",
     [](Arguments& a, int, int) { a.node_count = a.element_count = 0; },
     THARNWICK_INVALID_INPUT, THARNWICK_INVALID_INPUT},
    {"the level set reaches the iso value on no rank",
     [](Arguments& a, int, int) { a.iso_value = 100.0; },
     THARNWICK_EMPTY_LEVEL_SET, THARNWICK_EMPTY_LEVEL_SET},
};

TEST(DistributedCall, EveryRankReturnsTheSmallestCodeOfAnyRank) {
  const int cells = 12;
  const LevelsetMeshData whole = whole_mesh(MeshShape::triangles, cells);
  const MeshPart part = part_of_this_rank(whole, PartitionScheme::slabs, cells);
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(testing::Message() << fault.name << ", " << world_size() << " ranks");
    Arguments arguments(part.mesh);
    fault.apply(arguments, world_rank(), world_size());
    const int expected = world_size() > 1 ? fault.code : fault.code_on_one_rank;
    EXPECT_EQ(reinitialize_part(arguments), expected);
    if (expected != THARNWICK_SUCCESS) {
      int written = 0;
      for (double value : arguments.out) written += value != kSentinel;
      EXPECT_EQ(written, 0) << "entries written on rank " << world_rank();
    }
  }
}

// Pyramids in 3-D: accepted with 5 nodes, and a pyramid given another node
// count on one rank is invalid input on every rank.
TEST(DistributedCall, PyramidsNeedFiveNodes) {
  const int cells = 4;
  const LevelsetMeshData whole = whole_mesh(MeshShape::hybrid, cells);
  const MeshPart part = part_of_this_rank(whole, PartitionScheme::scattered, cells);
  for (bool four_nodes_on_last : {false, true}) {
    SCOPED_TRACE(testing::Message() << (four_nodes_on_last ? "a tetrahedron named a pyramid"
                                                           : "as generated")
                                    << ", " << world_size() << " ranks");
    Arguments arguments(part.mesh);
    bool changed = false;
    if (four_nodes_on_last && is_last(world_rank(), world_size())) {
      for (std::size_t e = 0; e < arguments.mesh.element_types.size() && !changed; ++e) {
        if (arguments.mesh.element_types[e] != THARNWICK_TETRAHEDRON) continue;
        arguments.mesh.element_types[e] = THARNWICK_PYRAMID;
        changed = true;
      }
    }
    if (four_nodes_on_last) EXPECT_TRUE(on_every_rank(changed || !is_last(world_rank(), world_size())));
    const int expected = four_nodes_on_last ? THARNWICK_INVALID_INPUT : THARNWICK_SUCCESS;
    EXPECT_EQ(reinitialize_part(arguments), expected);
    if (expected != THARNWICK_SUCCESS) {
      int written = 0;
      for (double value : arguments.out) written += value != kSentinel;
      EXPECT_EQ(written, 0) << "entries written on rank " << world_rank();
    }
  }
}

// A level set below the iso value at one node only, by so little that every
// contour piece around it collapses onto that node: the iso-set is a point,
// held by the ranks around that node alone. Every entry point measures the
// distance to it, and every rank gets the single-process results.
TEST(DistributedCall, InterfaceCollapsedToAPointIsMeasuredEverywhere) {
  const int cells = 6;
  LevelsetMeshData whole = make_structured_mesh(MeshShape::tetrahedra, cells, kLower, kUpper);
  assign_level_set(whole, [](double, double, double) { return 1.0; });
  const int middle = cells / 2;
  const int centre = ((middle * (cells + 1)) + middle) * (cells + 1) + middle;
  whole.node_phi[centre] = -1e-300;
  const double* c = &whole.node_coords[3 * static_cast<std::size_t>(centre)];
  for (const EntryPoint& entry : kEveryEntryPoint) {
    SCOPED_TRACE(entry.name);
    std::vector<double> single(whole.node_phi.size(), kSentinel);
    ASSERT_EQ(call_entry_point(entry, whole, whole.node_phi.data(), 0.0, 0.0, single.data()),
              THARNWICK_SUCCESS);
    for (int i = 0; i < node_count_of(whole); ++i) {
      const double* p = &whole.node_coords[3 * static_cast<std::size_t>(i)];
      const double to_centre = std::sqrt((p[0] - c[0]) * (p[0] - c[0]) +
                                         (p[1] - c[1]) * (p[1] - c[1]) +
                                         (p[2] - c[2]) * (p[2] - c[2]));
      ASSERT_NEAR(single[i], i == centre ? -0.0 : to_centre, 1e-12 * (kUpper - kLower))
          << "node " << i;
      ASSERT_EQ(std::signbit(single[i]), i == centre) << "node " << i;
    }
  }

  std::vector<double> expected(whole.node_phi.size());
  ASSERT_EQ(reinitialize_whole(whole, 0.0, expected.data()), THARNWICK_SUCCESS);
  const MeshPart part = part_of_this_rank(whole, PartitionScheme::slabs, cells);
  Arguments arguments(part.mesh);
  ASSERT_EQ(reinitialize_part(arguments), THARNWICK_SUCCESS);
  for (std::size_t i = 0; i < part.global_nodes.size(); ++i) {
    EXPECT_EQ(arguments.out[i], expected[static_cast<std::size_t>(part.global_nodes[i])])
        << "node " << part.global_nodes[i] << " on rank " << world_rank();
  }
}

// The call communicates on the communicator it is given, and refuses those
// it cannot use without communicating.
TEST(DistributedCall, UsesItsCommunicatorOnly) {
  // Two groups, one with a 2-D mesh and one with a 3-D mesh: a call that
  // spanned both would find the dimensions different.
  const int group = world_size() > 1 ? world_rank() % 2 : 0;
  MPI_Comm halves = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, group, world_rank(), &halves);
  int group_rank = 0, group_size = 0;
  MPI_Comm_rank(halves, &group_rank);
  MPI_Comm_size(halves, &group_size);
  const int cells = 10;
  const LevelsetMeshData whole = whole_mesh(group == 0 ? MeshShape::triangles : MeshShape::hexahedra, cells);
  std::vector<double> expected(whole.node_phi.size());
  EXPECT_EQ(reinitialize_whole(whole, 0.0, expected.data()), THARNWICK_SUCCESS);
  const MeshPart part = mesh_part(whole, PartitionScheme::slabs, group_rank, group_size, kLower,
                                  kUpper, (kUpper - kLower) / cells);
  Arguments arguments(part.mesh);
  EXPECT_EQ(reinitialize_part(arguments, halves), THARNWICK_SUCCESS);
  std::string first;
  EXPECT_EQ(count_differences(part, arguments.out.data(), expected, 1e-12 * (kUpper - kLower),
                              &first),
            0)
      << first;

  Arguments unusable(part.mesh);
  EXPECT_EQ(reinitialize_part(unusable, MPI_COMM_NULL), THARNWICK_INVALID_INPUT);
  if (world_size() > 1) {
    // The even ranks' group and the odd ones', joined by their first ranks.
    MPI_Comm between = MPI_COMM_NULL;
    MPI_Intercomm_create(halves, 0, MPI_COMM_WORLD, group == 0 ? 1 : 0, 7, &between);
    EXPECT_EQ(reinitialize_part(unusable, between), THARNWICK_INVALID_INPUT);
    MPI_Comm_free(&between);
  }
  for (double value : unusable.out) EXPECT_EQ(value, kSentinel);
  MPI_Comm_free(&halves);
}

}  // namespace
}  // namespace tharnwick
