/*
 * Checks a reader of text mesh files by writing small files to the temporary directory, reading
 * them back, and comparing the return value, the message and the record with what is expected.
 * Tables of good, refused, lying and over-long files drive the loops. Records are filled with an
 * earlier mesh before a read that must fail, so that a partial write would show. For awkward
 * numbers the expected outcome is not written down but taken from a second, stream-based reader
 * given the same file. Memory is judged by the peak of a counting allocator in this process, or by
 * running the read in a forked child under an address-space limit.
 */
#include "counting_allocator.h"
#include "meshio/mesh_reader_internal.h"
#include "reference_mesh_reader.h"
#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space
// for their shadow memory, which no address-space limit leaves room for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define READER_TEST_UNDER_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test has its own #if because a preprocessor without __has_feature cannot parse the
// call, not even behind a defined() check in the same condition.
#define READER_TEST_UNDER_SHADOW_MEMORY 1
#endif
#endif

namespace tharnwick {
namespace {

// The most bytes live at any moment since construction, beyond those live
// at construction.
struct PeakAllocation {
  // A default member initialiser runs before the constructor body, so the live count is taken
  // first and the peak is reset after it. Whatever the test already holds, such as its input mesh,
  // is thereby left out of bytes().
  std::size_t start = live_allocated_bytes();
  PeakAllocation() { reset_peak_allocated_bytes(); }
  // The subtraction is unsigned: it needs a peak that is not below start, or the result wraps to a
  // huge number.
  std::size_t bytes() const { return peak_allocated_bytes() - start; }
};

// A fresh file name per call, in the system's temporary directory.
std::string temp_path(const std::string& stem) {
  // The process id keeps test processes that run at once apart, and the counter keeps calls within
  // one process apart. The counter is a plain int, so calls must come from one thread; the test
  // that starts a writer thread makes its path before starting it.
  static int serial = 0;
  return (std::filesystem::temp_directory_path() /
          ("tharnwick_reader_" + std::to_string(::getpid()) + "_" +
           std::to_string(serial++) + "_" + stem + ".txt"))
      .string();
}

// Writes the bytes as they stand (no line-end translation) and removes the
// file again when it goes out of scope.
class TempFile {
 public:
  explicit TempFile(const std::string& text) : path_(temp_path("mesh")) {
    // The stream is a local, so the end of the constructor flushes and closes it. The file is
    // therefore complete before anyone can ask for its path. Binary mode matters to the rows that
    // carry carriage returns and bytes such as 0xff.
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  // A copy would share the path, and the first of the two to be destroyed would remove the file
  // under the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The arrays are taken by value and moved into the record, so a braced list is built once, while
// an array taken from another record is copied and leaves that record intact.
LevelsetMeshData make_record(int dimension, std::vector<double> coords,
                             std::vector<double> phi, std::vector<int> types,
                             std::vector<int> offsets, std::vector<int> connectivity) {
  LevelsetMeshData mesh;
  mesh.dimension = dimension;
  mesh.node_coords = std::move(coords);
  mesh.node_phi = std::move(phi);
  mesh.element_types = std::move(types);
  mesh.element_offsets = std::move(offsets);
  mesh.element_connectivity = std::move(connectivity);
  return mesh;
}

// Compares with ==, so -0.0 equals 0.0 and a NaN differs from itself; same_doubles below is the
// comparison by bits. The fields are gone through to the end instead of stopping at the first
// difference, so one failure shows everything that went wrong.
testing::AssertionResult same_record(const LevelsetMeshData& actual,
                                     const LevelsetMeshData& expected) {
  // Reals are printed with the stream's default of six significant digits, so two values that
  // differ further down look the same in the failure text although they compare unequal.
  auto show = [](const auto& values) {
    std::ostringstream text;
    for (const auto& value : values) text << ' ' << value;
    return text.str();
  };
  // Starts as a failure because differences are streamed into it as they turn up. If none does, it
  // is dropped and a fresh success is returned.
  testing::AssertionResult result = testing::AssertionFailure();
  bool same = true;
  if (actual.dimension != expected.dimension) {
    result << "dimension " << actual.dimension << " vs " << expected.dimension << "\n";
    same = false;
  }
// A macro, not a function, because it needs the field both as a member and, through #field, as
// text for the message. It writes to the locals result and same.
#define READER_TEST_COMPARE(field)                                          \
  if (actual.field != expected.field) {                                     \
    result << #field ":" << show(actual.field) << "\n  expected:"           \
           << show(expected.field) << "\n";                                 \
    same = false;                                                           \
  }
  READER_TEST_COMPARE(node_coords)
  READER_TEST_COMPARE(node_phi)
  READER_TEST_COMPARE(element_types)
  READER_TEST_COMPARE(element_offsets)
  READER_TEST_COMPARE(element_connectivity)
#undef READER_TEST_COMPARE
  return same ? testing::AssertionSuccess() : result;
}

// Puts a carriage return before each line feed without looking at what precedes it, so the input
// must have plain line feeds; "\r\n" would become "\r\r\n".
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The mesh in the file format, reals with 17 significant digits so that they
// read back to the same doubles.
std::string mesh_file_text(const LevelsetMeshData& mesh) {
  std::string text = "THARNWICK_MESH_ASCII 1\nDIM " + std::to_string(mesh.dimension) +
                     "\nNODES " + std::to_string(node_count_of(mesh)) + "\n";
  // With %.17g a double takes at most 24 characters (sign, 17 digits, point, and an exponent such
  // as e-308). Three of them, two spaces and the terminator make 75 bytes, so nothing is cut off.
  char buffer[128];
  for (int i = 0; i < node_count_of(mesh); ++i) {
    const double* p = &mesh.node_coords[3 * static_cast<std::size_t>(i)];
    std::snprintf(buffer, sizeof buffer, "%.17g %.17g %.17g", p[0], p[1], p[2]);
    text += buffer;
    // Values are written for all nodes or for none, going by whether the array is empty, since the
    // format refuses a mixture. A non-empty array must hold one value per node.
    if (!mesh.node_phi.empty()) {
      std::snprintf(buffer, sizeof buffer, " %.17g", mesh.node_phi[i]);
      text += buffer;
    }
    text += '\n';
  }
  text += "ELEMENTS " + std::to_string(element_count_of(mesh)) + "\n";
  for (int e = 0; e < element_count_of(mesh); ++e) {
    text += std::to_string(mesh.element_types[e]);
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      text += ' ' + std::to_string(mesh.element_connectivity[k]);
    }
    text += '\n';
  }
  return text + "END\n";
}

// The order of these definitions matters: objects at namespace scope are initialised from top to
// bottom within one source file, and kExample1 is joined from the three strings above it.
const std::string kHeader2 = "THARNWICK_MESH_ASCII 1\nDIM 2\n";
// A unit square with values -0.5 on its left side and 0.5 on its right. Several rows replace the
// count line and take the rest by substr(8), so "NODES 4\n" must stay eight bytes long.
const std::string kNodes4 =
    "NODES 4\n"
    "0 0 0 -0.5\n"
    "1 0 0 0.5\n"
    "1 1 0 0.5\n"
    "0 1 0 -0.5\n";
// The square as two triangles. The part before END is 11 + 8 + 8 = 27 bytes, and the table of long
// tokens cuts the string there to put something else in END's place; a test asserts that length.
const std::string kElements2 =
    "ELEMENTS 2\n"
    "1 0 1 2\n"
    "1 0 2 3\n"
    "END\n";
const std::string kExample1 = kHeader2 + kNodes4 + kElements2;
// Here tags, values and records share lines, which the format allows: outside the node block line
// ends count as white space. The nodes carry no values, so the expected record has an empty value
// array.
const std::string kExample2 =
    "THARNWICK_MESH_ASCII 1 DIM 3 NODES 4\n"
    "0 0 0\n"
    "1 0 0\n"
    "0 1 0\n"
    "0 0 1\n"
    "ELEMENTS 1 3\n"
    "0 1 2 3 END\n";

// Offsets have one entry more than there are elements: the nodes of element e are the connectivity
// entries from offsets[e] up to, not including, offsets[e + 1]. Here 0, 3, 6 gives entries 0 to 2
// to the first triangle and 3 to 5 to the second.
const LevelsetMeshData kExample1Record =
    make_record(2, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {-0.5, 0.5, 0.5, -0.5},
                {1, 1}, {0, 3, 6}, {0, 1, 2, 0, 2, 3});
const LevelsetMeshData kExample2Record =
    make_record(3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {3}, {0, 4}, {0, 1, 2, 3});

bool read_text(const std::string& text, LevelsetMeshData* mesh,
               std::string* error_message) {
  // The file lives until this function returns, so the read has to finish with it here; the result
  // may not depend on the file still existing.
  TempFile file(text);
  return read_levelset_mesh_file(file.path(), mesh, error_message);
}

// ---------------------------------------------------------------------------
// Files that read.

struct GoodFile {
  const char* name;
  std::string text;
  LevelsetMeshData expected;
};

// The row on number syntax shows how tokens may be glued. "1-2-3e+2 -0.125e1" gives the
// coordinates 1, -2 and -300 and the value -1.25, since a number ends where the next character
// cannot continue it. In the same way "0END" gives the index 0 and then the closing tag.
std::vector<GoodFile> good_files() {
  // The record expected when the fourth field of the node lines is not a number: such a field
  // counts as an absent value, which is accepted as long as it is so on each node.
  const LevelsetMeshData no_phi =
      make_record(2, kExample1Record.node_coords, {}, {1, 1}, {0, 3, 6},
                  {0, 1, 2, 0, 2, 3});
  return {
      {"first worked example", kExample1, kExample1Record},
      {"first worked example, CR LF", with_crlf(kExample1), kExample1Record},
      {"second worked example", kExample2, kExample2Record},
      {"second worked example, CR LF", with_crlf(kExample2), kExample2Record},
      {"no line feed after END", kHeader2 + kNodes4 + "ELEMENTS 2 1 0 1 2 1 0 2 3 END",
       kExample1Record},
      {"text after END, a second mesh included, is ignored",
       kExample1 + "garbage 1 2\n" + kExample2 + "\x01\xff", kExample1Record},
      {"remark after the node count",
       kHeader2 + "NODES 4 four nodes, listed below\n" + kNodes4.substr(8) + kElements2,
       kExample1Record},
      {"whitespace of every kind between tokens and before node fields",
       "\t THARNWICK_MESH_ASCII\v1\fDIM\r2\n\nNODES\t4\n"
       "  0 0 0 -0.5\n\t1\t0\t0\t0.5\n\v1 1 0 0.5\f\n \r0 1 0 -0.5 \r\n"
       "ELEMENTS\n\n2\n\t1 0 1 2 1\n0\n2\n3\r\n\fEND",
       kExample1Record},
      {"fields after phi are ignored",
       kHeader2 + "NODES 4\n0 0 0 -0.5 7 8 9\n1 0 0 0.5 x\n1 1 0 0.5 0.5\n0 1 0 -0.5 phi\n" +
           kElements2,
       kExample1Record},
      {"a word after z means no phi value on any node",
       kHeader2 + "NODES 4\n0 0 0 abc\n1 0 0 abc\n1 1 0 -\n0 1 0 #\n" + kElements2, no_phi},
      {"node line 1 2 3 4 5 6",
       "THARNWICK_MESH_ASCII 1 DIM 3 NODES 1\n1 2 3 4 5 6\nELEMENTS 1 3 0 0 0 0 END",
       make_record(3, {1, 2, 3}, {4}, {3}, {0, 4}, {0, 0, 0, 0})},
      {"number syntax: signs, points, exponents, glued numbers",
       "THARNWICK_MESH_ASCII +1 DIM 3 NODES 2\n"
       "-1.5e0 +2. .25 1E-1\n"
       "1-2-3e+2 -0.125e1\n"
       "ELEMENTS 1 +3 -0 +1 01 0END",
       make_record(3, {-1.5, 2, 0.25, 1, -2, -300}, {0.1, -1.25}, {3}, {0, 4},
                   {0, 1, 1, 0})},
      {"records spread over lines and sharing lines",
       kHeader2 + kNodes4 + "ELEMENTS 2 1\n0\n1 2 1 0\n2 3\nEND\n", kExample1Record},
      {"a 2-D file with a tetrahedron", kHeader2 + kNodes4 + "ELEMENTS 1\n3 0 1 2 3\nEND\n",
       make_record(2, kExample1Record.node_coords, kExample1Record.node_phi, {3}, {0, 4},
                   {0, 1, 2, 3})},
      {"all five element types, repeated and unused nodes",
       "THARNWICK_MESH_ASCII 1\nDIM 3\nNODES 9\n"
       "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n5 5 5\n"
       "ELEMENTS 5\n1 0 1 2\n2 0 1 2 3\n3 0 1 3 4\n4 0 1 3 4 5 7\n5 0 1 2 3 4 5 6 7\n"
       "END\n",
       make_record(3,
                   {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1,
                    5, 5, 5},
                   {}, {1, 2, 3, 4, 5}, {0, 3, 7, 11, 17, 25},
                   {0, 1, 2, 0, 1, 2, 3, 0, 1, 3, 4, 0, 1, 3, 4, 5, 7, 0, 1, 2, 3, 4, 5,
                    6, 7})},
      {"an index that repeats within an element",
       kHeader2 + kNodes4 + "ELEMENTS 1\n2 3 3 0 3\nEND\n",
       make_record(2, kExample1Record.node_coords, kExample1Record.node_phi, {2}, {0, 4},
                   {3, 3, 0, 3})},
  };
}

TEST(MeshReader, GoodFilesReadIntoTheirArrays) {
  for (const GoodFile& file : good_files()) {
    SCOPED_TRACE(file.name);
    LevelsetMeshData mesh;
    // The preset text must survive a successful read, which shows that the message is written on
    // failure and not cleared on success.
    std::string message = "untouched";
    ASSERT_TRUE(read_text(file.text, &mesh, &message)) << message;
    EXPECT_EQ(message, "untouched");
    EXPECT_TRUE(same_record(mesh, file.expected));
  }
}

TEST(MeshReader, GeneratedMeshesOfEveryShapeReadBackExactly) {
  const MeshShape shapes[] = {MeshShape::triangles, MeshShape::quadrilaterals,
                              MeshShape::tetrahedra, MeshShape::wedges,
                              MeshShape::hexahedra, MeshShape::mixed};
  for (MeshShape shape : shapes) {
    SCOPED_TRACE(static_cast<int>(shape));
    // The upper end 1/3 has no short decimal form, so the coordinates put the 17 digits to use;
    // with round ends a loss in printing or reading could pass unnoticed.
    LevelsetMeshData original = make_structured_mesh(shape, 4, -1.0, 1.0 / 3.0);
    assign_level_set(original, [](double x, double y, double z) {
      return std::sqrt(x * x + y * y + z * z) - 0.7;
    });
    LevelsetMeshData mesh;
    std::string message;
    ASSERT_TRUE(read_text(mesh_file_text(original), &mesh, &message)) << message;
    EXPECT_TRUE(same_record(mesh, original));
  }
}

// ---------------------------------------------------------------------------
// Files that are refused, each with the one message that decides.

struct BadFile {
  const char* name;
  std::string text;
  std::string message;
};

// A row expects the message of the first check that fails, so the rows also fix the order of the
// checks. The large numbers are chosen to catch truncation: 4294967297 is 2^32 + 1 and would
// become a valid version or type code 1 if cut to 32 bits, and 4294967298 would become a valid DIM
// 2.
std::vector<BadFile> bad_files() {
  const std::string header_unreadable = "failed to read mesh file header";
  const std::string header_unsupported = "unsupported mesh file header";
  const std::string dim_bad = "DIM must be 2 or 3";
  const std::string nodes_bad = "NODES must be positive";
  const std::string elements_bad = "ELEMENTS must be positive";
  const std::string all_or_none =
      "node phi values must be present for all nodes or omitted for all nodes";
  // A valid remainder for rows with a faulty header or DIM line, so that the fault placed in front
  // of it is the one thing that can be refused.
  const std::string tail = kNodes4 + kElements2;
  // Claims four nodes but lists three, so the outcome depends on what follows. An ELEMENTS line is
  // taken as the fourth node line and fails on its coordinates; at the end of the file there is no
  // line to take and the node itself fails.
  const std::string three_nodes = "NODES 4\n0 0 0 -0.5\n1 0 0 0.5\n1 1 0 0.5\n";
  // Valid up to the end of the node block, for rows whose fault lies in the element block or the
  // closing tag.
  const std::string nodes_of = kHeader2 + kNodes4;
  // The node block is read by lines, unlike the rest. A blank line therefore uses up a node's
  // place, and what stands on the count's own line is skipped: in "NODES 4 0 0 0 -0.5" the first
  // node is lost, the lines move up by one, and the ELEMENTS line is read as node 3.
  return {
      // Header: both extractions come before the content test.
      {"empty file", "", header_unreadable},
      {"only the magic", "THARNWICK_MESH_ASCII", header_unreadable},
      {"only the magic and a line feed", "THARNWICK_MESH_ASCII\n", header_unreadable},
      {"wrong magic followed by a word", "MESH FILE\n" + tail, header_unreadable},
      {"magic glued to its version", "THARNWICK_MESH_ASCII1 DIM 2\n" + tail,
       header_unreadable},
      {"version outside the 32-bit range (2^32 + 1)",
       "THARNWICK_MESH_ASCII 4294967297\nDIM 2\n" + tail, header_unreadable},
      {"wrong magic followed by 1", "MESH 1\nDIM 2\n" + tail, header_unsupported},
      {"magic in lower case", "tharnwick_mesh_ascii 1\nDIM 2\n" + tail, header_unsupported},
      {"byte-order mark before the magic", "\xEF\xBB\xBF" + kExample1, header_unsupported},
      {"magic one byte short", "THARNWICK_MESH_ASCI 1\nDIM 2\n" + tail, header_unsupported},
      {"version 2", "THARNWICK_MESH_ASCII 2\nDIM 2\n" + tail, header_unsupported},
      {"version 1.0 reads as 1, leaving .0", "THARNWICK_MESH_ASCII 1.0\nDIM 2\n" + tail,
       "expected tag 'DIM', got '.0'"},
      // DIM.
      {"file ends before DIM", "THARNWICK_MESH_ASCII 1\n", "missing tag: DIM"},
      {"NODES where DIM is expected", "THARNWICK_MESH_ASCII 1\n" + tail,
       "expected tag 'DIM', got 'NODES'"},
      {"dim in lower case", "THARNWICK_MESH_ASCII 1\ndim 2\n" + tail,
       "expected tag 'DIM', got 'dim'"},
      {"DIM glued to its value", "THARNWICK_MESH_ASCII 1\nDIM2\n" + tail,
       "expected tag 'DIM', got 'DIM2'"},
      {"DIM with a colon", "THARNWICK_MESH_ASCII 1\nDIM: 2\n" + tail,
       "expected tag 'DIM', got 'DIM:'"},
      {"DIM 1", "THARNWICK_MESH_ASCII 1\nDIM 1\n" + tail, dim_bad},
      {"DIM 4", "THARNWICK_MESH_ASCII 1\nDIM 4\n" + tail, dim_bad},
      {"DIM x", "THARNWICK_MESH_ASCII 1\nDIM x\n" + tail, dim_bad},
      {"DIM outside the 32-bit range (2^32 + 2)",
       "THARNWICK_MESH_ASCII 1\nDIM 4294967298\n" + tail, dim_bad},
      {"file ends after DIM", "THARNWICK_MESH_ASCII 1 DIM", dim_bad},
      {"DIM 2.5 reads as 2, leaving .5", "THARNWICK_MESH_ASCII 1\nDIM 2.5\n" + tail,
       "expected tag 'NODES', got '.5'"},
      // NODES.
      {"file ends before NODES", kHeader2, "missing tag: NODES"},
      {"NODES 0", kHeader2 + "NODES 0\n" + kElements2, nodes_bad},
      {"NODES -1", kHeader2 + "NODES -1\n" + kElements2, nodes_bad},
      {"NODES x", kHeader2 + "NODES x\n" + kElements2, nodes_bad},
      {"NODES 2^31", kHeader2 + "NODES 2147483648\n" + kNodes4.substr(8) + kElements2,
       nodes_bad},
      {"file ends after NODES", kHeader2 + "NODES", nodes_bad},
      // The node block.
      {"file ends at the node count", kHeader2 + "NODES 4", "failed to read node 0"},
      {"three node lines of four, then ELEMENTS", kHeader2 + three_nodes + kElements2,
       "failed to read coordinates for node 3"},
      {"three node lines of four, then the end of the file", kHeader2 + three_nodes,
       "failed to read node 3"},
      {"three node lines of four, the last without line feed",
       kHeader2 + three_nodes.substr(0, three_nodes.size() - 1), "failed to read node 3"},
      {"a node line on the count's line is lost",
       kHeader2 + "NODES 4 0 0 0 -0.5\n1 0 0 0.5\n1 1 0 0.5\n0 1 0 -0.5\n" + kElements2,
       "failed to read coordinates for node 3"},
      {"a blank line in the node block",
       kHeader2 + "NODES 4\n0 0 0 -0.5\n1 0 0 0.5\n\n1 1 0 0.5\n0 1 0 -0.5\n" + kElements2,
       "failed to read coordinates for node 2"},
      {"a blank line in the node block, CR LF", with_crlf(kHeader2 + "NODES 2\n\n0 0 0\n"),
       "failed to read coordinates for node 0"},
      {"a node line of whitespace only",
       kHeader2 + "NODES 4\n0 0 0 -0.5\n \t\v\f\r\n1 1 0 0.5\n0 1 0 -0.5\n" + kElements2,
       "failed to read coordinates for node 1"},
      {"a node line with two reals",
       kHeader2 + "NODES 4\n0 0 0 -0.5\n1 0 0 0.5\n1 1 0 0.5\n0 1\n" + kElements2,
       "failed to read coordinates for node 3"},
      {"a word in place of z",
       kHeader2 + "NODES 4\n0 0 abc\n1 0 0 0.5\n1 1 0 0.5\n0 1 0 -0.5\n" + kElements2,
       "failed to read coordinates for node 0"},
      {"a coordinate outside the double range",
       kHeader2 + "NODES 4\n0 0 0 -0.5\n1e400 0 0 0.5\n1 1 0 0.5\n0 1 0 -0.5\n" + kElements2,
       "failed to read coordinates for node 1"},
      {"phi on the first node only",
       kHeader2 + "NODES 4\n0 0 0 -0.5\n1 0 0\n1 1 0\n0 1 0\n" + kElements2, all_or_none},
      {"phi on the last node only",
       kHeader2 + "NODES 4\n0 0 0\n1 0 0\n1 1 0\n0 1 0 -0.5\n" + kElements2, all_or_none},
      {"a word in place of one phi value",
       kHeader2 + "NODES 4\n0 0 0 -0.5\n1 0 0 0.5\n1 1 0 abc\n0 1 0 -0.5\n" + kElements2,
       all_or_none},
      {"all-or-none is judged after the last node line",
       kHeader2 + "NODES 3\n0 0 0 -0.5\n1 0 0\n1 1\n" + kElements2,
       "failed to read coordinates for node 2"},
      // ELEMENTS.
      {"file ends after the node block", nodes_of, "missing tag: ELEMENTS"},
      {"one node line too many", nodes_of + "2 2 0 0.5\n" + kElements2,
       "expected tag 'ELEMENTS', got '2'"},
      {"ELEMENTS 0", nodes_of + "ELEMENTS 0\nEND\n", elements_bad},
      {"ELEMENTS -1", nodes_of + "ELEMENTS -1\nEND\n", elements_bad},
      {"ELEMENTS x", nodes_of + "ELEMENTS x\nEND\n", elements_bad},
      {"ELEMENTS 2^31", nodes_of + "ELEMENTS 2147483648\n1 0 1 2\nEND\n", elements_bad},
      {"file ends after ELEMENTS", nodes_of + "ELEMENTS\n", elements_bad},
      // Element records: type before indices, extraction before range.
      {"END in place of the first record", nodes_of + "ELEMENTS 2\nEND\n",
       "failed to read element type for element 0"},
      {"file ends before element 1", nodes_of + "ELEMENTS 2\n1 0 1 2\n",
       "failed to read element type for element 1"},
      {"a word for the type code", nodes_of + "ELEMENTS 1\ntri 0 1 2\nEND\n",
       "failed to read element type for element 0"},
      {"type code outside the 32-bit range (2^32 + 1)",
       nodes_of + "ELEMENTS 1\n4294967297 0 1 2\nEND\n",
       "failed to read element type for element 0"},
      {"type code 7", nodes_of + "ELEMENTS 2\n1 0 1 2\n7 0 1 2\nEND\n",
       "unsupported element type 7 at element 1"},
      {"type code 0", nodes_of + "ELEMENTS 1\n0 0 1 2\nEND\n",
       "unsupported element type 0 at element 0"},
      {"type code 6", nodes_of + "ELEMENTS 1\n6 0 1 2 3 0 1\nEND\n",
       "unsupported element type 6 at element 0"},
      {"type code -1", nodes_of + "ELEMENTS 1\n-1 0 1 2\nEND\n",
       "unsupported element type -1 at element 0"},
      {"the type code is judged before its indices", nodes_of + "ELEMENTS 1\n9 x -5\nEND\n",
       "unsupported element type 9 at element 0"},
      {"third index of element 2 missing",
       nodes_of + "ELEMENTS 3\n1 0 1 2\n1 0 2 3\n1 0 1\nEND\n",
       "failed to read connectivity 2 for element 2"},
      {"file ends inside a record", nodes_of + "ELEMENTS 1\n2 0 1 2",
       "failed to read connectivity 3 for element 0"},
      {"index -1", nodes_of + "ELEMENTS 1\n1 -1 1 2\nEND\n",
       "node index out of range at element 0: -1"},
      {"index equal to the node count", nodes_of + "ELEMENTS 1\n1 4 1 2\nEND\n",
       "node index out of range at element 0: 4"},
      {"index range judged as soon as it is read",
       nodes_of + "ELEMENTS 2\n1 0 1 2\n1 0 7 x\nEND\n",
       "node index out of range at element 1: 7"},
      {"index extraction judged before its range (2^31)",
       nodes_of + "ELEMENTS 1\n1 0 2147483648 2\nEND\n",
       "failed to read connectivity 1 for element 0"},
      {"index extraction judged before its range (-2^31 - 1)",
       nodes_of + "ELEMENTS 1\n1 0 1 -2147483649\nEND\n",
       "failed to read connectivity 2 for element 0"},
      // END.
      {"one element record too many", nodes_of + "ELEMENTS 1\n1 0 1 2\n1 0 2 3\nEND\n",
       "expected tag 'END', got '1'"},
      {"end in lower case", nodes_of + "ELEMENTS 2\n1 0 1 2\n1 0 2 3\nend\n",
       "expected tag 'END', got 'end'"},
      {"end in lower case, CR LF", with_crlf(nodes_of + "ELEMENTS 2\n1 0 1 2\n1 0 2 3\nend\n"),
       "expected tag 'END', got 'end'"},
      {"END glued to more text", nodes_of + "ELEMENTS 2\n1 0 1 2\n1 0 2 3\nEND.\n",
       "expected tag 'END', got 'END.'"},
      {"END missing at the end of the file", nodes_of + "ELEMENTS 2\n1 0 1 2\n1 0 2 3\n",
       "missing tag: END"},
  };
}

TEST(MeshReader, BadFilesAreRefusedWithTheirMessage) {
  // Filled through the reader itself, not copied from kExample1Record, so the loop starts from a
  // record in the state a real earlier read leaves.
  LevelsetMeshData earlier;
  std::string message;
  ASSERT_TRUE(read_text(kExample1, &earlier, &message)) << message;
  for (const BadFile& file : bad_files()) {
    SCOPED_TRACE(file.name);
    TempFile temp(file.text);
    // The record holds an earlier read; a failure leaves all six fields.
    LevelsetMeshData mesh = earlier;
    // Set again for each row, so a message left by the previous row cannot pass for this one's.
    // The exact comparison below also shows that the text is replaced and not appended to.
    message = "an earlier message";
    EXPECT_FALSE(read_levelset_mesh_file(temp.path(), &mesh, &message));
    EXPECT_EQ(message, file.message);
    EXPECT_TRUE(same_record(mesh, kExample1Record));
    // Without a message string the outcome is the same.
    EXPECT_FALSE(read_levelset_mesh_file(temp.path(), &mesh, nullptr));
    EXPECT_TRUE(same_record(mesh, kExample1Record));
  }
}

// The messages for a null record, for a file that cannot be opened and for too many connectivity
// entries are not listed: they depend on the arguments, the path or a lowered limit instead of a
// small file's text, and have tests of their own.
TEST(MeshReader, EveryMessageIsCoveredByTheTable) {
  // One row at least for each way a file can be refused.
  const char* const prefixes[] = {
      "failed to read mesh file header", "unsupported mesh file header",
      "missing tag: ", "expected tag '", "DIM must be 2 or 3", "NODES must be positive",
      "failed to read node ", "failed to read coordinates for node ",
      "node phi values must be present", "ELEMENTS must be positive",
      "failed to read element type for element ", "unsupported element type ",
      "failed to read connectivity ", "node index out of range at element "};
  const std::vector<BadFile> rows = bad_files();
  for (const char* prefix : prefixes) {
    bool found = false;
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // message begins with the prefix.
    for (const BadFile& row : rows) found = found || row.message.rfind(prefix, 0) == 0;
    EXPECT_TRUE(found) << prefix;
  }
}

// ---------------------------------------------------------------------------
// The caller's record and message.

TEST(MeshReader, NullMeshIsRefusedBeforeTheFileIsOpened) {
  // With a path that does not exist, the message tells which check came first: the null record
  // must win over the failure to open.
  const std::string nowhere = temp_path("does_not_exist");
  std::string message;
  EXPECT_FALSE(read_levelset_mesh_file(nowhere, nullptr, &message));
  EXPECT_EQ(message, "mesh output pointer is null");
  TempFile file(kExample1);
  message.clear();
  EXPECT_FALSE(read_levelset_mesh_file(file.path(), nullptr, &message));
  EXPECT_EQ(message, "mesh output pointer is null");
  // With both pointers null there is nowhere to report to; the call must still return false
  // without writing through either.
  EXPECT_FALSE(read_levelset_mesh_file(nowhere, nullptr, nullptr));
  EXPECT_FALSE(read_levelset_mesh_file(file.path(), nullptr, nullptr));
}

TEST(MeshReader, MissingFileIsReportedWithItsPath) {
  // The spaces in the name check that the path is quoted whole in the message.
  const std::string nowhere = temp_path("does not exist");
  LevelsetMeshData mesh = kExample2Record;
  std::string message;
  EXPECT_FALSE(read_levelset_mesh_file(nowhere, &mesh, &message));
  EXPECT_EQ(message, "failed to open mesh file: " + nowhere);
  EXPECT_TRUE(same_record(mesh, kExample2Record));
  EXPECT_FALSE(read_levelset_mesh_file(nowhere, &mesh, nullptr));
  EXPECT_TRUE(same_record(mesh, kExample2Record));
}

// A directory opens but cannot be read: a read error, which is reported as
// the step it interrupts, not thrown.
TEST(MeshReader, ReadErrorIsReportedAsTheStepItInterrupts) {
  const std::string directory = temp_path("a directory");
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  LevelsetMeshData mesh = kExample2Record;
  std::string message;
  EXPECT_FALSE(read_levelset_mesh_file(directory, &mesh, &message));
  EXPECT_EQ(message, "failed to read mesh file header");
  EXPECT_TRUE(same_record(mesh, kExample2Record));
  // TempFile looks after files it has written itself, so the directory is removed by hand. The
  // checks since its creation are EXPECTs, which do not leave the test, so this line is reached
  // even when one of them fails.
  std::filesystem::remove(directory);
}

// Callers must go by the return value: after a failure followed by a success, the message still
// describes the failure.
TEST(MeshReader, SuccessLeavesAnEarlierMessageAsItWas) {
  LevelsetMeshData mesh;
  std::string message;
  EXPECT_FALSE(read_text("THARNWICK_MESH_ASCII 1\nDIM 5\n", &mesh, &message));
  ASSERT_EQ(message, "DIM must be 2 or 3");
  EXPECT_TRUE(read_text(kExample1, &mesh, &message));
  EXPECT_EQ(message, "DIM must be 2 or 3");
  EXPECT_TRUE(read_text(kExample2, &mesh, nullptr));
  EXPECT_TRUE(same_record(mesh, kExample2Record));
}

// The earlier record has values and the new file has none. Had the reader filled in only what it
// found, four old values would be left beside the new mesh's nodes.
TEST(MeshReader, FileWithoutValuesEmptiesAnEarlierRecordsValues) {
  LevelsetMeshData mesh = kExample1Record;
  ASSERT_FALSE(mesh.node_phi.empty());
  std::string message;
  ASSERT_TRUE(read_text(kExample2, &mesh, &message)) << message;
  EXPECT_TRUE(mesh.node_phi.empty());
  EXPECT_TRUE(same_record(mesh, kExample2Record));
}

// A pipe reports no useful size, so there is nothing to base an advance reservation on and the
// arrays have to grow as the data arrives. The result must be the same as for a regular file.
TEST(MeshReader, ReadsAPipeWhoseSizeIsUnknown) {
  const std::string path = temp_path("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a named pipe blocks until its other end is opened too, so writer and reader cannot run
  // one after the other in a single thread.
  std::thread writer([&path] {
    std::ofstream out(path, std::ios::binary);
    out << with_crlf(kExample1);
  });
  LevelsetMeshData mesh;
  std::string message;
  // The result is kept instead of asserted at once: a failing ASSERT returns from the test, and
  // destroying a thread that has not been joined terminates the program. The checks come after the
  // join and the clean-up.
  const bool ok = read_levelset_mesh_file(path, &mesh, &message);
  writer.join();
  std::remove(path.c_str());
  ASSERT_TRUE(ok) << message;
  EXPECT_TRUE(same_record(mesh, kExample1Record));
}

// An honest file costs one allocation per array, each exactly its final
// size, and the commit hands those arrays over without copying them: at its
// peak the read holds the record's arrays plus a little buffering, where a
// copy or a regrowth would hold some array twice.
TEST(MeshReader, HonestFileAllocatesItsArraysOnceAndMovesThem) {
  const MeshShape shapes[] = {MeshShape::triangles, MeshShape::tetrahedra,
                              MeshShape::hexahedra};
  for (MeshShape shape : shapes) {
    SCOPED_TRACE(static_cast<int>(shape));
    // The cell counts are large enough for the arrays to pass the one mebibyte asserted below; a
    // flat mesh needs many more cells per side for that than a solid one.
    LevelsetMeshData original =
        make_structured_mesh(shape, shape == MeshShape::triangles ? 160 : 24, 0.0, 1.0);
    assign_level_set(original, [](double x, double y, double) { return x - y; });
    TempFile file(mesh_file_text(original));
    LevelsetMeshData mesh;
    std::string message;
    // Declared outside the inner block so that it outlives the PeakAllocation object and can be
    // compared after the record has been checked.
    std::size_t peak_bytes = 0;
    {
      PeakAllocation peak;
      ASSERT_TRUE(read_levelset_mesh_file(file.path(), &mesh, &message)) << message;
      // Taken directly after the read, because the comparison and the messages below allocate as
      // well and would be counted.
      peak_bytes = peak.bytes();
    }
    ASSERT_TRUE(same_record(mesh, original));
    // Capacity equal to size shows that the array was made at its final length. Growth by doubling
    // would as a rule leave spare room, and trimming it afterwards would show in the peak instead.
    EXPECT_EQ(mesh.node_coords.capacity(), mesh.node_coords.size());
    EXPECT_EQ(mesh.node_phi.capacity(), mesh.node_phi.size());
    EXPECT_EQ(mesh.element_types.capacity(), mesh.element_types.size());
    EXPECT_EQ(mesh.element_offsets.capacity(), mesh.element_offsets.size());
    EXPECT_EQ(mesh.element_connectivity.capacity(), mesh.element_connectivity.size());
    const std::size_t arrays =
        sizeof(double) * (mesh.node_coords.size() + mesh.node_phi.size()) +
        sizeof(int) * (mesh.element_types.size() + mesh.element_offsets.size() +
                       mesh.element_connectivity.size());
    // Makes the bound below mean something: against more than 1 MiB of arrays, the 64 KiB allowed
    // for buffers is less than a sixteenth.
    ASSERT_GT(arrays, std::size_t{1} << 20);
    EXPECT_LE(peak_bytes, arrays + (std::size_t{64} << 10));
  }
}

TEST(MeshReader, FileWithoutValuesReservesNoneForThem) {
  LevelsetMeshData mesh;
  std::string message;
  ASSERT_TRUE(read_text(kExample2, &mesh, &message)) << message;
  // Looks at the capacity because an empty vector may still hold memory; zero shows that no room
  // was set aside for values that never came.
  EXPECT_EQ(mesh.node_phi.capacity(), 0u);
}

// ---------------------------------------------------------------------------
// Counts that lie.

struct LyingFile {
  const char* name;
  std::string text;
  std::string message;
};

// The counts are within the 32-bit range, so they pass the checks on counts, and the read has to
// fail where the data ends. Believing NODES 2000000000 would mean 2000000000 * 3 * 8 bytes, or 48
// GB, for the coordinates alone. The message names the first item that is absent: three node lines
// give node 3, two hexahedra give element 2.
std::vector<LyingFile> lying_files() {
  return {
      {"NODES 2000000000, three node lines",
       kHeader2 + "NODES 2000000000\n0 0 0\n1 0 0\n0 1 0\n", "failed to read node 3"},
      {"NODES 2000000000 with values",
       kHeader2 + "NODES 2000000000\n0 0 0 1\n1 0 0 2\n", "failed to read node 2"},
      {"NODES 2147483647", kHeader2 + "NODES 2147483647\n0 0 0\n", "failed to read node 1"},
      {"NODES 2147483647, nothing after it", kHeader2 + "NODES 2147483647",
       "failed to read node 0"},
      {"ELEMENTS 2000000000, no record", kHeader2 + kNodes4 + "ELEMENTS 2000000000\n",
       "failed to read element type for element 0"},
      {"ELEMENTS 2147483647, two hexahedra",
       kHeader2 + kNodes4 + "ELEMENTS 2147483647\n5 0 1 2 3 0 1 2 3\n5 0 1 2 3 0 1 2 3\n",
       "failed to read element type for element 2"},
  };
}

TEST(MeshReader, LyingCountsFailWithTheirMessageAndLittleMemory) {
  for (const LyingFile& file : lying_files()) {
    SCOPED_TRACE(file.name);
    TempFile temp(file.text);
    LevelsetMeshData mesh = kExample2Record;
    std::string message;
    std::size_t peak_bytes = 0;
    {
      PeakAllocation peak;
      EXPECT_FALSE(read_levelset_mesh_file(temp.path(), &mesh, &message));
      peak_bytes = peak.bytes();
    }
    EXPECT_EQ(message, file.message);
    EXPECT_TRUE(same_record(mesh, kExample2Record));
    // The files are tiny, so this bound holds only if memory follows the bytes present and not the
    // count claimed.
    EXPECT_LT(peak_bytes, std::size_t{64} << 10);
  }
}

// Reads the process's own status file word by word until the wanted key turns up. Returns 0 when
// the file or the key is not there, which the caller takes as a reason not to go on.
std::size_t current_address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      // The figure is given in units of 1024 bytes, hence the factor below.
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// The initial values describe a child that could not be started or was ended by a signal; they
// change only when the child has exited by itself. A test should therefore check exited_normally
// before it reads anything into exit_code.
struct ChildOutcome {
  bool exited_normally = false;
  int exit_code = -1;
  std::string report;
};

// Runs `work` in a child process whose address space may grow by only
// `headroom` bytes. The child reports what `work` returns and exits with 0,
// or with 2 and the exception that ended it.
ChildOutcome run_in_child_with_headroom(const std::function<std::string()>& work,
                                        std::size_t headroom) {
  // The report travels through a pipe because the child has its own copy of memory: what `work`
  // changes there, including anything captured by reference, is not seen by the parent.
  ChildOutcome outcome;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return outcome;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // Measured in the child just before the limit is set, so that the headroom is counted from
    // what this process has mapped already. A fixed limit would depend on the size of the test
    // program.
    const std::size_t in_use = current_address_space_bytes();
    // Code 10 stays if the address space could not be read or the limit could not be set, so
    // `work` was not run. It differs from 0, 2 and 11, so a limit that was not in force cannot
    // pass for a success.
    int code = 10;
    std::string report;
    if (in_use != 0) {
      // Sets the soft and the hard limit alike. A lowered hard limit cannot be raised again
      // without privilege, which is one reason for doing this in a child: the tests that follow
      // must not inherit it.
      const rlimit limit{in_use + headroom, in_use + headroom};
      if (::setrlimit(RLIMIT_AS, &limit) == 0) {
        try {
          report = work();
          code = 0;
        } catch (const std::exception& error) {
          // A failed allocation arrives here as std::bad_alloc. Turning it into code 2 lets a test
          // tell running out of memory from a reader that returned with its message.
          report = std::string("exception: ") + error.what();
          code = 2;
        }
      }
    }
    // A write that fails or is cut short gives code 11, so a partial report is not taken for the
    // whole. The child then leaves by _exit, which skips exit handlers and does not flush output
    // buffers inherited from the parent, whose contents would otherwise be printed twice.
    const ssize_t written = ::write(pipe_ends[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? code : 11);
  }
  ::close(pipe_ends[1]);
  // No child was made, so there is nothing to read or wait for; the default outcome tells the
  // caller.
  if (child < 0) {
    ::close(pipe_ends[0]);
    return outcome;
  }
  char buffer[256];
  ssize_t got = 0;
  // Reading comes before waiting: a report larger than the pipe's buffer would block the child in
  // its write while the parent waited for it to end. The loop stops at end of file, which can come
  // only because the parent has closed its own copy of the write end above.
  while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    outcome.report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  // A child ended by a signal, such as an alarm or a crash, fails the WIFEXITED test and leaves
  // exited_normally false.
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    outcome.exited_normally = true;
    outcome.exit_code = WEXITSTATUS(status);
  }
  return outcome;
}

TEST(MeshReader, LyingCountsFailUnderASmallAddressSpaceLimit) {
#ifdef READER_TEST_UNDER_SHADOW_MEMORY
  GTEST_SKIP() << "the sanitizer reserves far more address space than any limit that "
                  "would prove the point; the peak allocation test covers it";
#else
  // 256 MiB is ample for a read of these tiny files yet far below what the false counts would ask
  // for.
  const std::size_t headroom = std::size_t{256} << 20;
  // The limit is real: an allocation of a few times the headroom fails, as
  // room for any of the counts below would.
  const ChildOutcome probe = run_in_child_with_headroom(
      [headroom] {
        // Asks for 1 GiB, four times the headroom, which must throw in the child and come back as
        // code 2. If it came back as 0, the limit would not be in force and the loop below would
        // prove nothing.
        std::vector<char> block(4 * headroom, 1);
        return std::to_string(block.size());
      },
      headroom);
  ASSERT_TRUE(probe.exited_normally);
  ASSERT_EQ(probe.exit_code, 2) << probe.report;
  for (const LyingFile& file : lying_files()) {
    SCOPED_TRACE(file.name);
    TempFile temp(file.text);
    // The reader's outcome is folded into one string: "read" for a success, which matches none of
    // the expected messages, or else the message itself.
    const ChildOutcome outcome = run_in_child_with_headroom(
        [&temp] {
          LevelsetMeshData mesh;
          std::string message;
          return read_levelset_mesh_file(temp.path(), &mesh, &message) ? "read"
                                                                       : message;
        },
        headroom);
    ASSERT_TRUE(outcome.exited_normally);
    // Code 0 means the reader came back by returning. A std::bad_alloc that left the reader would
    // give 2, even if the file was refused in the end.
    EXPECT_EQ(outcome.exit_code, 0) << outcome.report;
    EXPECT_EQ(outcome.report, file.message);
  }
#endif
}

// ---------------------------------------------------------------------------
// The same results as the stream reader it replaced, for awkward numbers in
// every position a number takes.

bool same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  // Compares bits, so it tells -0.0 from 0.0 and finds a NaN equal to the same NaN, which == on
  // the vectors would not. The empty case is settled first because data() may then be null, and
  // memcmp must not be given a null pointer even for zero bytes.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// What a read leaves behind, taken together: whether it succeeded, the message string and the
// record, each of which the two readers must agree on.
struct Outcome {
  bool read = false;
  std::string message;
  LevelsetMeshData mesh;
};

// Both readers on the same file, each into a record holding an earlier
// read and with an earlier message.
testing::AssertionResult same_as_stream_reader(const std::string& text, Outcome* library,
                                               std::size_t window_bytes = kReaderWindowBytes) {
  TempFile file(text);
  Outcome streams;
  // Both readers start from the same record and the same message, so the comparison also covers
  // what a failed read leaves alone and what a success does not overwrite.
  library->mesh = kExample2Record;
  streams.mesh = kExample2Record;
  library->message = streams.message = "earlier";
  // The default window goes through the public function, so that path is tested as callers use it.
  // Another window needs the internal function, which is given the normal connectivity limit so
  // that the window is the one thing that differs.
  library->read = window_bytes == kReaderWindowBytes
                      ? read_levelset_mesh_file(file.path(), &library->mesh, &library->message)
                      : read_levelset_mesh_file_limited(file.path(), &library->mesh,
                                                        &library->message,
                                                        kMaxConnectivityEntries, window_bytes);
  streams.read = read_mesh_file_by_streams(file.path(), &streams.mesh, &streams.message);
  testing::AssertionResult result = testing::AssertionFailure();
  bool same = true;
  // The messages are compared after a success too, where both must still read "earlier".
  if (library->read != streams.read || library->message != streams.message) {
    result << "library: " << library->read << " '" << library->message << "', streams: "
           << streams.read << " '" << streams.message << "'\n";
    same = false;
  }
  const LevelsetMeshData& a = library->mesh;
  const LevelsetMeshData& b = streams.mesh;
  if (a.dimension != b.dimension || !same_doubles(a.node_coords, b.node_coords) ||
      !same_doubles(a.node_phi, b.node_phi) || a.element_types != b.element_types ||
      a.element_offsets != b.element_offsets ||
      a.element_connectivity != b.element_connectivity) {
    // same_record is used here for its text alone. It compares by value, so when the sole
    // difference is the sign of a zero, its text is empty and the heading stands by itself.
    result << "records differ:\n" << same_record(a, b).message();
    same = false;
  }
  return same ? testing::AssertionSuccess() : result;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A list of texts, not of valid numbers: many must be refused, and which ones depends on whether a
// real or an int is expected. No expected values are given, as the stream reader supplies them.
std::vector<std::string> awkward_numbers() {
  const std::string zeros = repeated("0", 820);
  // Some entries sit at a rounding boundary. 9007199254740993 is 2^53 + 1, halfway between two
  // doubles. 1.7976931348623158e308 still rounds to the largest double, while the same text ending
  // in 9 overflows. 2.4703282292062327e-324 lies just under half the smallest double and rounds to
  // 0, and the one ending in 8 just over. "4", 820 zeros and e-820 together make 4. "1\v2" is two
  // tokens, since a vertical tab is white space.
  return {
      // exponents without digits, out of range, of either sign
      "1e", "1E+", "1.5e-", "1e5x", "1e5.3", "1E5", "1e400", "-1e400", "1e-400",
      "0e99999", "1e99999999999999999999",
      // signs, points and their absence
      "-0", "+1", "+-1", "--1", "-", "+", ".", ".5", "5.", "-.5e1", "1.2.3", ".e1", "2.5",
      "1,5", "1_000",
      // forms the streams do not take: hex, infinity, not-a-number
      "0x1p3", "0X1P3", "0x10", "inf", "-inf", "INF", "infinity", "nan", "NaN", "nan(1)",
      // 17 significant digits and the ends of the double range
      "0.30000000000000004", "-0.97979797979797978", "8.1300122436486078",
      "9007199254740993", "1.7976931348623157e308", "1.7976931348623158e308",
      "1.7976931348623159e308", "2.2250738585072014e-308", "2.2250738585072011e-308",
      "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "123456789012345678901234567890",
      // leading zeros
      "007", "-0007.5", "0000000000000000000000000001", "00000000", "0.000000",
      // digit strings longer than 800 characters
      "1" + zeros, "0." + zeros + "1", "9007199254740993" + zeros + "1",
      "4" + zeros + "e-820", zeros + "3",
      // ints at and past the 32-bit range, and longer than the fast way takes
      "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999",
      "12345678", "1234567", "+3", "-3", "3x", "1\v2",
  };
}

// The files that put `number` in each position: a coordinate (x, z), a
// phi value (last on its line, and followed by a field), the node and the
// element count, the element type and a node index (inside a record and
// last before END).
std::vector<std::pair<std::string, std::string>> files_with(const std::string& number) {
  // The files need not be valid with a given number in place: a node count of 1 before four node
  // lines makes the reader find a node where ELEMENTS should be. That is intended, as the two
  // readers must agree on the refusal as well.
  const std::string head = "THARNWICK_MESH_ASCII 1\nDIM 3\n";
  const std::string nodes_tail = "0 1 0 1\n0 0 1 1\n";
  const std::string elements = "ELEMENTS 1\n3 0 1 2 3\nEND\n";
  // Builds a block of four nodes with the given line as node 1, so there are good lines before and
  // after the one under test.
  auto nodes = [&](const std::string& line) {
    return "NODES 4\n0 0 0 1\n" + line + "\n" + nodes_tail;
  };
  // Pairs of the position's name and the file's text. The positions differ in what ends the
  // number: a space, a line feed, or the end of the file itself, where a scan has no following
  // character to stop at.
  return {
      {"x", head + nodes(number + " 0 0 1") + elements},
      {"z", head + nodes("1 0 " + number + " 1") + elements},
      {"z, no phi", head + "NODES 2\n0 0 0\n1 0 " + number + "\nELEMENTS 1 1 0 1 1 END"},
      {"phi last", head + nodes("1 0 0 " + number) + elements},
      {"phi before a field", head + nodes("1 0 0 " + number + " 7") + elements},
      {"node count", head + "NODES " + number + "\n0 0 0 1\n1 0 0 1\n" + nodes_tail + elements},
      {"element count", head + nodes("1 0 0 1") + "ELEMENTS " + number + "\n3 0 1 2 3\nEND\n"},
      {"element type", head + nodes("1 0 0 1") + "ELEMENTS 1\n" + number + " 0 1 2 3\nEND\n"},
      {"index", head + nodes("1 0 0 1") + "ELEMENTS 1\n3 0 " + number + " 2 3\nEND\n"},
      {"last index", head + nodes("1 0 0 1") + "ELEMENTS 1\n3 0 1 2 " + number + " END"},
      {"last index, end of file", head + nodes("1 0 0 1") + "ELEMENTS 1\n3 0 1 2 " + number},
  };
}

TEST(MeshReader, AwkwardNumbersReadAsTheStreamReaderReadsThem) {
  // Counts both outcomes, since a list that had come to be all refusals, or all successes, would
  // still show agreement and yet test half of the reader.
  int read = 0, refused = 0;
  for (const std::string& number : awkward_numbers()) {
    for (const auto& [position, text] : files_with(number)) {
      SCOPED_TRACE(position + ": " + number.substr(0, 40));
      Outcome library;
      EXPECT_TRUE(same_as_stream_reader(text, &library));
      // The conditional expression yields one of the two variables itself, not a copy, so the
      // increment reaches it.
      ++(library.read ? read : refused);
      // With windows so small that numbers and lines fall across reads.
      for (std::size_t window : {1, 7, 16}) {
        SCOPED_TRACE(window);
        // A separate outcome, so the one from the default window, already counted above, is not
        // disturbed. With a window of 1 byte each number of two or more characters is split
        // between reads.
        Outcome small;
        EXPECT_TRUE(same_as_stream_reader(text, &small, window));
      }
    }
  }
  // Both ways out are taken many times.
  EXPECT_GT(read, 100);
  // The bound is far below the number of files tried; it guards against a one-sided list without
  // having to be changed whenever an entry is added.
  EXPECT_GT(refused, 100);
}

// Long node lines, long runs of white space and of what is never read, and
// tokens at the bound: past the reader's window, and across the places where
// it reads more of the file. (Tokens past the bound are refused, below.)
TEST(MeshReader, LongLinesAndTokensReadAsTheStreamReaderReadsThem) {
  const std::string head = "THARNWICK_MESH_ASCII 1\nDIM 3\nNODES 3\n";
  // The length is 1 + (kMaxTokenBytes - 7) + 6 = kMaxTokenBytes, exactly at the bound. The
  // negative exponent offsets the zeros: the value is 10 to the power kMaxTokenBytes - 1024.
  const std::string long_field = "1" + repeated("0", kMaxTokenBytes - 7) + "e-1017";
  ASSERT_EQ(long_field.size(), kMaxTokenBytes);
  // Not all of these need to read. A run of E where END belongs is a wrong tag, and both readers
  // must refuse it in the same words. The run of x glued to a value differs from the one after a
  // space: there the number ends in the middle of the run and the rest of the line is passed over.
  const std::vector<std::string> texts = {
      head + "0 0 0 " + repeated(" ", 100000) + "1\n1 0 0 1\n0 1 0 1\nELEMENTS 1 1 0 1 2 END",
      head + "0 0 0 " + long_field + "\n1 0 0 1\n0 1 0 1\nELEMENTS 1 1 0 1 2 END",
      head + "0 0 0 1 " + repeated("x", 100000) + "\n1 0 0 1\n0 1 0 1\nELEMENTS 1 1 0 1 2 END",
      head + "0 0 0 1" + repeated("x", 100000) + "\n1 0 0 1\n0 1 0 1\nELEMENTS 1 1 0 1 2 END",
      head + "0 0 0\n1 0 0\n0 1 0\nELEMENTS 1 1 0 1 " + repeated("0", kMaxTokenBytes - 1) +
          "2 END",
      head + "0 0 0\n1 0 0\n0 1 0\nELEMENTS 1 1 0 1 2 " + repeated("E", kMaxTokenBytes),
      head + "0 0 0\n1 0 0\n0 1 0\n" + repeated("\n", 100000) + "ELEMENTS 1 1 0 1 2 END",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    Outcome library;
    EXPECT_TRUE(same_as_stream_reader(texts[i], &library));
  }
  // And a generated mesh whose lines fall across many reads.
  LevelsetMeshData original = make_structured_mesh(MeshShape::mixed, 12, -1.0, 1.0 / 3.0);
  assign_level_set(original, [](double x, double y, double z) { return x * y - z; });
  Outcome library;
  EXPECT_TRUE(same_as_stream_reader(mesh_file_text(original), &library));
  // Agreement alone would also hold if both readers refused the file, so success and the exact
  // content are checked on top.
  EXPECT_TRUE(library.read);
  EXPECT_TRUE(same_record(library.mesh, original));
}

// A decimal comma, as a host's own global locale may have it.
struct CommaDecimal : std::numpunct<char> {
  // Only the decimal point is replaced. The digit grouping of the base class is empty, so no
  // character is taken as a thousands separator.
  char do_decimal_point() const override { return ','; }
};

// With another global locale, numbers are read as its streams read them.
TEST(MeshReader, AnotherGlobalLocaleReadsAsTheStreamsReadThere) {
  // The call installs the new locale and returns the one before it. The facet made with new
  // belongs to the locale, which deletes it when its last copy is gone.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  // Three values are written with a comma and the last with a point, so the file shows both what
  // this locale accepts and where it stops.
  const std::string text = kHeader2 + "NODES 4\n0 0 0 -0,5\n1 0 0 0,5\n1 1 0 0,5\n0 1 0 -0.5\n" +
                           kElements2;
  Outcome library;
  EXPECT_TRUE(same_as_stream_reader(text, &library));
  // Restored before the ASSERT below, which would otherwise leave the comma in force for later
  // tests if it failed.
  std::locale::global(previous);
  ASSERT_TRUE(library.read) << library.message;
  // In "-0.5" the number ends at the point, which means nothing in this locale, so -0 is read and
  // ".5" is passed over like any further field. This comparison does not see the zero's sign; the
  // one by bits against the stream reader does.
  EXPECT_EQ(library.mesh.node_phi, (std::vector<double>{-0.5, 0.5, 0.5, -0.0}));
}

// ---------------------------------------------------------------------------
// The bound on a token's length.

// A number of `length` bytes: its sign, zeros, then its digits.
std::string padded_number(const std::string& sign, const std::string& digits,
                          std::size_t length) {
  // The zeros go between the sign and the digits, so the value stays the same: "-" and "2" at
  // length 5 give "-0002". The length must be at least that of sign and digits together, or the
  // unsigned subtraction wraps.
  return sign + std::string(length - sign.size() - digits.size(), '0') + digits;
}

// The global locale for as long as it lives (and the previous one after).
class GlobalLocale {
 public:
  // Installs the locale in the initialiser and keeps the one it replaces, which the destructor
  // puts back. As the destructor runs on each way out of the scope, a failed ASSERT cannot leave
  // the locale changed.
  explicit GlobalLocale(const std::locale& locale)
      : previous_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous_); }
  GlobalLocale(const GlobalLocale&) = delete;
  GlobalLocale& operator=(const GlobalLocale&) = delete;

 private:
  std::locale previous_;
};

struct NumberPosition {
  const char* name;
  std::string sign, digits;  // the number, zeros between them
  // Builds the whole file around the number, so one position can be tried at any length.
  std::function<std::string(const std::string&)> file;  // the number in its place
  std::string refusal;  // the message once the number is longer than the bound
};

// The refusal is that of the step the number interrupts. A value after z behaves differently from
// a word there: a word counts as an absent value, while a number past the bound fails the node
// line, hence the message about coordinates.
std::vector<NumberPosition> number_positions() {
  const std::string head = "THARNWICK_MESH_ASCII 1\nDIM 3\nNODES 4\n";
  const std::string nodes = "0 0 0 1\n1 0 0 1\n0 1 0 1\n0 0 1 1\n";
  const std::string elements = "ELEMENTS 1\n3 0 1 2 3\nEND\n";
  // The functions capture by value because they are called after this function has returned and
  // its local strings are gone.
  return {
      {"version", "+", "1",
       [=](const std::string& n) {
         return "THARNWICK_MESH_ASCII " + n + "\nDIM 3\nNODES 4\n" + nodes + elements;
       },
       "failed to read mesh file header"},
      {"DIM", "", "3",
       [=](const std::string& n) {
         return "THARNWICK_MESH_ASCII 1\nDIM " + n + "\nNODES 4\n" + nodes + elements;
       },
       "DIM must be 2 or 3"},
      {"node count", "", "4",
       [=](const std::string& n) {
         return "THARNWICK_MESH_ASCII 1\nDIM 3\nNODES " + n + "\n" + nodes + elements;
       },
       "NODES must be positive"},
      {"x", "-", "1",
       [=](const std::string& n) {
         return head + "0 0 0 1\n" + n + " 0 0 1\n0 1 0 1\n0 0 1 1\n" + elements;
       },
       "failed to read coordinates for node 1"},
      {"z, last on its line", "", "1",
       [=](const std::string& n) {
         return head + "0 0 0\n1 0 0\n0 1 0\n0 0 " + n + "\n" + elements;
       },
       "failed to read coordinates for node 3"},
      {"phi, before another field", "-", "2",
       [=](const std::string& n) {
         return head + "0 0 0 1\n1 0 0 1\n0 1 0 " + n + " 7\n0 0 1 1\n" + elements;
       },
       "failed to read coordinates for node 2"},
      {"element count", "", "1",
       [=](const std::string& n) {
         return head + nodes + "ELEMENTS " + n + "\n3 0 1 2 3\nEND\n";
       },
       "ELEMENTS must be positive"},
      {"element type", "+", "3",
       [=](const std::string& n) {
         return head + nodes + "ELEMENTS 1\n" + n + " 0 1 2 3\nEND\n";
       },
       "failed to read element type for element 0"},
      {"node index", "", "2",
       [=](const std::string& n) {
         return head + nodes + "ELEMENTS 1\n3 0 1 " + n + " 3\nEND\n";
       },
       "failed to read connectivity 2 for element 0"},
      {"last node index, before END", "", "3",
       [=](const std::string& n) { return head + nodes + "ELEMENTS 1\n3 0 1 2 " + n + " END"; },
       "failed to read connectivity 3 for element 0"},
  };
}

// A number of kMaxTokenBytes bytes (zeros pad it out) reads in every place
// as the stream reader reads it; one byte more is refused there. In the
// classic locale through the window, also when it is far smaller than a
// token, and in another locale through the streams.
TEST(MeshReader, NumbersAtTheBoundReadAndOneByteMoreIsRefused) {
  const std::locale locales[] = {std::locale::classic(),
                                 std::locale(std::locale::classic(), new CommaDecimal)};
  for (const std::locale& locale : locales) {
    // Lives for one turn of the loop, so the previous locale is back before the next one is
    // installed. Both readers then run under the locale being tested.
    const GlobalLocale global(locale);
    SCOPED_TRACE(locale == std::locale::classic() ? "classic locale" : "decimal comma");
    for (const NumberPosition& position : number_positions()) {
      SCOPED_TRACE(position.name);
      const std::string at_bound =
          position.file(padded_number(position.sign, position.digits, kMaxTokenBytes));
      const std::string past_bound =
          position.file(padded_number(position.sign, position.digits, kMaxTokenBytes + 1));
      // The default window holds the files' ordinary tokens whole, while 1 and 7 bytes force a
      // token to be put together from many reads, with its length counted across them.
      for (const std::size_t window : {kReaderWindowBytes, std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(window);
        Outcome library;
        EXPECT_TRUE(same_as_stream_reader(at_bound, &library, window));
        // The stream reader would also agree on a refusal, so success at exactly the bound is
        // asked for separately.
        EXPECT_TRUE(library.read) << library.message;

        // The expected outcome now comes from the table and not from the stream reader, because it
        // is the bound that decides here. The earlier record and the full message show that the
        // refusal is an ordinary one.
        TempFile file(past_bound);
        LevelsetMeshData mesh = kExample2Record;
        std::string message = "earlier";
        EXPECT_FALSE(read_levelset_mesh_file_limited(file.path(), &mesh, &message,
                                                     kMaxConnectivityEntries, window));
        EXPECT_EQ(message, position.refusal);
        EXPECT_TRUE(same_record(mesh, kExample2Record));
      }
    }
  }
}

// Used for runs without white space, most of them a megabyte long, whose message must be found
// after no more than a token's worth of the run.
struct LongTokenFile {
  const char* name;
  std::string text;
  std::string message;
};

std::vector<LongTokenFile> long_token_files() {
  // Built from a count and a character, since a NUL inside a literal would end the string early.
  // NUL is not white space, so the whole megabyte is one token.
  const std::string megabyte_of_nul(std::size_t{1} << 20, '\0');
  auto megabyte_of = [](char c) { return std::string(std::size_t{1} << 20, c); };
  const std::string header_unreadable = "failed to read mesh file header";
  const std::string nodes_of = kHeader2 + kNodes4;
  // Two behaviours meet at the bound. A magic of kMaxTokenBytes bytes is still a token and is
  // judged as wrong, while one byte more makes the header unreadable. A wrong tag has the same
  // kind of message on both sides, but quotes no more than kMaxTokenBytes bytes of the run, so the
  // message stays short as well.
  return {
      {"a megabyte of NUL bytes", megabyte_of_nul, header_unreadable},
      {"a megabyte of x", megabyte_of('x'), header_unreadable},
      {"the magic, then digits for the version",
       "THARNWICK_MESH_ASCII " + megabyte_of('1'), header_unreadable},
      {"the header line, then NUL bytes", "THARNWICK_MESH_ASCII 1\n" + megabyte_of_nul,
       "expected tag 'DIM', got '" + std::string(kMaxTokenBytes, '\0') + "'"},
      {"digits for DIM", "THARNWICK_MESH_ASCII 1\nDIM " + megabyte_of('2'),
       "DIM must be 2 or 3"},
      {"digits for the node count", kHeader2 + "NODES " + megabyte_of('4'),
       "NODES must be positive"},
      {"digits for a coordinate", kHeader2 + "NODES 4\n0 0 0 -0.5\n1 " + megabyte_of('0'),
       "failed to read coordinates for node 1"},
      {"digits for a node index", nodes_of + "ELEMENTS 2\n1 0 " + megabyte_of('1'),
       "failed to read connectivity 1 for element 0"},
      {"a run where END is expected", nodes_of + kElements2.substr(0, 27) + megabyte_of('E'),
       "expected tag 'END', got '" + std::string(kMaxTokenBytes, 'E') + "'"},
      // Either side of the bound, for tokens that no file holds legitimately:
      // the magic is judged up to the bound, and a tag quoted up to it.
      {"a wrong magic at the bound", std::string(kMaxTokenBytes, 'M') + " 1\n",
       "unsupported mesh file header"},
      {"a wrong magic one byte past the bound", std::string(kMaxTokenBytes + 1, 'M') + " 1\n",
       header_unreadable},
      {"a wrong tag at the bound",
       "THARNWICK_MESH_ASCII 1\n" + std::string(kMaxTokenBytes, 'D') + " 2\n",
       "expected tag 'DIM', got '" + std::string(kMaxTokenBytes, 'D') + "'"},
      {"a wrong tag past the bound",
       "THARNWICK_MESH_ASCII 1\n" + std::string(kMaxTokenBytes + 2, 'D') + " 2\n",
       "expected tag 'DIM', got '" + std::string(kMaxTokenBytes, 'D') + "'"},
  };
}

// A run without white space costs a token's bytes, not the run's: the read
// stops at the bound with the message of that place, in C++ and in C.
TEST(MeshReader, TokensPastTheBoundAreRefusedWithTheirMessageAndLittleMemory) {
  // Checks that the table's cut at byte 27 still falls just before END, in case the shared string
  // is changed.
  ASSERT_EQ(kElements2.substr(0, 27), "ELEMENTS 2\n1 0 1 2\n1 0 2 3\n");
  for (const LongTokenFile& file : long_token_files()) {
    SCOPED_TRACE(file.name);
    TempFile temp(file.text);
    LevelsetMeshData mesh = kExample2Record;
    std::string message;
    std::size_t peak_bytes = 0;
    {
      PeakAllocation peak;
      EXPECT_FALSE(read_levelset_mesh_file(temp.path(), &mesh, &message));
      peak_bytes = peak.bytes();
    }
    EXPECT_EQ(message, file.message);
    EXPECT_TRUE(same_record(mesh, kExample2Record));
    EXPECT_LT(peak_bytes, std::size_t{64} << 10);

    // The C reader takes the same path; its message is a C string, so it
    // ends at a NUL byte of the token it quotes.
    tharnwick_mesh* c_mesh = nullptr;
    // Twice the bound leaves room for the longest quoted token and the words around it, so the
    // comparison below is not upset by a message cut to fit.
    char c_message[2 * kMaxTokenBytes];
    EXPECT_EQ(tharnwick_mesh_read(temp.path().c_str(), &c_mesh, c_message, sizeof c_message),
              0);
    // A failed read hands out no mesh, so there is nothing to release afterwards.
    EXPECT_EQ(c_mesh, nullptr);
    // Cuts the expected text at its first NUL. Where it has none, find returns npos and substr
    // gives the whole text. For the row with NUL bytes after the header, the C string ends right
    // after the opening quote of the quoted token.
    EXPECT_EQ(std::string(c_message), file.message.substr(0, file.message.find('\0')));
  }
}

#ifndef _WIN32
// A pipe fed from a child process: `prefix`, then `fill` bytes without end.
// The writer ends when the pipe's last reader has closed it.
struct EndlessPipe {
  // The value -1 in both fields marks a pipe that could not be started. Otherwise the caller owns
  // both: it must close the read end and then wait for the writer.
  int read_end = -1;
  pid_t writer = -1;
};

EndlessPipe start_endless_pipe(const std::string& prefix, char fill) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t writer = ::fork();
  // The writer first gives up its own copy of the read end. If it kept it, the pipe would have a
  // reader as long as the writer lived, and its writes would block instead of failing.
  if (writer == 0) {
    ::close(ends[0]);
    char block[4096];
    std::memset(block, fill, sizeof block);
    // Goes on to the endless part only if the prefix went out whole; with part of it missing, the
    // reader would fail at another step than the one intended.
    if (::write(ends[1], prefix.data(), prefix.size()) ==
        static_cast<ssize_t>(prefix.size())) {
      // Fills the pipe and then blocks until the reader takes something. Once no reader is left,
      // the write raises SIGPIPE, which ends the process by default; where that signal is ignored,
      // write returns -1 and the loop ends.
      while (::write(ends[1], block, sizeof block) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  // Without a writer the pipe is of no use, so the remaining end is closed and the default -1
  // values tell the caller.
  if (writer < 0) {
    ::close(ends[0]);
    return {};
  }
  return {ends[0], writer};
}

// One place in the grammar where the input runs on without white space, with the message expected
// there. The prefix and the fill are used only when the input comes through a pipe.
struct EndlessInput {
  const char* name;
  bool through_pipe;  // else /dev/zero itself
  std::string prefix;
  char fill;
  std::string message;
};

// The reader on input that never ends: /dev/zero, and pipes fed without end
// where a token is expected. It stops at the bound, so under an address-space
// limit it fails with its message instead of running out of memory.
TEST(MeshReader, EndlessInputFailsAtTheBoundUnderASmallAddressSpaceLimit) {
  const std::string nodes_of = kHeader2 + kNodes4;
  // The fill continues the kind of token expected: digits where a number is due, NUL bytes where a
  // tag or the magic is due. Nothing but the token's length can then end the scan.
  const EndlessInput inputs[] = {
      {"/dev/zero", false, "", '\0', "failed to read mesh file header"},
      {"NUL bytes from the start", true, "", '\0', "failed to read mesh file header"},
      {"the header line, then NUL bytes", true, "THARNWICK_MESH_ASCII 1\n", '\0',
       "expected tag 'DIM', got '" + std::string(kMaxTokenBytes, '\0') + "'"},
      {"digits for the node count", true, kHeader2 + "NODES ", '9',
       "NODES must be positive"},
      {"digits for a coordinate", true, kHeader2 + "NODES 1\n", '1',
       "failed to read coordinates for node 0"},
      {"digits for a node index", true, nodes_of + "ELEMENTS 1\n1 0 ", '0',
       "failed to read connectivity 1 for element 0"},
  };
  for (const EndlessInput& input : inputs) {
    SCOPED_TRACE(input.name);
    EndlessPipe pipe;
    std::string path = "/dev/zero";
    if (input.through_pipe) {
      // A new pipe and writer for each row; the loop closes and waits for them at its end, so no
      // more than one writer is running at a time.
      pipe = start_endless_pipe(input.prefix, input.fill);
      ASSERT_GE(pipe.read_end, 0);
      // Names the open descriptor as a path, since the reader takes a path. The child that does
      // the reading is forked later and inherits the descriptor, so the same path leads to the
      // same pipe there.
      path = "/dev/fd/" + std::to_string(pipe.read_end);
    }
    const auto read = [&path] {
      LevelsetMeshData mesh;
      std::string message;
      return read_levelset_mesh_file(path, &mesh, &message) ? std::string("read") : message;
    };
#ifdef READER_TEST_UNDER_SHADOW_MEMORY
    // No address-space limit leaves room for the sanitizer's shadow memory:
    // the peak allocation tells instead.
    std::string report;
    std::size_t peak_bytes = 0;
    {
      PeakAllocation peak;
      report = read();
      peak_bytes = peak.bytes();
    }
    EXPECT_EQ(report, input.message);
    EXPECT_LT(peak_bytes, std::size_t{64} << 10);
#else
    // A reader that went on without bound would exhaust the limit, or on a
    // run it keeps none of, never return: the alarm then ends the child,
    // long after a bounded read has finished.
    const ChildOutcome outcome = run_in_child_with_headroom(
        [&read] {
          ::alarm(120);
          return read();
        },
        std::size_t{64} << 20);
    // False if the alarm had to end the child, which is how a read that never returns shows up
    // without hanging the test run.
    EXPECT_TRUE(outcome.exited_normally);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.report;
    EXPECT_EQ(outcome.report, input.message);
#endif
    // The writer is set only for rows that go through a pipe; for /dev/zero it keeps its default
    // of -1 and there is nothing to close or wait for.
    if (pipe.writer > 0) {
      // The last reader gone, the writer's next write fails and it ends.
      ::close(pipe.read_end);
      int status = 0;
      // Waiting removes the ended child from the process table. It has to follow the close: with
      // the read end still open, the writer would stay blocked and this call would not return.
      EXPECT_EQ(::waitpid(pipe.writer, &status, 0), pipe.writer);
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// Internals: tags, advance reservation, the connectivity limit.

TEST(MeshReaderInternals, ExpectTag) {
  // An expected message of "before" means the string must be left as it was, which is what a match
  // requires.
  struct Row {
    const char* input;
    const char* tag;
    bool ok;
    const char* message;  // expected in the message string afterwards
  };
  // The tag must match the whole token, so both "ENDS" and "EN" are refused for END, and upper and
  // lower case differ. White space in front is skipped, and a token that never begins is reported
  // as missing, not as wrong.
  const Row rows[] = {
      {"END", "END", true, "before"},
      {" \r\n\tEND\r\n", "END", true, "before"},
      {"", "END", false, "missing tag: END"},
      {" \r\n ", "NODES", false, "missing tag: NODES"},
      {"end", "END", false, "expected tag 'END', got 'end'"},
      {"ENDS", "END", false, "expected tag 'END', got 'ENDS'"},
      {"EN", "END", false, "expected tag 'END', got 'EN'"},
      {"DIM:3", "DIM", false, "expected tag 'DIM', got 'DIM:3'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    std::istringstream in(row.input);
    std::string message = "before";
    EXPECT_EQ(expect_tag(in, row.tag, &message), row.ok);
    EXPECT_EQ(message, row.message);
    // A second stream over the same text, because the first call has used up its token. Without a
    // message string the answer must not change.
    std::istringstream again(row.input);
    EXPECT_EQ(expect_tag(again, row.tag, nullptr), row.ok);
  }
  // Only one token is taken.
  std::istringstream in("DIM 3");
  // The number after the tag must still be there to read, so the call may not take the rest of the
  // line.
  ASSERT_TRUE(expect_tag(in, "DIM", nullptr));
  int value = 0;
  EXPECT_TRUE(in >> value);
  EXPECT_EQ(value, 3);
  // Of a longer run, one byte more than the bound, and the message quotes
  // the bound's bytes.
  std::istringstream run(" " + std::string(3 * kMaxTokenBytes, 'D'));
  std::string message;
  EXPECT_FALSE(expect_tag(run, "DIM", &message));
  EXPECT_EQ(message, "expected tag 'DIM', got '" + std::string(kMaxTokenBytes, 'D') + "'");
  // One blank plus kMaxTokenBytes + 1 bytes of the run make kMaxTokenBytes + 2. The run is three
  // times the bound, so the stream has not reached its end and tellg still gives a position.
  EXPECT_EQ(run.tellg(), static_cast<std::streamoff>(kMaxTokenBytes + 2));
}

TEST(MeshReaderInternals, AdvanceReservationIsBoundedByTheFileSize) {
  struct Row {
    std::uint64_t count, file_size, min_bytes, expected;
  };
  // Held in 64 bits so that 8 * int_max in the table below does not overflow.
  const std::uint64_t int_max = 2147483647;
  const Row rows[] = {
      {4, 1000, kMinNodeLineBytes, 4},                 // honest: the count
      {2000000000, 40, kMinNodeLineBytes, 6},          // lying: what 40 bytes hold
      {int_max, 0, kMinNodeLineBytes, 0},              // size unknown: nothing
      {10, 4, kMinNodeLineBytes, 0},                   // too short for "0 0 0"
      {10, 5, kMinNodeLineBytes, 1},                   // "0 0 0" at the end
      {10, 11, kMinNodeLineBytes, 2},                  // "0 0 0\n0 0 0"
      {10, 16, kMinNodeLineBytes, 2},
      {10, 17, kMinNodeLineBytes, 3},
      {10, 7, kMinElementRecordBytes, 1},              // "1 0 0 0"
      {10, 15, kMinElementRecordBytes, 2},             // "1 0 0 0 1 0 0 0"
      {int_max, UINT64_MAX, kMinNodeLineBytes, int_max},  // no overflow at the top
      {8 * int_max, UINT64_MAX, kMinConnectivityEntryBytes, 8 * int_max},
      {UINT64_MAX, UINT64_MAX, 2, std::uint64_t{1} << 63},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.count << " items in " << row.file_size
                                    << " bytes of " << row.min_bytes);
    EXPECT_EQ(advance_reservation(row.count, row.file_size, row.min_bytes), row.expected);
  }
}

TEST(MeshReaderInternals, ConnectivityFitsWithinThe32BitLimit) {
  struct Row {
    std::size_t entries;
    int nodes;
    bool fits;
  };
  const std::size_t limit = kMaxConnectivityEntries;
  ASSERT_EQ(limit, 2147483647u);
  // Pairs on either side of the limit: the new total may equal it but not pass it. With 8 nodes,
  // limit - 8 entries still fit and limit - 7 do not. Adding nothing to a full array fits.
  const Row rows[] = {
      {0, 8, true},          {limit - 8, 8, true},  {limit - 7, 8, false},
      {limit - 3, 3, true},  {limit - 2, 3, false}, {limit, 3, false},
      {limit, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.entries << " + " << row.nodes);
    EXPECT_EQ(connectivity_fits(row.entries, row.nodes, limit), row.fits);
  }
  // An element larger than the whole limit, with nothing stored yet. A check written as entries <=
  // limit - nodes would compute 7 - 8 in unsigned arithmetic, wrap to a huge number and accept it.
  EXPECT_FALSE(connectivity_fits(0, 8, 7));
}

TEST(MeshReaderInternals, ConnectivityPastTheLimitIsRefused) {
  // The same check as at 2147483647 entries, with a limit a small file
  // reaches: three triangles fill nine entries.
  const std::string nodes_of = kHeader2 + kNodes4;
  // The limit is set per row, so files of a few elements can reach it.
  struct Row {
    const char* name;
    std::string text;
    std::size_t limit;
    const char* message;  // empty: the file reads
  };
  // Besides the limit itself, the rows fix its place among the checks. With a limit of 3, one
  // triangle fills it. A second record of type 8 is then refused for its type, which is judged
  // before the limit, while "1 x" is refused for the limit before its unreadable index is looked
  // at.
  const Row rows[] = {
      {"exactly at the limit", nodes_of + "ELEMENTS 3 1 0 1 2 1 0 2 3 1 1 2 3 END", 9, ""},
      {"one element past it", nodes_of + "ELEMENTS 4 1 0 1 2 1 0 2 3 1 1 2 3 1 0 1 3 END",
       9, "too many connectivity entries at element 3"},
      {"past it on the first element", nodes_of + "ELEMENTS 1 2 0 1 2 3 END", 3,
       "too many connectivity entries at element 0"},
      {"the type code is judged first", nodes_of + "ELEMENTS 2 1 0 1 2 8 0 END", 3,
       "unsupported element type 8 at element 1"},
      {"the limit is judged before the indices", nodes_of + "ELEMENTS 2 1 0 1 2 1 x END",
       3, "too many connectivity entries at element 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFile file(row.text);
    LevelsetMeshData mesh = kExample2Record;
    std::string message = "before";
    const bool ok = read_levelset_mesh_file_limited(file.path(), &mesh, &message, row.limit);
    // An empty expected message marks the row that must read. Comparing the first character is
    // enough, as no failure has an empty message.
    if (*row.message == '\0') {
      EXPECT_TRUE(ok) << message;
      EXPECT_EQ(message, "before");
      // The row that reads is the one that fills its limit exactly: three triangles give nine
      // entries, so nothing was dropped to stay within it.
      EXPECT_EQ(mesh.element_connectivity.size(), row.limit);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(message, row.message);
      EXPECT_TRUE(same_record(mesh, kExample2Record));
    }
  }
}

}  // namespace
}  // namespace tharnwick
