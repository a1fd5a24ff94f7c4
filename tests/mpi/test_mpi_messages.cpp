// The line a refused or failed distributed call writes into each rank's
// message buffer: the deciding rank's own line prefixed with that rank, the
// same on every rank, or a line of all ranks' where no one rank decided.
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

// Provokes faults in distributed calls and compares the code and message that each rank gets back.
// A RankCall holds valid arguments for this rank's slab; a row of kRows spoils them on chosen
// ranks through apply and states the expected code and line, and run makes the collective call.
// The first test walks through the table, the later ones cover short or absent buffers, success
// and an unusable communicator. Every rank must go through the same rows in the same order, since
// each call needs all of them.
constexpr int kCells = 12;

// One rank's slab of a triangle mesh of [-1, 1]^2 cut by a circle, and its
// arguments, open to a fault.
struct RankCall {
  MeshPart part;
  // Kept beside the mesh, like the scalars below, so that a row can change what is passed without
  // resizing the arrays.
  int node_count = 0;
  double iso_value = 0.0;
  double max_distance = 0.0;
  int thread_count = 2;
  std::vector<double> out;

  RankCall() {
    LevelsetMeshData whole = make_structured_mesh(MeshShape::triangles, kCells, -1.0, 1.0);
    // A circle of radius 0.5. Over the square phi runs from -0.25 at the centre to 1.75 at the
    // corners, so the iso values 0.01 and -0.125 used below still cut the mesh, while 9 is reached
    // nowhere.
    assign_level_set(whole, [](double x, double y, double) { return x * x + y * y - 0.25; });
    part = mesh_part(whole, PartitionScheme::slabs, world_rank(), world_size(), -1.0, 1.0,
                     2.0 / kCells);
    node_count = node_count_of(part.mesh);
    out.assign(part.mesh.node_phi.size(), 0.0);
  }

  // The buffer and communicator come from the caller because tests vary them by rank; everything
  // else is read from the members at the time of the call, after any fault was applied.
  int run(char* message, std::size_t message_size, MPI_Comm comm = MPI_COMM_WORLD) {
    tharnwick_options options;
    // Must come before the assignments, as it sets the whole struct to its defaults.
    tharnwick_options_init(&options);
    options.thread_count = thread_count;
    options.message = message;
    options.message_size = message_size;
    const LevelsetMeshData& m = part.mesh;
    return tharnwick_reinitialize_signed_distance_mpi(
        comm, m.dimension, node_count, m.node_coords.data(), element_count_of(m),
        m.element_types.data(), m.element_offsets.data(), m.element_connectivity.data(),
        m.node_phi.data(), iso_value, max_distance, out.data(), &options);
  }
};

int last_rank() { return world_size() - 1; }
bool on_last_rank() { return world_rank() == last_rank(); }
std::string on_rank(int rank, const std::string& line) {
  return "rank " + std::to_string(rank) + ": " + line;
}

// One fault and its outcome. Both functions run on every rank, so apply itself decides which ranks
// it touches, and message must give the same line everywhere.
struct Row {
  const char* fault;
  std::function<void(RankCall&)> apply;
  int code;
  // The line every rank receives, given the call as this rank sees it.
  std::function<std::string(const RankCall&)> message;
  // A fault between ranks, which one rank alone cannot have.
  bool success_on_one_rank = false;
};

// The refusal of scalar arguments that differ between ranks.
std::string differing(int rank, const char* quantity, const char* value, const char* rank_0) {
  // The values come as text, just as the line prints them: differing(1, "iso value", "0",
  // "-0.125") begins "rank 1 passes iso value 0, rank 0 passes -0.125".
  return "rank " + std::to_string(rank) + " passes " + quantity + " " + value + ", rank 0 passes " +
         rank_0 + ": every rank must pass the same dimension, iso value, max distance and field "
         "count";
}

// The table is built before main, so the rank and the number of ranks are asked only inside the
// lambdas, which run during the test. On a single rank the last rank is rank 0, and rows that
// spoil both put the two faults into one call.
const Row kRows[] = {
    {"phi not finite at node 3 of the last rank",
     [](RankCall& c) {
       // The index counts within this rank's own part, and the message names it the same way, not
       // by the node's place in the whole mesh.
       if (on_last_rank()) c.part.mesh.node_phi[3] = std::numeric_limits<double>::quiet_NaN();
     },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) { return on_rank(last_rank(), "node 3: phi is not finite (nan)"); }},
    {"type code 9 in element 2 of the last rank",
     [](RankCall& c) {
       if (on_last_rank()) c.part.mesh.element_types[2] = 9;
     },
     THARNWICK_UNUSABLE_ELEMENT_TYPE,
     [](const RankCall&) {
       return on_rank(last_rank(), "element 2: type code 9 is not an element type (1 to 6)");
     }},
    {"the same fault on every rank: the lowest rank speaks",
     [](RankCall& c) { c.part.mesh.node_phi[0] = std::numeric_limits<double>::infinity(); },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) { return on_rank(0, "node 0: phi is not finite (inf)"); }},
    {"a negative thread count on the last rank",
     [](RankCall& c) {
       if (on_last_rank()) c.thread_count = -1;
     },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) {
       return on_rank(last_rank(),
                      "thread count is -1; it must be 0 (one per hardware thread) or more");
     }},
    {"a node index out of range on the last rank, a type code 9 on rank 0",
     [](RankCall& c) {
       if (world_rank() == 0) c.part.mesh.element_types[0] = 9;
       // Triangles have three nodes each, so entry 4 is the second node of element 1, the element
       // the expected line names.
       if (on_last_rank()) c.part.mesh.element_connectivity[4] = c.node_count + 1;
     },
     // Several ranks: the smaller code, the last rank's. One rank: its own
     // first failure, the type code of element 0.
     THARNWICK_INVALID_INPUT, nullptr},
    {"another iso value on the last rank",
     [](RankCall& c) {
       if (on_last_rank()) c.iso_value = 0.01;
     },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) { return differing(last_rank(), "iso value", "0.01", "0"); }, true},
    {"another iso value on rank 0: rank 1 is the first to differ",
     [](RankCall& c) {
       // All other ranks keep 0 and so differ from rank 0; the lowest of them, rank 1, is
       // reported. A single rank has nothing to compare and succeeds.
       if (world_rank() == 0) c.iso_value = -0.125;
     },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) { return differing(1, "iso value", "0", "-0.125"); }, true},
    {"another max distance on the last rank",
     [](RankCall& c) {
       if (on_last_rank()) c.max_distance = 0.5;
     },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) { return differing(last_rank(), "max distance", "0.5", "0"); }, true},
    // A rank's own checks come first: its line, not the ranks' comparison.
    {"a NaN iso value on the last rank",
     [](RankCall& c) {
       if (on_last_rank()) c.iso_value = std::numeric_limits<double>::quiet_NaN();
     },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) { return on_rank(last_rank(), "iso value is not finite (nan)"); }},
    {"an infinite max distance on the last rank, another iso value on rank 0",
     [](RankCall& c) {
       // A valid value by itself, wrong only in comparison with the other ranks. The infinite
       // distance fails the last rank's own check and therefore decides.
       if (world_rank() == 0) c.iso_value = 0.01;
       if (on_last_rank()) c.max_distance = std::numeric_limits<double>::infinity();
     },
     THARNWICK_INVALID_INPUT,
     [](const RankCall&) { return on_rank(last_rank(), "max distance is not finite (inf)"); }},
    {"an iso value beyond every rank's phi",
     [](RankCall& c) { c.iso_value = 9.0; }, THARNWICK_EMPTY_LEVEL_SET,
     [](const RankCall&) { return std::string("the level set reaches the iso value on no rank"); }},
};

TEST(DistributedMessages, EveryRankReceivesTheDecidingLine) {
  int failures = 0;
  for (const Row& row : kRows) {
    // Made anew for each row, so that no fault carries over into the next.
    RankCall call;
    row.apply(call);
    int code = row.code;
    std::string expected;
    // A row without a message function has an outcome that depends on the number of ranks: with
    // one rank both faults meet in the same call, and element 0 fails before element 1.
    if (row.message) {
      expected = row.message(call);
    } else if (world_size() > 1) {
      expected = on_rank(last_rank(), "element 1: node index " + std::to_string(call.node_count + 1) +
                                          " is out of range (" + std::to_string(call.node_count) +
                                          " nodes)");
    } else {
      code = THARNWICK_UNUSABLE_ELEMENT_TYPE;
      expected = on_rank(0, "element 0: type code 9 is not an element type (1 to 6)");
    }
    if (row.success_on_one_rank && world_size() == 1) code = THARNWICK_SUCCESS;
    char message[256];
    // As a string this is 255 times x, a text no expected line equals, so a refusal that writes
    // nothing is noticed.
    std::memset(message, 'x', sizeof message);
    message[sizeof message - 1] = '\0';
    const std::string untouched = message;
    const int result = call.run(message, sizeof message);
    // After a success the buffer itself is not compared here; SuccessLeavesEveryBufferUntouched
    // looks at its bytes.
    const std::string got = result == THARNWICK_SUCCESS ? untouched : std::string(message);
    if (code == THARNWICK_SUCCESS) expected = untouched;
    EXPECT_EQ(result, code) << row.fault;
    EXPECT_EQ(got, expected) << row.fault;
    // Counted beside the EXPECTs, which do not end the loop, so each rank finishes all rows before
    // the common verdict.
    failures += result != code || got != expected;
  }
  EXPECT_TRUE(on_every_rank(failures == 0));
}

// Each rank's buffer is its own: cut to its own size, or none at all.
TEST(DistributedMessages, EachRankCutsTheLineToItsOwnBuffer) {
  RankCall call;
  if (on_last_rank()) call.part.mesh.node_phi[1] = std::numeric_limits<double>::quiet_NaN();
  const std::string full = on_rank(last_rank(), "node 1: phi is not finite (nan)");
  // Ranks 0, 1 and 2 take 256, 8 and 0 bytes, then the pattern repeats. With 0 the call gets a
  // null pointer and must still return the code.
  const std::size_t size = world_rank() % 3 == 0 ? 256 : world_rank() % 3 == 1 ? 8 : 0;
  // Eight bytes longer than the largest size, so that a write past the end is visible even there.
  std::vector<char> buffer(264, '#');
  const int result = call.run(size == 0 ? nullptr : buffer.data(), size);
  EXPECT_EQ(result, THARNWICK_INVALID_INPUT);
  if (size == 0) {
    EXPECT_EQ(buffer[0], '#');
  } else {
    // The terminator takes one byte of the size: of 8 bytes, 7 hold text, for example "rank 1:"
    // when rank 1 is the last. With 256 the whole line fits and substr returns all of it.
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, size - 1));
    for (std::size_t k = size; k < buffer.size(); ++k) EXPECT_EQ(buffer[k], '#') << k;
  }
}

TEST(DistributedMessages, SuccessLeavesEveryBufferUntouched) {
  RankCall call;
  char message[32];
  // No terminator here, so the bytes are compared one by one and not as a string.
  std::memset(message, 'x', sizeof message);
  EXPECT_EQ(call.run(message, sizeof message), THARNWICK_SUCCESS);
  for (char c : message) EXPECT_EQ(c, 'x');
}

// Answered on each rank alone: no rank to name.
TEST(DistributedMessages, AnUnusableCommunicatorIsExplainedOnItsRank) {
  RankCall call;
  char message[256] = "";
  // With a null communicator the ranks cannot exchange anything, so the line carries no rank
  // prefix.
  EXPECT_EQ(call.run(message, sizeof message, MPI_COMM_NULL), THARNWICK_INVALID_INPUT);
  EXPECT_EQ(std::string(message),
            "the communicator is not usable: null, an intercommunicator, or MPI not "
            "initialized or already finalized");
}

}  // namespace
}  // namespace tharnwick
