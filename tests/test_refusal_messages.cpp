// The line a refused or failed fast call writes into the options' message
// buffer: one row a fault, with its result code (the same as without a
// buffer) and its exact text; how the text is cut to the buffer; and the
// sentence of every result code.
#include "entry_point_calls.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A call's arguments, and a thread count of its own (0: the row's).
struct Call {
  OwnedArguments owned;
  int thread_count = 0;

  // Through a row of the call table that takes options.
  int run(const EntryPoint& entry, char* message, std::size_t message_size, double* out) const {
    tharnwick_options options = options_of(entry);
    if (thread_count != 0) options.thread_count = thread_count;
    options.message = message;
    options.message_size = message_size;
    return entry.call(owned.arguments(out), &options);
  }
  int run(char* message, std::size_t message_size, double* out) const {
    return run(kFastOneThread, message, message_size, out);
  }
};

Call call_of(const LevelsetMeshData& mesh) { return Call{owned_arguments_of(mesh), 0}; }

// 16 nodes and 18 triangles on [-1, 1]^2, cut by the line x = 0.1.
Call triangles() {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::triangles, 3, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double, double) { return x - 0.1; });
  return call_of(mesh);
}

// 8 nodes and 6 tetrahedra on [-1, 1]^3: element e owns offsets 4e to 4e + 4.
Call tetrahedra() {
  LevelsetMeshData mesh = make_structured_mesh(MeshShape::tetrahedra, 1, -1.0, 1.0);
  assign_level_set(mesh, [](double x, double y, double z) { return x + 0.5 * y + 0.25 * z; });
  return call_of(mesh);
}

struct Row {
  const char* fault;
  std::function<Call()> make;
  int code;
  std::string message;
};

std::vector<Row> faulty_calls() {
  return {
      {"dimension", [] { Call c = triangles(); c.owned.dimension = 4; return c; }, 1,
       "dimension is 4; it must be 2 or 3"},
      {"no nodes", [] { Call c = triangles(); c.owned.node_count = 0; return c; }, 1,
       "node count is 0; it must be at least 1"},
      {"negative element count", [] { Call c = triangles(); c.owned.element_count = -3; return c; }, 1,
       "element count is -3; it must be at least 1"},
      {"null phi", [] { Call c = triangles(); c.owned.null_array = NullArray::phi; return c; }, 1,
       "node_phi is null"},
      {"iso value NaN", [] { Call c = triangles(); c.owned.iso_value = kNaN; return c; }, 1,
       "iso value is not finite (nan)"},
      {"max distance infinite", [] { Call c = triangles(); c.owned.max_distance = kInf; return c; }, 1,
       "max distance is not finite (inf)"},
      {"offsets start at 1", [] { Call c = triangles(); c.owned.offsets[0] = 1; return c; }, 1,
       "element offsets start at 1; they must start at 0"},
      {"phi NaN at node 7", [] { Call c = triangles(); c.owned.phi[7] = kNaN; return c; }, 1,
       "node 7: phi is not finite (nan)"},
      {"y infinite at node 2, phi NaN later",
       [] { Call c = triangles(); c.owned.coords[3 * 2 + 1] = -kInf; c.owned.phi[9] = kNaN; return c; }, 1,
       "node 2: coordinate y is not finite (-inf)"},
      {"unknown type code", [] { Call c = triangles(); c.owned.types[1] = 9; return c; }, 2,
       "element 1: type code 9 is not an element type (1 to 6)"},
      {"tetrahedron in a 2-D mesh", [] { Call c = triangles(); c.owned.types[5] = 3; return c; }, 2,
       "element 5: a tetrahedron (type 3) does not fit a 2-D mesh"},
      {"element 3 holds 3 nodes", [] { Call c = tetrahedra(); c.owned.offsets[4] = 15; return c; }, 1,
       "element 3: offsets 12 to 15 hold 3 nodes; a tetrahedron has 4"},
      {"offsets decrease", [] { Call c = tetrahedra(); c.owned.offsets[4] = 10; return c; }, 1,
       "element 3: offsets 12 to 10 decrease"},
      {"node index out of range",
       [] { Call c = tetrahedra(); c.owned.connectivity[4 * 4 + 2] = 5001; return c; }, 1,
       "element 4: node index 5001 is out of range (8 nodes)"},
      {"shape fault after an index fault",
       [] {
         Call c = tetrahedra();
         c.owned.connectivity[4 * 2] = -1;
         c.owned.types[4] = 7;
         return c;
       },
       1, "element 2: node index -1 is out of range (8 nodes)"},
      {"iso value above every phi value",
       [] {
         Call c = triangles();
         for (double& v : c.owned.phi) v = std::fmod(std::fabs(v), 2.5);
         c.owned.phi[11] = 2.5;
         c.owned.iso_value = 9.0;
         return c;
       },
       3, "iso value 9 is above every phi value (largest 2.5)"},
      {"iso value at every phi value's floor",
       [] {
         Call c = triangles();
         c.owned.phi.assign(c.owned.phi.size(), -0.75);
         c.owned.iso_value = -0.75;
         return c;
       },
       3, "iso value -0.75 is at or below every phi value (smallest -0.75)"},
      {"negative thread count", [] { Call c = triangles(); c.thread_count = -1; return c; }, 1,
       "thread count is -1; it must be 0 (one per hardware thread) or more"},
      {"values below the iso value only at a node of no element",
       [] {
         // One tetrahedron with every corner at the iso value, beside a
         // node that no element uses: phi spans the iso value, yet no
         // element has corners on both sides, so there is no contour.
         Call c;
         c.owned.dimension = 3;
         c.owned.node_count = 5;
         c.owned.coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2};
         c.owned.element_count = 1;
         c.owned.types = {THARNWICK_TETRAHEDRON};
         c.owned.offsets = {0, 4};
         c.owned.connectivity = {0, 1, 2, 3};
         c.owned.phi = {0.0, 0.0, 0.0, 0.0, -1.0};
         return c;
       },
       3, "the contour at iso value 0 has no pieces (phi spans -1 to 0)"},
  };
}

TEST(RefusalMessages, EachFaultGivesItsCodeAndItsLine) {
  for (const EntryPoint& entry : kFastEntryPoints) {
    for (const Row& row : faulty_calls()) {
      SCOPED_TRACE(testing::Message() << entry.name << ": " << row.fault);
      const Call call = row.make();
      std::vector<double> out(std::max(call.owned.phi.size(), std::size_t{1}), 0.0);
      char message[256];
      std::memset(message, 'x', sizeof message);
      EXPECT_EQ(call.run(entry, message, sizeof message, out.data()), row.code);
      EXPECT_EQ(std::string(message), row.message);
      // The buffer changes nothing else: the same code without it.
      EXPECT_EQ(call.run(entry, nullptr, 0, out.data()), row.code);
    }
  }
}

// The line is cut to message_size - 1 bytes and terminated; not a byte
// beyond message_size is written.
TEST(RefusalMessages, TheLineIsCutToTheBuffer) {
  Call call = triangles();
  call.owned.phi[7] = kNaN;
  const std::string full = "node 7: phi is not finite (nan)";
  std::vector<double> out(call.owned.phi.size());
  for (std::size_t size : {std::size_t{1}, std::size_t{8}, full.size(), full.size() + 1,
                           std::size_t{4096}}) {
    SCOPED_TRACE(size);
    std::vector<char> buffer(size + 16, '#');
    ASSERT_EQ(call.run(buffer.data(), size, out.data()), THARNWICK_INVALID_INPUT);
    const std::size_t kept = std::min(size - 1, full.size());
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, kept));
    for (std::size_t k = size; k < buffer.size(); ++k) ASSERT_EQ(buffer[k], '#') << k;
  }
}

TEST(RefusalMessages, NoBufferMeansNoLine) {
  Call call = triangles();
  call.owned.iso_value = kNaN;
  std::vector<double> out(call.owned.phi.size());
  // A null buffer with a size, and a buffer with size 0.
  EXPECT_EQ(call.run(nullptr, 64, out.data()), THARNWICK_INVALID_INPUT);
  char untouched[16] = "keep";
  EXPECT_EQ(call.run(untouched, 0, out.data()), THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(untouched, "keep");

  // A record compiled before the buffer existed: the fields beyond its size
  // are not read, whatever they hold.
  tharnwick_options old_record;
  tharnwick_options_init(&old_record);
  old_record.struct_size = offsetof(tharnwick_options, message);
  old_record.message = untouched;
  old_record.message_size = sizeof untouched;
  EXPECT_EQ(tharnwick_reinitialize_signed_distance_ex(
                call.owned.dimension, call.owned.node_count, call.owned.coords.data(), call.owned.element_count,
                call.owned.types.data(), call.owned.offsets.data(), call.owned.connectivity.data(),
                call.owned.phi.data(), call.owned.iso_value, 0.0, out.data(), &old_record),
            THARNWICK_INVALID_INPUT);
  EXPECT_STREQ(untouched, "keep");
}

TEST(RefusalMessages, SuccessLeavesTheBufferUntouched) {
  for (const Call& call : {triangles(), tetrahedra()}) {
    std::vector<double> out(call.owned.phi.size());
    char message[64];
    std::memset(message, 'x', sizeof message);
    ASSERT_EQ(call.run(message, sizeof message, out.data()), THARNWICK_SUCCESS);
    for (char c : message) ASSERT_EQ(c, 'x');
  }
}

TEST(ResultStrings, EveryCodeHasItsOwnSentenceAndOthersAreUnknown) {
  std::set<std::string> sentences;
  for (int code = THARNWICK_SUCCESS; code <= THARNWICK_CANCELLED; ++code) {
    SCOPED_TRACE(code);
    const char* sentence = tharnwick_result_string(code);
    ASSERT_NE(sentence, nullptr);
    EXPECT_GT(std::strlen(sentence), 10u);
    EXPECT_EQ(std::strchr(sentence, '\n'), nullptr);
    EXPECT_STRNE(sentence, "unknown result code");
    sentences.insert(sentence);
  }
  EXPECT_EQ(sentences.size(), 7u);
  EXPECT_STREQ(tharnwick_result_string(THARNWICK_CANCELLED),
               "the progress callback cancelled the call");
  for (int code : {-1, 7, 1000, std::numeric_limits<int>::min()}) {
    EXPECT_STREQ(tharnwick_result_string(code), "unknown result code") << code;
  }
}

TEST(Version, IsTheHeadersVersion) {
  const std::string expected = std::to_string(THARNWICK_VERSION_MAJOR) + "." +
                               std::to_string(THARNWICK_VERSION_MINOR) + "." +
                               std::to_string(THARNWICK_VERSION_PATCH);
  EXPECT_EQ(std::string(tharnwick_version()), expected);
}

}  // namespace
}  // namespace tharnwick
