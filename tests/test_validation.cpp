// The argument checks of the entry point: each row is a valid call with one
// or two faults, and the code that the first failing check must give.
#include "entry_point_calls.h"
#include "reinit/input_checks.h"
#include "stage_calls.h"
#include "structured_mesh.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A finite fill value for output buffers. The tests compare it with exact equality to see whether
// a slot was written, which a NaN fill could not do because NaN is unequal to itself.
constexpr double kSentinel = 12345.0;
// Marks a row whose two sets of checks agree. The rows expect codes 0, 1 or 2, so -1 cannot be
// mistaken for a real expectation.
constexpr int kSameCode = -1;

using Call = OwnedArguments;

// The checks as the reference function runs them, and as the fast one does.
int validate(const Call& call, double* out) {
  return check_call(reinit_call_of(call.arguments(out), 1), ElementTypeSet::five_codes);
}
int validate_in_parallel(const Call& call, double* out) {
  return check_call(reinit_call_of(call.arguments(out), 4), ElementTypeSet::with_pyramid);
}

// The unit square as two triangles, cut by the line x = 0.5.
Call unit_square() {
  Call call;
  call.dimension = 2;
  call.node_count = 4;
  call.element_count = 2;
  // Three values per node even in 2-D, so node n starts at 3 * n. The rows below rely on this:
  // coords[5] is the z of node 1, and coords[9] is the x of node 3, the last node.
  call.coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  call.types = {1, 1};
  // One entry more than there are elements: element e owns the connectivity entries from
  // offsets[e] up to, but not including, offsets[e + 1]. Here both triangles have 6 - 3 = 3 - 0 =
  // 3 nodes.
  call.offsets = {0, 3, 6};
  call.connectivity = {0, 1, 2, 0, 2, 3};
  // Each value is the node's x minus 0.5, so the sign changes along the edges that cross x = 0.5.
  call.phi = {-0.5, 0.5, 0.5, -0.5};
  return call;
}

// The unit cube's eight corners as one hexahedron followed by one tetrahedron
// and one wedge on the same corners, cut by the plane x = 0.5.
Call unit_cube() {
  Call call;
  call.dimension = 3;
  call.node_count = 8;
  call.coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  call.element_count = 3;
  call.types = {5, 3, 4};
  // The gaps 8, 4 and 6 are the node counts of types 5, 3 and 4. A row that changes a type or an
  // offset alone therefore breaks this agreement, unless the new type has the same node count.
  call.offsets = {0, 8, 12, 18};
  call.connectivity = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 3, 4, 0, 1, 2, 4, 5, 6};
  call.phi = {-0.5, 0.5, 0.5, -0.5, -0.5, 0.5, 0.5, -0.5};
  return call;
}

// Takes the call by value, so a change stays in the returned copy and each row starts from an
// intact mesh. Calls can be nested: several rows alter the result of cube_with_pyramid, which is
// itself built with this function.
Call with(Call call, const std::function<void(Call&)>& change) {
  change(call);
  return call;
}

// The unit cube as one hexahedron and one pyramid on its bottom face with
// the apex at corner 4, cut by the plane x = 0.5.
Call cube_with_pyramid() {
  // Nodes and phi stay those of unit_cube. The count, types, offsets and connectivity must be
  // replaced together: 2 elements need 3 offsets, and the last offset, 13, is the 8 + 5 indices
  // listed.
  return with(unit_cube(), [](Call& c) {
    c.element_count = 2;
    c.types = {THARNWICK_HEXAHEDRON, THARNWICK_PYRAMID};
    c.offsets = {0, 8, 13};
    c.connectivity = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4};
  });
}

// The code of the reference checks, and of the fast ones where they differ:
// the fast entry points also take the pyramid (code 6).
struct ValidationRow {
  std::string fault;
  std::function<Call()> make;
  int expected;
  int expected_fast = kSameCode;
};


// The double faults pin the order of the checks. Faults of the whole call, a wrong first offset
// and non-finite node data give 1 before any element type is looked at. Elements then count in
// index order, and within one element the type (2) comes before the offsets (1). So
// connectivity[1] = 4 with types[1] = 7 gives 1 from element 0, while types[0] = 7 with
// connectivity[4] = 4 gives 2.
const std::vector<ValidationRow>& validation_rows() {
  static const std::vector<ValidationRow> rows = {
      {"valid 2-D mesh", [] { return unit_square(); }, 0},
      {"valid 3-D mesh of hexahedron, tetrahedron and wedge", [] { return unit_cube(); }, 0},
      {"dimension 1", [] { return with(unit_square(), [](Call& c) { c.dimension = 1; }); }, 1},
      {"dimension 4 with a bad element type: 1, never 2",
       [] { return with(unit_square(), [](Call& c) { c.dimension = 4; c.types[0] = 9; }); }, 1},
      {"node count 0", [] { return with(unit_square(), [](Call& c) { c.node_count = 0; }); }, 1},
      {"node count negative", [] { return with(unit_square(), [](Call& c) { c.node_count = -3; }); }, 1},
      {"element count 0", [] { return with(unit_square(), [](Call& c) { c.element_count = 0; }); }, 1},
      {"coordinates null", [] { return with(unit_square(), [](Call& c) { c.null_array = NullArray::coords; }); }, 1},
      {"types null", [] { return with(unit_square(), [](Call& c) { c.null_array = NullArray::types; }); }, 1},
      {"offsets null", [] { return with(unit_square(), [](Call& c) { c.null_array = NullArray::offsets; }); }, 1},
      {"connectivity null", [] { return with(unit_square(), [](Call& c) { c.null_array = NullArray::connectivity; }); }, 1},
      {"phi null", [] { return with(unit_square(), [](Call& c) { c.null_array = NullArray::phi; }); }, 1},
      {"output null", [] { return with(unit_square(), [](Call& c) { c.null_array = NullArray::out; }); }, 1},
      {"iso value NaN", [] { return with(unit_square(), [](Call& c) { c.iso_value = kNaN; }); }, 1},
      {"iso value infinite", [] { return with(unit_square(), [](Call& c) { c.iso_value = -kInf; }); }, 1},
      {"iso value subnormal passes",
       [] { return with(unit_square(), [](Call& c) { c.iso_value = std::numeric_limits<double>::denorm_min(); }); }, 0},
      {"max distance infinite", [] { return with(unit_square(), [](Call& c) { c.max_distance = kInf; }); }, 1},
      {"max distance NaN", [] { return with(unit_square(), [](Call& c) { c.max_distance = kNaN; }); }, 1},
      {"max distance negative passes", [] { return with(unit_square(), [](Call& c) { c.max_distance = -2.0; }); }, 0},
      {"first offset 1 with every type bad: 1",
       [] { return with(unit_square(), [](Call& c) { c.offsets = {1, 4, 7}; c.types = {0, 6}; }); }, 1},
      {"NaN z in 2-D", [] { return with(unit_square(), [](Call& c) { c.coords[5] = kNaN; }); }, 1},
      {"z other than 0 in 2-D passes", [] { return with(unit_square(), [](Call& c) { c.coords[5] = 7.0; }); }, 0},
      {"infinite x of the last node", [] { return with(unit_square(), [](Call& c) { c.coords[9] = kInf; }); }, 1},
      {"NaN phi with a bad element type: 1",
       [] { return with(unit_square(), [](Call& c) { c.phi[3] = kNaN; c.types[0] = 0; }); }, 1},
      {"type code 0 in 2-D", [] { return with(unit_square(), [](Call& c) { c.types[1] = 0; }); }, 2},
      {"type code 6 in 2-D", [] { return with(unit_square(), [](Call& c) { c.types[0] = 6; }); }, 2},
      {"type code 6 in 3-D on a wedge's 6 nodes", [] { return with(unit_cube(), [](Call& c) { c.types[2] = 6; }); },
       2, 1},
      {"pyramid of 5 nodes in 3-D", [] { return cube_with_pyramid(); }, 2, 0},
      {"pyramid given 4 nodes",
       [] { return with(cube_with_pyramid(), [](Call& c) { c.offsets[2] = 12; c.connectivity.pop_back(); }); },
       2, 1},
      {"pyramid given 6 nodes",
       [] { return with(cube_with_pyramid(), [](Call& c) { c.offsets[2] = 14; c.connectivity.push_back(5); }); },
       2, 1},
      {"pyramid with a node index equal to node count",
       [] { return with(cube_with_pyramid(), [](Call& c) { c.connectivity.back() = 8; }); }, 2, 1},
      {"pyramid of 5 nodes in 2-D",
       [] {
         return with(unit_square(), [](Call& c) {
           // Five indices, all below the node count of 4, and offsets that fit a pyramid: nothing
           // but the dimension is wrong, so the fast checks must refuse it too.
           c.element_count = 1; c.types = {6}; c.offsets = {0, 5}; c.connectivity = {0, 1, 2, 3, 0};
         });
       }, 2},
      {"pyramid in 2-D given 4 nodes: the dimension decides before the offsets",
       [] {
         return with(unit_square(), [](Call& c) {
           // Two faults in one element: a pyramid in 2-D (2) and 4 nodes where it needs 5 (1). The
           // expected 2 shows that the type is judged first.
           c.element_count = 1; c.types = {6}; c.offsets = {0, 4}; c.connectivity = {0, 1, 2, 3};
         });
       }, 2},
      {"bad index in the hexahedron before the pyramid",
       [] { return with(cube_with_pyramid(), [](Call& c) { c.connectivity[3] = -1; }); }, 1},
      {"type 7 after the pyramid",
       [] {
         return with(cube_with_pyramid(), [](Call& c) {
           // The new element has offsets 13 to 17 and four valid indices, so its type is its one
           // fault. Both sets of checks give 2, but for different elements: the reference stops at
           // the pyramid, element 1, while the fast checks accept that and stop at element 2.
           c.element_count = 3; c.types.push_back(7); c.offsets.push_back(17);
           c.connectivity.insert(c.connectivity.end(), {0, 1, 2, 4});
         });
       }, 2},
      {"tetrahedron in 2-D with right offsets",
       [] {
         return with(unit_square(), [](Call& c) {
           // The tetrahedron's four nodes and offsets agree and its indices are in range, which
           // leaves the mismatch with the dimension as the sole reason for code 2.
           c.element_count = 1; c.types = {3}; c.offsets = {0, 4}; c.connectivity = {0, 1, 2, 3};
         });
       }, 2},
      {"quadrilateral in 3-D",
       [] { return with(unit_cube(), [](Call& c) { c.types[1] = 2; }); }, 2},
      {"triangle in 3-D",
       [] { return with(unit_cube(), [](Call& c) { c.types[0] = 1; }); }, 2},
      {"bad type with bad offsets in the same element: 2",
       [] { return with(unit_square(), [](Call& c) { c.types[0] = 7; c.offsets = {0, 5, 6}; }); }, 2},
      {"index equal to node count in element 0, type 7 in element 1: 1",
       [] { return with(unit_square(), [](Call& c) { c.connectivity[1] = 4; c.types[1] = 7; }); }, 1},
      {"type 7 in element 0, index equal to node count in element 1: 2",
       [] { return with(unit_square(), [](Call& c) { c.types[0] = 7; c.connectivity[4] = 4; }); }, 2},
      {"negative node index", [] { return with(unit_square(), [](Call& c) { c.connectivity[5] = -1; }); }, 1},
      {"triangle whose offsets lie 4 apart",
       [] { return with(unit_square(), [](Call& c) { c.offsets = {0, 4, 7}; c.connectivity.push_back(0); }); }, 1},
      {"decreasing offsets", [] { return with(unit_square(), [](Call& c) { c.offsets = {0, 3, 2}; }); }, 1},
      {"hexahedron given 6 nodes", [] { return with(unit_cube(), [](Call& c) { c.offsets[1] = 6; }); }, 1},
  };
  return rows;
}

// Runs each row through the two sets of checks directly and then through the entry points, so a
// wrong code can be traced either to the checks or to the way an entry point calls them.
TEST(Validation, FirstFailingCheckDecides) {
  for (const ValidationRow& row : validation_rows()) {
    SCOPED_TRACE(row.fault);
    const Call call = row.make();
    // Some rows have a node count of 0 or -3. A negative count cast to size_t would ask for a huge
    // vector, and an empty vector may have null data, which would add a second fault. At least one
    // slot avoids both.
    std::vector<double> out(static_cast<std::size_t>(std::max(call.node_count, 1)), kSentinel);
    // For the row with codes 2 and 0, the valid pyramid, the reference must give 2 and the fast
    // checks 0. Rows without a fourth value use the same code for both.
    const int fast = row.expected_fast == kSameCode ? row.expected : row.expected_fast;
    EXPECT_EQ(validate(call, out.data()), row.expected);
    EXPECT_EQ(validate_in_parallel(call, out.data()), fast);
    // The entry points answer the same, and a refused call writes nothing.
    for (const EntryPoint& entry : kEntryPoints) {
      SCOPED_TRACE(entry.name);
      const int expected = entry.accepts_pyramids ? fast : row.expected;
      // A fresh buffer for each entry point, so that distances written by one cannot be taken for
      // writes of the next.
      std::vector<double> entry_out(out.size(), kSentinel);
      EXPECT_EQ(call_entry_point(entry, call.arguments(entry_out.data())), expected);
      // An accepted call fills the buffer with distances, so the sentinel is compared only after a
      // refusal.
      if (expected != 0) {
        for (double value : entry_out) EXPECT_EQ(value, kSentinel);
      }
    }
#if !THARNWICK_WITH_VTK
    // Without VTK the reference function checks all the same, and answers
    // a call that passes with code 5, writing nothing.
    std::vector<double> reference_out(out.size(), kSentinel);
    EXPECT_EQ(call_entry_point(kReference, call.arguments(reference_out.data())),
              row.expected != 0 ? row.expected : THARNWICK_STAGE_FAILURE);
    for (double value : reference_out) EXPECT_EQ(value, kSentinel);
#endif
  }
}

// The parallel checks split the passes into runs; faults placed in
// different runs must give the serial answer, and an offset that is garbage
// must never be used to read indices.
TEST(Validation, ParallelChecksGiveTheSerialAnswer) {
  // 40 cells an axis give 41 * 41 * 41 = 68921 nodes, so the nodes 60000 and 65000 altered below
  // exist and lie late in the pass over nodes.
  const LevelsetMeshData base = make_structured_mesh(MeshShape::tetrahedra, 40, -1.0, 1.0);
  const int elements = element_count_of(base);
  // Also guards the rows: they write at element 300000 and at connectivity entry 4 * 300000, which
  // would be out of bounds in a smaller mesh.
  ASSERT_GT(elements, 300000);  // several runs of elements
  struct Row {
    std::string fault;
    std::function<void(LevelsetMeshData&)> change;
    int expected;
  };
  const std::vector<Row> rows = {
      {"valid", [](LevelsetMeshData&) {}, 0},
      {"NaN in a late node", [](LevelsetMeshData& m) { m.node_phi[60000] = kNaN; }, 1},
      {"NaN node before a bad type", [](LevelsetMeshData& m) {
         // The z of node 65000 and the type of element 10. The node fault decides although its
         // index is far larger, because the node data is judged before the elements.
         m.node_coords[3 * 65000 + 2] = kInf; m.element_types[10] = 9; }, 1},
      {"bad index early, bad type late", [](LevelsetMeshData& m) {
         // Entry 4 * 100 + 1 is the second node of tetrahedron 100. Its code must win over the
         // type fault of element 300000, whichever run of elements finishes first.
         m.element_connectivity[4 * 100 + 1] = -5; m.element_types[300000] = 0; }, 1},
      {"bad type early, bad index late", [](LevelsetMeshData& m) {
         // The reverse of the row before. 1 << 30 is 1073741824, far above the node count but
         // still within an int.
         m.element_types[100] = 0; m.element_connectivity[4 * 300000] = 1 << 30; }, 2},
      {"tetrahedron given as a triangle late", [](LevelsetMeshData& m) {
         // The offsets stay 4 apart, which would also be wrong for a triangle (1), but a triangle
         // in a 3-D mesh is refused for its type first (2).
         m.element_types[250000] = THARNWICK_TRIANGLE; }, 2},
      {"garbage offset late, bad type after it", [](LevelsetMeshData& m) {
         // Offset 200000 ends element 199999 and starts element 200000. Element 199999 starts at
         // 799996, so it would span 2146683651 entries and fails with 1 long before element 300000
         // is reached.
         m.element_offsets[200000] = 2147483647; m.element_types[300000] = 0; }, 1},
      {"garbage negative offset late", [](LevelsetMeshData& m) {
         // This ends element 200000, which starts at 800000. The difference, -2148283647, is below
         // the smallest 32-bit int, so it cannot be formed in plain int arithmetic.
         m.element_offsets[200001] = -2147483647; }, 1},
      {"bad index in the last element", [](LevelsetMeshData& m) {
         // The node count is the first index out of range, here in the very last connectivity
         // entry, so the last run must be checked to its end.
         m.element_connectivity.back() = node_count_of(m); }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    LevelsetMeshData mesh = base;
    // Must come before the row's change: it sets phi at the nodes and would overwrite the NaN that
    // one row puts there.
    assign_level_set(mesh, [](double x, double y, double z) { return x + y + z; });
    row.change(mesh);
    std::vector<double> out(mesh.node_phi.size());
    const int serial =
        check_call(reinit_call_of(mesh, 0.0, 0.0, out.data(), 1), ElementTypeSet::five_codes);
    EXPECT_EQ(serial, row.expected);
    for (int threads : {1, 3, 16}) {
      // The other element set may be used here because the mesh has no pyramids and the bad codes
      // 0 and 9 are in neither set, so the answers must agree.
      EXPECT_EQ(check_call(reinit_call_of(mesh, 0.0, 0.0, out.data(), threads),
                           ElementTypeSet::with_pyramid),
                serial)
          << threads << " threads";
    }
  }
}

// The same, for pyramids: faults in different runs of a mesh of pyramids
// give the same code on every thread count, and the reference checks refuse
// the mesh for its type code alone.
TEST(Validation, PyramidFaultsInDifferentRuns) {
  const LevelsetMeshData base = make_structured_mesh(MeshShape::pyramids, 28, -1.0, 1.0);
  const int elements = element_count_of(base);
  // At least 131073 elements, so the largest element altered below, 130000, exists.
  ASSERT_GT(elements, 2 * 65536);  // several runs of elements
  struct Row {
    std::string fault;
    std::function<void(LevelsetMeshData&)> change;
    int expected;
  };
  const std::vector<Row> rows = {
      {"valid", [](LevelsetMeshData&) {}, 0},
      {"late pyramid named a tetrahedron (4 nodes)", [](LevelsetMeshData& m) {
         // A tetrahedron does fit a 3-D mesh, so the type passes, and the offsets, still 5 apart
         // instead of 4, give 1. The quadrilateral in the next row fails on its type and gives 2.
         m.element_types[130000] = THARNWICK_TETRAHEDRON; }, 1},
      {"late pyramid named a quadrilateral", [](LevelsetMeshData& m) {
         m.element_types[130000] = THARNWICK_QUADRILATERAL; }, 2},
      {"bad index early, type 7 late", [](LevelsetMeshData& m) {
         // Entry 5 * 200 + 4 is the fifth node, the apex, of pyramid 200. An index fault in the
         // node that other shapes of 4 nodes lack must be found too.
         m.element_connectivity[5 * 200 + 4] = node_count_of(m); m.element_types[120000] = 7; }, 1},
      {"type 7 early, bad index late", [](LevelsetMeshData& m) {
         m.element_types[200] = 7; m.element_connectivity[5 * 120000] = -1; }, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    LevelsetMeshData mesh = base;
    assign_level_set(mesh, [](double x, double y, double z) { return x - y + z; });
    row.change(mesh);
    std::vector<double> out(mesh.node_phi.size());
    for (int threads : {1, 3, 16}) {
      // Only the set with the pyramid is used: the other would refuse element 0 and hide the
      // faults placed later.
      EXPECT_EQ(check_call(reinit_call_of(mesh, 0.0, 0.0, out.data(), threads),
                           ElementTypeSet::with_pyramid),
                row.expected)
          << threads << " threads";
    }
  }
  // A fresh copy without faults, so the refusal below can come from nothing but the pyramid's type
  // code. It needs no VTK, since the checks run before the distance is computed.
  LevelsetMeshData mesh = base;
  assign_level_set(mesh, [](double x, double y, double z) { return x - y + z; });
  std::vector<double> out(mesh.node_phi.size(), kSentinel);
  EXPECT_EQ(call_entry_point(kReference, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
            THARNWICK_UNUSABLE_ELEMENT_TYPE);
  for (double value : out) ASSERT_EQ(value, kSentinel);
}

TEST(Validation, UnusedNodeIsAcceptedAndGetsADistance) {
  Call call = unit_square();
  call.node_count = 5;
  // Node 4 at (3, 0.5) belongs to no element. The interface is the segment from (0.5, 0) to (0.5,
  // 1), whose nearest point is (0.5, 0.5), so the distance is 3 - 0.5 = 2.5, positive like the
  // node's phi. A y outside 0 to 1 would make an end of the segment nearest and change the number.
  call.coords.insert(call.coords.end(), {3.0, 0.5, 0.0});
  call.phi.push_back(2.5);
  for (const EntryPoint& entry : kEntryPoints) {
    SCOPED_TRACE(entry.name);
    std::vector<double> out(5, kSentinel);
    ASSERT_EQ(call_entry_point(entry, call.arguments(out.data())), 0);
    EXPECT_NEAR(out[4], 2.5, 1e-12);
  }
}

}  // namespace
}  // namespace tharnwick
