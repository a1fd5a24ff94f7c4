// tharnwick-reinit built without VTK: the text format and Gmsh's .msh are
// read and text is written, the distances those of the library's fast
// function bit for bit; a .vtu or .vtk input or output, and --reference, are
// refused with a line that says the build has no VTK, or the library's
// sentence of code 5, and their own exit status.
#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

static_assert(!THARNWICK_WITH_VTK, "this test is for a build without VTK");

const std::string kTool = THARNWICK_REINIT_TOOL;
const std::string kMakeMesh = THARNWICK_MAKE_MESH_TOOL;
const std::string kExamples = THARNWICK_EXAMPLES_DIR;

struct ToolRun {
  int status;  // -1 when a signal ended the tool
  std::string out, err;
};

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "tool_without_vtk_" + std::to_string(::getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

ToolRun run_tool(const std::string& arguments) {
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  const std::string command = kTool + " " + arguments + " > " + out + " 2> " + err;
  const int raw = std::system(command.c_str());
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

// The distances of the fast function on the mesh of a file, one per line as
// the tool writes them (%.17g).
std::string library_distance_lines(const std::string& mesh_file) {
  tharnwick::LevelsetMeshData mesh;
  std::string message;
  EXPECT_TRUE(tharnwick::read_levelset_mesh_file(mesh_file, &mesh, &message)) << message;
  std::vector<double> distance(mesh.node_phi.size());
  EXPECT_EQ(tharnwick_reinitialize_signed_distance_ex(
                mesh.dimension, static_cast<int>(distance.size()), mesh.node_coords.data(),
                static_cast<int>(mesh.element_types.size()), mesh.element_types.data(),
                mesh.element_offsets.data(), mesh.element_connectivity.data(),
                mesh.node_phi.data(), 0.0, 0.0, distance.data(), nullptr),
            THARNWICK_SUCCESS);
  std::string lines;
  for (double value : distance) {
    char line[64];
    std::snprintf(line, sizeof line, "%.17g\n", value);
    lines += line;
  }
  return lines;
}

// The unit square as two triangles in a Gmsh 2.2 file, the level set x - 0.5
// as node data, and the same mesh in the text format.
const char kGmshSquare[] =
    "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"
    "$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n$EndNodes\n"
    "$Elements\n2\n1 2 2 0 1 1 2 3\n2 2 2 0 1 1 3 4\n$EndElements\n"
    "$NodeData\n1\n\"phi\"\n1\n0.0\n3\n0\n1\n4\n1 -0.5\n2 0.5\n3 0.5\n4 -0.5\n$EndNodeData\n";
const char kTextSquare[] =
    "THARNWICK_MESH_ASCII 1\nDIM 2\nNODES 4\n0 0 0 -0.5\n1 0 0 0.5\n1 1 0 0.5\n0 1 0 -0.5\n"
    "ELEMENTS 2\n1 0 1 2\n1 0 2 3\nEND\n";

TEST(ToolWithoutVtk, TextAndGmshMeshesGiveTheLibrarysDistances) {
  const std::string text_square = temp_path("square.mesh"), gmsh_square = temp_path("square.msh");
  write_file(text_square, kTextSquare);
  write_file(gmsh_square, kGmshSquare);
  const struct {
    std::string input, expected;
  } rows[] = {
      {kExamples + "/circle_triangles.mesh", library_distance_lines(kExamples + "/circle_triangles.mesh")},
      {kExamples + "/torus_wedges.mesh", library_distance_lines(kExamples + "/torus_wedges.mesh")},
      {gmsh_square, library_distance_lines(text_square)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const ToolRun run = run_tool(row.input + " -o -");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, row.expected);
  }
  EXPECT_EQ(library_distance_lines(text_square), "-0.5\n0.5\n0.5\n-0.5\n");
  std::remove(text_square.c_str());
  std::remove(gmsh_square.c_str());
}

TEST(ToolWithoutVtk, VtkFormatsAndTheReferenceFunctionAreRefusedSayingWhy) {
  const std::string vtu = temp_path("grid.vtu"), vtk = temp_path("grid.vtk");
  write_file(vtu, "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\"/>\n");
  write_file(vtk, "# vtk DataFile Version 3.0\ngrid\nASCII\nDATASET UNSTRUCTURED_GRID\n");
  const std::string example = kExamples + "/circle_triangles.mesh";
  const std::string kept = temp_path("kept.vtu");
  write_file(kept, "old content");
  const struct {
    std::string arguments;
    int status;
    std::string line;  // a part of the tool's first line on standard error
  } rows[] = {
      {vtu, 3, "this build has no VTK: it reads no .vtu file"},
      {vtk, 3, "this build has no VTK: it reads no .vtk file"},
      {example + " -o " + kept, 2, "this build has no VTK: it writes no " + kept + " file"},
      {example + " -o " + temp_path("out.VTK"), 2, "this build has no VTK: it writes no"},
      {example + " --reference -o -", 15, tharnwick_result_string(THARNWICK_STAGE_FAILURE)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    const ToolRun run = run_tool(row.arguments);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find(row.line), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_NE(std::string(tharnwick_result_string(THARNWICK_STAGE_FAILURE)).find("no reference"),
            std::string::npos);
  EXPECT_EQ(read_file(kept), "old content");
  // The fast function is there all the same.
  EXPECT_EQ(run_tool(example + " -o -").status, 0);
  std::remove(vtu.c_str());
  std::remove(vtk.c_str());
  std::remove(kept.c_str());
}

// The tools' own lines need no VTK: the same words as in a build with it.
TEST(ToolWithoutVtk, MessagesOfTheTextFormatAndTheCommandLine) {
  const std::string glued = temp_path("glued.mesh"), nan_phi = temp_path("nan.mesh");
  write_file(glued, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0 -1\n1 0 0 1abc\n0 1 0 1\n"
                    "ELEMENTS 1 1 0 1 2 END\n");
  write_file(nan_phi, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0 -1\n1 0 0 nan\n0 1 0 1\n"
                      "ELEMENTS 1 1 0 1 2 END\n");
  const std::string example = kExamples + "/circle_triangles.mesh";
  const struct {
    std::string command;
    int status;
    std::string line;  // the first line on standard error
  } rows[] = {
      {kTool + " " + glued, 0,
       "tharnwick-reinit: warning: " + glued +
           ": 1 node line has text after its phi value (the first, line 3, has '1abc', read "
           "as phi = 1): the format reads a number up to the first character that cannot "
           "continue it and ignores the rest of the line"},
      {kTool + " " + nan_phi, 3,
       "tharnwick-reinit: " + nan_phi +
           ": node phi values must be present for all nodes or omitted for all nodes; 2 of 3 "
           "node lines have one, line 3 (node 1) has none: after z comes 'nan', which is not a "
           "finite number; the format takes finite decimal numbers (1.5, -2e-3)"},
      {kTool + " " + example + " --iso inf", 2,
       "tharnwick-reinit: --iso takes a finite number, not 'inf'"},
      {kTool + " " + example + " --format vtu -o /dev/null", 2,
       "tharnwick-reinit: this build has no VTK: it writes no vtu output (--format); accepted: "
       "OUTPUT.txt or - (one distance per line); this build has no VTK, so no .vtu or .vtk"},
      {kMakeMesh + " tets 2 -o " + temp_path("x.vtu"), 2,
       "tharnwick-make-mesh: this build has no VTK: it writes no .vtu file; any other name "
       "gets the text format"},
      {kMakeMesh + " pyramids 2", 2,
       "tharnwick-make-mesh: pyramids meshes hold pyramids (element type 6), which the text "
       "format's reader does not take (it takes types 1 to 5); write a .vtu or .vtk file: "
       "-o NAME.vtu"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const std::string out = temp_path("stdout"), err = temp_path("stderr");
    const int raw = std::system((row.command + " > " + out + " 2> " + err).c_str());
    const std::string errors = read_file(err);
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, row.status) << errors;
    EXPECT_EQ(errors.substr(0, errors.find('\n')), row.line);
  }
  // A device without an extension gets the text format.
  EXPECT_EQ(run_tool(example + " -o /dev/null").status, 0);
}

}  // namespace
