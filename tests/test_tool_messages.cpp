// The lines tharnwick-reinit and tharnwick-make-mesh say when they refuse
// something, word for word with their exit statuses: each says what was
// found and what the tool takes, names the element, line or value, keeps
// the system's reason, and is one line of bounded length.
#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include "structured_mesh.h"
#include "tool_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tool_test;

// Set by the build as a macro. run_command pastes it unquoted into a shell line, so the path must
// hold no blanks or shell characters.
const std::string kMakeMesh = THARNWICK_MAKE_MESH_TOOL;

// The first line of a text, without its line feed.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Counts line feeds rather than lines: a text with no line feed at its end counts one fewer.
// Expecting 1 therefore also requires that the message is terminated.
std::size_t line_count(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// Runs a whole shell line, so a test can put another program before the tool or pipe its output
// onward, as the device and permission tests do. The parentheses make a subshell, so both
// redirections cover the entire pipeline and not just its last command.
ToolRun run_command(const std::string& command_line) {
  // These paths go into the command unquoted and are the same names at each call. A result has to
  // be copied into the ToolRun before the next call overwrites the files.
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  const int raw = std::system(("(" + command_line + ") > " + out + " 2> " + err).c_str());
  // The status is what the shell returns, for a pipeline that of its last command. It is -1 when
  // the shell itself did not exit normally.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

// A 2-D text mesh of two triangles whose node 1 holds `phi_1` after its
// coordinates and whose node 3 line is `node_3` whole.
std::string two_triangles(const std::string& phi_1, const std::string& node_3) {
  return "THARNWICK_MESH_ASCII 1\nDIM 2\nNODES 4\n0 0 0 -1\n1 0 0 " + phi_1 + "\n1 1 0 1\n" +
         node_3 + "\nELEMENTS 2\n1 0 1 2\n1 0 2 3\nEND\n";
}

// A .vtu of the points and cells given, with the point array "phi".
void write_vtu(const std::string& path, const std::vector<std::array<double, 3>>& points,
               int cell_type, const std::vector<vtkIdType>& cell) {
  vtkNew<vtkPoints> coordinates;
  for (const auto& p : points) coordinates->InsertNextPoint(p.data());
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(coordinates);
  // An empty cell list leaves a grid of points alone, and cell_type then goes unused.
  if (!cell.empty()) {
    grid->InsertNextCell(cell_type, static_cast<vtkIdType>(cell.size()), cell.data());
  }
  vtkNew<vtkDoubleArray> phi;
  phi->SetName("phi");
  // The first point gets -1 and the others 1, so phi changes sign within the cell.
  for (std::size_t i = 0; i < points.size(); ++i) phi->InsertNextValue(i == 0 ? -1.0 : 1.0);
  grid->GetPointData()->AddArray(phi);
  vtkNew<vtkXMLUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName(path.c_str());
  // A failed assertion returns from this helper but not from the test that called it, which goes
  // on with its next statement. ASSERT_EQ also needs the function to return void.
  ASSERT_EQ(writer->Write(), 1);
}

// Joined to the expected lines of the first table below, whose entries leave it out.
const std::string kPrefix = "tharnwick-reinit: ";

// Works in three steps: write the input files, run the tool once per row of a table, compare
// status and first line exactly. The rows name files made above them, so a new row needs its file
// written before the loop.
TEST(ToolMessages, EachRefusalIsOneExactLineWithItsStatus) {
  // An example mesh that reads without trouble, so a row using it is refused for its options
  // alone.
  const std::string good = kExamples + "/circle_triangles.mesh";
  // Text meshes whose phi column does not read.
  const struct {
    // VTK files of other kinds are in the list too. The two PolyData files expect the same message
    // although one has its type attribute second and on a line of its own, so the type must be
    // found wherever it stands in the tag.
    const char* name;
    // For cut.vtu, points_only.vtu, quadratic.vtu and pyramid.vtu this is a placeholder,
    // overwritten below once their real bytes have been made.
    std::string content;
  } files[] = {
      {"nan.mesh", two_triangles("nan", "0 1 0 1")},
      {"inf.mesh", two_triangles("-inf", "0 1 0 1")},
      {"huge.mesh", two_triangles("1e999", "0 1 0 1")},
      {"comma.mesh", two_triangles("1", "0 1 0,5 1")},
      {"short.mesh", two_triangles("1", "0 1 0")},
      {"stray.mesh", "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0\n1 0 0\n0 1 0 0.5 remark\n"
                     "ELEMENTS 1 1 0 1 2 END\n"},
      {"attributes.vtp", "<?xml version=\"1.0\"?>\n<VTKFile header_type=\"UInt64\" "
                         "type=\"PolyData\">\n<PolyData/></VTKFile>\n"},
      {"nan_column.mesh", "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0 NaN\n1 0 0 NaN\n"
                          "0 1 0 NaN\nELEMENTS 1 1 0 1 2 END\n"},
      {"cut.vtu", ""},
      {"points_only.vtu", ""},
      {"poly.vtp", "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"0.1\">\n"
                   "<PolyData><Piece NumberOfPoints=\"0\"/></PolyData></VTKFile>\n"},
      {"structured.vts", "<VTKFile type=\"StructuredGrid\" version=\"0.1\">\n"
                         "<StructuredGrid WholeExtent=\"0 1 0 1 0 0\"/></VTKFile>\n"},
      {"poly.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 0 double\n"},
      {"quadratic.vtu", ""},
      {"pyramid.vtu", ""},
  };
  for (const auto& file : files) write_file(temp_path(file.name), file.content);
  // The whole .vtu of a mesh, cut inside its appended data: VTK's reader
  // would take it for a smaller grid.
  const std::string whole = temp_path("whole.vtu");
  // Has to succeed before the rest: cut.vtu is made from this file, and the --extend rows read it
  // whole.
  ASSERT_EQ(run_tool(good + " -o " + whole).status, 0);
  const std::string bytes = read_file(whole);
  // The last 200 bytes take the closing </VTKFile> tag with them, which is what the expected
  // message names.
  write_file(temp_path("cut.vtu"), bytes.substr(0, bytes.size() - 200));
  // With no cell given the type is not used; the row expects "3 points and no cells".
  write_vtu(temp_path("points_only.vtu"), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, VTK_EMPTY_CELL, {});
  // Three corners and three mid-edge points: a valid VTK cell, number 22, of a kind the library
  // does not take.
  write_vtu(temp_path("quadratic.vtu"),
            {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {.5, 0, 0}, {.5, .5, 0}, {0, .5, 0}},
            VTK_QUADRATIC_TRIANGLE, {0, 1, 2, 3, 4, 5});
  // A unit square with its apex at height 1. The library takes pyramids, so this file is refused
  // for --reference and not for its cells. The message says type 6, the library's own number,
  // whereas the quadratic triangle is reported by its VTK number.
  write_vtu(temp_path("pyramid.vtu"), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {.5, .5, 1}},
            VTK_PYRAMID, {0, 1, 2, 3, 4});
  // Stands where a mesh file should be, to get the system's reason "Is a directory" rather than
  // "No such file or directory".
  const std::string directory = temp_path("a_directory");
  ::mkdir(directory.c_str(), 0755);

  const auto at = [](const char* name) { return temp_path(name); };
  const std::string all_or_none =
      "node phi values must be present for all nodes or omitted for all nodes; ";
  // Ends the messages about a word that is no finite decimal number. The comma.mesh row goes
  // without it: there z reads as 0, ',5' is left over, and the message explains the decimal point
  // instead.
  const std::string takes = "; the format takes finite decimal numbers (1.5, -2e-3)";
  // Taken from the library at run time, so the pyramid row follows the library's wording if that
  // changes.
  const std::string invalid_element = tharnwick_result_string(THARNWICK_UNUSABLE_ELEMENT_TYPE);
  const struct {
    std::string arguments;
    // In this table 2 is a usage error, 3 a file that cannot be opened or is not of a kind the
    // tool takes, 4 a mesh without phi values and 12 an element the chosen function does not take.
    int status;
    std::string line;  // the first line on standard error, without "tharnwick-reinit: "
  } rows[] = {
      {at("nan.mesh"), 3,
       at("nan.mesh") + ": " + all_or_none +
           "3 of 4 node lines have one, line 5 (node 1) has none: after z comes 'nan', which "
           "is not a finite number" + takes},
      {at("inf.mesh"), 3,
       at("inf.mesh") + ": " + all_or_none +
           "3 of 4 node lines have one, line 5 (node 1) has none: after z comes '-inf', which "
           "is not a finite number" + takes},
      {at("huge.mesh"), 3,
       at("huge.mesh") + ": " + all_or_none +
           "3 of 4 node lines have one, line 5 (node 1) has none: after z comes '1e999', "
           "beyond the range of a double" + takes},
      {at("comma.mesh"), 3,
       at("comma.mesh") + ": " + all_or_none +
           "3 of 4 node lines have one, line 7 (node 3) has none: after z comes ',5': the "
           "format's decimal point is '.', and blanks separate its fields"},
      {at("short.mesh"), 3,
       at("short.mesh") + ": " + all_or_none +
           "3 of 4 node lines have one, line 7 (node 3) has none: it ends after z"},
      {at("stray.mesh"), 3,
       at("stray.mesh") + ": " + all_or_none +
           "1 of 3 node lines have one, the first, line 4 (node 2), has '0.5' after z"},
      {at("attributes.vtp"), 3,
       at("attributes.vtp") + ": a VTK PolyData file (VTKFile type \"PolyData\"); the tool "
                              "reads unstructured grids (type \"UnstructuredGrid\", .vtu)"},
      {at("nan_column.mesh"), 4,
       at("nan_column.mesh") + ": mesh file has no phi values: line 2 (node 0) has none, "
                               "after z comes 'NaN', which is not a finite number" + takes},
      {at("cut.vtu"), 3,
       at("cut.vtu") + ": the file ends without its closing </VTKFile> tag: it is cut short"},
      {at("points_only.vtu"), 3,
       at("points_only.vtu") +
           ": the grid has 3 points and no cells; the tool takes 2-D or 3-D cells on the points"},
      {at("poly.vtp"), 3,
       at("poly.vtp") + ": a VTK PolyData file (VTKFile type \"PolyData\"); the tool reads "
                        "unstructured grids (type \"UnstructuredGrid\", .vtu)"},
      {at("structured.vts"), 3,
       at("structured.vts") + ": a VTK StructuredGrid file (VTKFile type \"StructuredGrid\"); "
                              "the tool reads unstructured grids (type \"UnstructuredGrid\", "
                              ".vtu)"},
      {at("poly.vtk"), 3,
       at("poly.vtk") + ": DATASET POLYDATA: the tool reads unstructured grids (DATASET "
                        "UNSTRUCTURED_GRID)"},
      {at("quadratic.vtu"), 3,
       at("quadratic.vtu") + ": cell 0 is a vtkQuadraticTriangle (VTK cell type 22), which "
                             "the library does not take; it takes linear triangles and "
                             "quadrilaterals (2-D), tetrahedra, wedges, pyramids and "
                             "hexahedra (3-D)"},
      {at("pyramid.vtu") + " --reference", 12,
       at("pyramid.vtu") + ": " + invalid_element +
           ": element 0: a pyramid (type 6), which --reference (the reference function) does "
           "not take; leave out --reference: the fast function takes pyramids"},
      {at("no_such.mesh"), 3,
       at("no_such.mesh") + ": failed to open mesh file: " + at("no_such.mesh") +
           ": No such file or directory"},
      {directory, 3, directory + ": failed to open mesh file: " + directory + ": Is a directory"},
      {good + " --max-distance nan", 2, "--max-distance takes a finite number, not 'nan'"},
      {good + " --max-distance 1e999", 2, "--max-distance takes a finite number, not '1e999'"},
      {good + " --iso inf", 2, "--iso takes a finite number, not 'inf'"},
      {good + " --iso -nan", 2, "--iso takes a finite number, not '-nan'"},
      {at("whole.vtu") + " --extend speed,speed -o " + at("x.vtu"), 2,
       "--extend names \"speed\" twice; each array is extended once"},
      {at("whole.vtu") + " --extend speed --extend phi,speed -o " + at("x.vtu"), 2,
       "--extend names \"speed\" twice; each array is extended once"},
      {good + " -o " + at("x.dat"), 2,
       "cannot tell the format of the output " + at("x.dat") +
           " by its extension; accepted: OUTPUT.vtu (VTK XML), OUTPUT.vtk (VTK legacy), "
           "OUTPUT.txt or - (one distance per line), a device or FIFO (text), or name it with "
           "--format"},
      {good + " -o " + at("x.vtu") + " --format text", 2,
       "--format text, but the output " + at("x.vtu") + " names the vtu format; nothing written"},
      {good + " --format csv -o /dev/null", 2, "--format takes vtu, vtk or text, not 'csv'"},
      {good + " --format text", 2,
       "--format names the format of -o OUTPUT; without -o nothing is written"},
  };
  for (const auto& row : rows) {
    // Puts the arguments into a failure report, which would otherwise not tell which row failed.
    SCOPED_TRACE(row.arguments);
    const ToolRun run = run_tool(row.arguments);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(first_line(run.err), kPrefix + row.line);
    // A usage error is followed by the usage; anything else is the one line.
    if (row.status == 2) {
      // Compares the 7 characters after the first line feed. If there is no line feed, npos + 1
      // wraps to 0 and the comparison starts at the tool's name, so the check fails as it should.
      EXPECT_EQ(run.err.compare(run.err.find('\n') + 1, 7, "usage: "), 0) << run.err;
    } else {
      // Counts over all of standard error, so a second line from a library, such as a VTK warning,
      // fails the row too.
      EXPECT_EQ(line_count(run.err), 1u) << run.err;
    }
    // A refusal leaves standard output empty, so a program reading distances from it gets none.
    EXPECT_TRUE(run.out.empty());
  }
  // std::remove deletes a directory as well, provided it is empty.
  std::remove(directory.c_str());
}

// The system's reason stays in the line, "Permission denied" included (as
// user nobody when the test runs as root, who may read anything).
TEST(ToolMessages, AnUnreadableMeshFileKeepsTheSystemsReason) {
  // The returned name ends in a slash, as file names are appended to it directly.
  const std::string directory = make_scratch_directory();
  const std::string mesh = directory + "locked.mesh";
  write_file(mesh, read_file(kExamples + "/circle_triangles.mesh"));
  ::chmod(mesh.c_str(), 0);
  // Mode 0 does not stop root, so as root the tool is started with user and group 65534 and no
  // supplementary groups. For an ordinary user the prefix is empty and the mode alone is enough.
  const std::string as_other_user =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // Goes through run_command because the user switch has to stand before the tool's path.
  const ToolRun run = run_command(as_other_user + kTool + " " + mesh);
  EXPECT_EQ(run.status, 3);
  // Compares all of standard error, final line feed included, so this one check also covers the
  // line count. The path appears twice: once as the tool's own prefix, once in the reason it
  // passes on.
  EXPECT_EQ(run.err, std::string("tharnwick-reinit: ") + mesh + ": failed to open mesh file: " +
                         mesh + ": Permission denied\n");
  remove_scratch_directory(directory);
}

// Whatever the user or the file gave, the line stays one line of bounded
// length: a name of 100000 bytes, a file name with a line feed, a file of
// many arrays.
TEST(ToolMessages, LinesStayOneLineOfBoundedLength) {
  const std::string vtu = temp_path("arrays.vtu");
  {
    vtkNew<vtkPoints> points;
    // The points are (0,0), (1,1) and (2,4). The square keeps them off one line, so the triangle
    // has area 1 and is not itself a cause for refusal.
    for (const double p : {0.0, 1.0, 2.0}) points->InsertNextPoint(p, p * p, 0.0);
    vtkNew<vtkUnstructuredGrid> grid;
    grid->SetPoints(points);
    const vtkIdType triangle[3] = {0, 1, 2};
    grid->InsertNextCell(VTK_TRIANGLE, 3, triangle);
    // None of the 40 arrays is called "phi", so the tool has to say what it found instead. Their
    // names add up to 12070 bytes, far above the 1000 allowed beyond the path, so a message
    // listing them in full would fail.
    for (int a = 0; a < 40; ++a) {
      vtkNew<vtkDoubleArray> array;
      // The names share their first 300 bytes and differ in the number at the end.
      array->SetName((std::string(300, 'a') + std::to_string(a)).c_str());
      for (int i = 0; i < 3; ++i) array->InsertNextValue(i);
      grid->GetPointData()->AddArray(array);
    }
    vtkNew<vtkXMLUnstructuredGridWriter> writer;
    writer->SetInputData(grid);
    writer->SetFileName(vtu.c_str());
    ASSERT_EQ(writer->Write(), 1);
  }
  // Within what one argument may hold (128 KiB on Linux), twice over.
  const std::string long_name(50000, 'x');
  // The reader quotes 1024 bytes of a token where a tag belongs; NUL bytes
  // among them.
  const std::string long_token = temp_path("long_token.mesh");
  // The string is built with an explicit length, so its 3000 NUL bytes are kept. They stand where
  // the reader expects the tag DIM.
  write_file(long_token, "THARNWICK_MESH_ASCII 1 " + std::string(3000, '\0') + " 2\n");
  // No file is written under this name, so opening it fails and the name is echoed in the message.
  // The rows wrap it in single quotes, without which the shell would end the command at the line
  // feed.
  const std::string with_line_feed = temp_path("line\nfeed.mesh");
  const std::string good = kExamples + "/circle_triangles.mesh";
  const struct {
    std::string arguments;
    int status;
    // The bound adds the path's length where the message repeats the path, as temporary
    // directories differ in length. The name with a line feed occurs twice, hence the factor 2;
    // the fixed words around it, "No such file or directory" included, come to 73 bytes of the 100
    // allowed.
    std::size_t longest;  // bytes of the first line, at most
  } rows[] = {
      // Eight names listed, each cut to 64 bytes.
      {vtu + " --array " + long_name, 4, 1000 + vtu.size()},
      {vtu, 4, 1000 + vtu.size()},
      {good + " --iso " + long_name, 2, 200},
      {good + " --extend " + long_name + "," + long_name + " -o x.vtu", 2, 200},
      {"'" + with_line_feed + "'", 3, 100 + 2 * with_line_feed.size()},
      {long_token, 3, 200 + long_token.size()},
  };
  for (const auto& row : rows) {
    // Cut to 200 bytes, since the arguments themselves run to 100000 bytes.
    SCOPED_TRACE(row.arguments.substr(0, 200));
    const ToolRun run = run_tool(row.arguments);
    EXPECT_EQ(run.status, row.status) << run.err.substr(0, 2000);
    EXPECT_LE(first_line(run.err).size(), row.longest) << run.err.substr(0, 2000);
    // Usage errors are left out because the usage text follows their first line.
    if (row.status != 2) EXPECT_EQ(line_count(run.err), 1u) << run.err.substr(0, 2000);
  }
  // Of the 3000 bytes, 64 are shown, each NUL as '?', and "..." marks the cut.
  EXPECT_EQ(first_line(run_tool(long_token).err),
            "tharnwick-reinit: " + long_token + ": expected tag 'DIM', got '" +
                std::string(64, '?') + "...'");
  // The file name's line feed is shown as '?'.
  EXPECT_NE(run_tool("'" + with_line_feed + "'").err.find("line?feed.mesh"), std::string::npos);
}

// The text format reads "2.7D-1" as 2.7: the tool runs, and says once how
// many node lines hold text after their phi value, and where the first is.
TEST(ToolMessages, TextAfterPhiValuesIsOneWarningLine) {
  const std::string glued = temp_path("glued.mesh"), clean = temp_path("clean.mesh");
  write_file(glued, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 4 remark\n0 0 0 -1\n1 0 0 2.7D-1\n"
                    "1 1 0 1\n0 1 0 0,27\nELEMENTS 2\n1 0 1 2\n1 0 2 3\nEND\n");
  // The same mesh with its numbers written properly, 0.27 and 0, so that nothing follows a phi
  // value.
  write_file(clean, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 4\n0 0 0 -1\n1 0 0 0.27\n"
                    "1 1 0 1\n0 1 0 0\nELEMENTS 2\n1 0 1 2\n1 0 2 3\nEND\n");
  // The output "-" sends the distances to standard output while the warning goes to standard
  // error, so the two can be checked apart. The status stays 0: leftover text is no refusal.
  const ToolRun run = run_tool(glued + " -o -");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(first_line(run.err),
            "tharnwick-reinit: warning: " + glued +
                ": 2 node lines have text after their phi value (the first, line 3, has "
                "'2.7D-1', read as phi = 2.7): the format reads a number up to the first "
                "character that cannot continue it and ignores the rest of the line");
  // The values read are the library reader's, and so are the distances.
  EXPECT_TRUE(run.out == distance_lines(glued));
  // One line of text after phi, and its words in the singular.
  const std::string one = temp_path("one.mesh");
  // Here the leftover is separated by blanks: phi is 1 and "0.5 7" is extra. The message quotes
  // the text from the phi value on, '1 0.5 7', not just the part ignored.
  write_file(one, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0 -1\n1 0 0 1 0.5 7\n0 1 0 1\n"
                  "ELEMENTS 1 1 0 1 2 END\n");
  EXPECT_EQ(first_line(run_tool(one).err),
            "tharnwick-reinit: warning: " + one +
                ": 1 node line has text after its phi value (the first, line 3, has '1 0.5 7', "
                "read as phi = 1): the format reads a number up to the first character that "
                "cannot continue it and ignores the rest of the line");
  // No warning for a clean file, nor when --phi-file replaces the column.
  const std::string phi = temp_path("phi.txt");
  // One value per node, in node order: four lines for the four nodes of glued.mesh.
  write_file(phi, "-1\n1\n1\n0\n");
  for (const std::string& arguments : {clean, glued + " --phi-file " + phi}) {
    SCOPED_TRACE(arguments);
    const ToolRun quiet = run_tool(arguments);
    EXPECT_EQ(quiet.status, 0);
    // Looks for the word alone, so other text on standard error would not fail a quiet run.
    EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
  }
}

// A device without an extension gets the text format in place, or the
// format --format names; so does any name with --format.
TEST(ToolMessages, DevicesAndFormatOption) {
  const std::string good = kExamples + "/circle_triangles.mesh";
  // The reference text for the outputs below. The comparisons use EXPECT_TRUE with ==, so a
  // mismatch reports false instead of printing both texts.
  const std::string expected = distance_lines(good);
  // Accepted without --format, unlike the regular file x.dat in the refusals, which also has no
  // known extension.
  EXPECT_EQ(run_tool(good + " -o /dev/null").status, 0);
  // Standard output a pipe: /dev/stdout leads to /proc/self/fd/1 and on
  // to "pipe:[...]", which names no file.
  const std::string piped = temp_path("piped");
  // Inside run_command the tool's standard output is the pipe, and cat stores what arrives. The
  // status is cat's, as the last command of the pipeline, so the comparison of the stored text is
  // what checks the tool's own work.
  const ToolRun to_pipe = run_command(kTool + " " + good + " -o /dev/stdout | cat > " + piped);
  EXPECT_EQ(to_pipe.status, 0) << to_pipe.err;
  EXPECT_TRUE(read_file(piped) == expected);
  const ToolRun vtu_to_pipe =
      run_command(kTool + " " + good + " -o /dev/stdout --format vtu | cat > " + piped);
  EXPECT_EQ(vtu_to_pipe.status, 0) << vtu_to_pipe.err;
  // rfind with position 0 can match at the start alone, which makes this a test that the text
  // begins with "<?xml".
  EXPECT_EQ(read_file(piped).rfind("<?xml", 0), 0u);
  std::remove(piped.c_str());
  const std::string dat = temp_path("result.dat");
  // The same extension is refused without --format; naming the format settles it.
  EXPECT_EQ(run_tool(good + " --format text -o " + dat).status, 0);
  EXPECT_TRUE(read_file(dat) == expected);
  // An extension that agrees is fine.
  const std::string vtk = temp_path("result.vtk");
  EXPECT_EQ(run_tool(good + " --format vtk -o " + vtk).status, 0);
  EXPECT_EQ(read_file(vtk).rfind("# vtk DataFile", 0), 0u);
  std::remove(dat.c_str());
  std::remove(vtk.c_str());
}

// Checks the wording of one paragraph of the help, so rephrasing the --extend text means changing
// this test as well.
TEST(ToolMessages, HelpOfExtendNeedsNoClosestPoints) {
  const ToolRun help = run_tool("--help");
  ASSERT_EQ(help.status, 0);
  const std::size_t extend = help.out.find("  --extend NAMES");
  ASSERT_NE(extend, std::string::npos);
  // Cuts from the --extend heading to the next "  -o ". Were that missing, the count would be huge
  // and substr would stop at the end of the text, so the paragraph would just be longer.
  const std::string paragraph = help.out.substr(extend, help.out.find("  -o ", extend) - extend);
  EXPECT_EQ(paragraph.find("with --closest-points"), std::string::npos) << paragraph;
  EXPECT_NE(paragraph.find("the two go together or alone"), std::string::npos) << paragraph;
  // And indeed --extend runs without --closest-points (test_tool_command_line
  // checks the values).
}

// ---- tharnwick-make-mesh -------------------------------------------------------

// The format follows the name; the mesh is the generator's, bit for bit.
TEST(ToolMessages, MakeMeshWritesTheFormatItsOutputNames) {
  const tharnwick::MeshShape shapes[] = {tharnwick::MeshShape::tetrahedra,
                                         tharnwick::MeshShape::pyramids,
                                         tharnwick::MeshShape::hybrid};
  for (const tharnwick::MeshShape shape : shapes) {
    const std::string name = tharnwick::mesh_shape_name(shape);
    SCOPED_TRACE(name);
    // Built with the arguments the tool is expected to use for "4": four cells per axis from -1 to
    // 1. If the tool's defaults change, these have to change with them.
    tharnwick::LevelsetMeshData mesh = tharnwick::make_structured_mesh(shape, 4, -1.0, 1.0);
    // Zero on the sphere of radius 0.5, and no distance: it is -0.75 at the centre and 8.25 at the
    // corner (1,1,1), with slope 3 at the surface. It must match the tool's own formula to the
    // last bit, as the values are compared without tolerance.
    tharnwick::assign_level_set(mesh, [](double x, double y, double z) {
      return 3.0 * (x * x + y * y + z * z - 0.25);
    });
    // The capital letters check that the extension is recognised whatever its case.
    for (const char* extension : {".vtu", ".VTK"}) {
      SCOPED_TRACE(extension);
      const std::string path = temp_path(name + extension);
      const ToolRun made = run_command(kMakeMesh + " " + name + " 4 -o " + path);
      ASSERT_EQ(made.status, 0) << made.err;
      // Holds its own reference, so the grid outlives the reader, which is destroyed at the end of
      // its branch.
      vtkSmartPointer<vtkUnstructuredGrid> grid;
      // Tells the two extensions apart by case: 'v' is the XML file, 'V' the legacy one.
      if (extension[1] == 'v') {
        vtkNew<vtkXMLUnstructuredGridReader> reader;
        reader->SetFileName(path.c_str());
        reader->Update();
        grid = reader->GetOutput();
      } else {
        vtkNew<vtkUnstructuredGridReader> reader;
        reader->SetFileName(path.c_str());
        reader->Update();
        grid = reader->GetOutput();
      }
      // Both counts are checked first because the loop below indexes the generator's arrays by the
      // file's point numbers.
      ASSERT_EQ(grid->GetNumberOfPoints(), static_cast<vtkIdType>(mesh.node_phi.size()));
      ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(mesh.element_types.size()));
      vtkDataArray* phi = grid->GetPointData()->GetArray("phi");
      // GetArray returns null for a name the file lacks, so this has to come before phi is used.
      ASSERT_TRUE(phi);
      for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i) {
        double point[3];
        grid->GetPoint(i, point);
        // Coordinates lie flat, three per node: node 5 starts at index 15. The assertions stop at
        // the first node that differs instead of reporting thousands.
        ASSERT_EQ(point[0], mesh.node_coords[3 * i]);
        ASSERT_EQ(point[2], mesh.node_coords[3 * i + 2]);
        ASSERT_EQ(phi->GetTuple1(i), mesh.node_phi[i]);
      }
      // Read back by tharnwick-reinit: the fast function's distances of the
      // generator's mesh.
      const ToolRun run = run_tool(path + " -o -");
      ASSERT_EQ(run.status, 0) << run.err;
      std::vector<double> expected = library_distances(mesh, 0.0, 0.0, false);
      // Compares the whole vectors, so the number of lines and their order count as well as the
      // values.
      EXPECT_TRUE(parse_lines(run.out) == expected);
      std::remove(path.c_str());
    }
  }
  // Any other name is the text format, which the library's reader reads.
  const std::string text = temp_path("tets.mesh");
  ASSERT_EQ(run_command(kMakeMesh + " tets 3 -o " + text).status, 0);
  // Three cells per axis make 27 cubes, and 162 elements are 6 tetrahedra in each.
  EXPECT_EQ(read_mesh(text).element_types.size(), 162u);
  std::remove(text.c_str());
}

// Status 2 stands for a request the tool does not take, 1 for a file it could not write.
TEST(ToolMessages, MakeMeshRefusalsAreOneLineWithTheirStatus) {
  // The subdirectory "no" is never created in it, so the two write rows fail with "No such file or
  // directory" whichever format their name picks.
  const std::string directory = make_scratch_directory();
  const struct {
    std::string arguments;
    int status;
    // Holds the whole line with the tool's name, unlike the first table, which leaves the prefix
    // out.
    std::string line;
  } rows[] = {
      {"pyramids 3 -o " + directory + "p.mesh", 2,
       "tharnwick-make-mesh: pyramids meshes hold pyramids (element type 6), which the text "
       "format's reader does not take (it takes types 1 to 5); write a .vtu or .vtk file: "
       "-o NAME.vtu"},
      {"hybrid 3", 2,
       "tharnwick-make-mesh: hybrid meshes hold pyramids (element type 6), which the text "
       "format's reader does not take (it takes types 1 to 5); write a .vtu or .vtk file: "
       "-o NAME.vtu"},
      {"tets 2 -o " + directory + "no/such.vtu", 1,
       "tharnwick-make-mesh: failed to write " + directory + "no/such.vtu: No such file or "
                                                              "directory"},
      {"tets 2 -o " + directory + "no/such.mesh", 1,
       "tharnwick-make-mesh: failed to write " + directory + "no/such.mesh: No such file or "
                                                               "directory"},
      {"spheres 2", 2, "tharnwick-make-mesh: unknown SHAPE spheres"},
      {"tets 0", 2, "tharnwick-make-mesh: CELLS_PER_AXIS must be a whole number from 1 to 100000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    const ToolRun run = run_command(kMakeMesh + " " + row.arguments);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(first_line(run.err), row.line);
    // Matters most for "hybrid 3", which names no output file: no part of a mesh may appear before
    // the refusal.
    EXPECT_TRUE(run.out.empty());
  }
  // The refused pyramid mesh must not leave an empty or partial file behind. This has to be
  // checked before the directory is removed.
  EXPECT_FALSE(file_exists(directory + "p.mesh"));
  remove_scratch_directory(directory);
}

}  // namespace
