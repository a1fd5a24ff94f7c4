// tharnwick-reinit end to end: its outputs against the library's results,
// and every class of bad input with its message, exit status and untouched
// output.
#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>
#include <vtkCellTypes.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridReader.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTool = THARNWICK_REINIT_TOOL;
const std::string kExamples = THARNWICK_EXAMPLES_DIR;

struct ToolRun {
  int status;
  std::string out, err;
};

// A file name of the running test's own: CTest runs the tests of this
// program in parallel processes.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "reinit_tool_" +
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

bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

ToolRun run_tool(const std::string& arguments) {
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  const std::string command = kTool + " " + arguments + " > " + out + " 2> " + err;
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

tharnwick::LevelsetMeshData read_mesh(const std::string& path) {
  tharnwick::LevelsetMeshData mesh;
  std::string message;
  EXPECT_TRUE(tharnwick::read_levelset_mesh_file(path, &mesh, &message)) << message;
  return mesh;
}

std::vector<double> library_distances(const tharnwick::LevelsetMeshData& mesh, double iso,
                                      double max_distance, bool exact_serial) {
  std::vector<double> out(mesh.node_phi.size());
  const int nodes = static_cast<int>(mesh.node_coords.size() / 3);
  const int elements = static_cast<int>(mesh.element_types.size());
  const int result =
      exact_serial
          ? tharnwick_reinitialize_signed_distance(
                mesh.dimension, nodes, mesh.node_coords.data(), elements,
                mesh.element_types.data(), mesh.element_offsets.data(),
                mesh.element_connectivity.data(), mesh.node_phi.data(), iso, max_distance,
                out.data())
          : tharnwick_reinitialize_signed_distance_ex(
                mesh.dimension, nodes, mesh.node_coords.data(), elements,
                mesh.element_types.data(), mesh.element_offsets.data(),
                mesh.element_connectivity.data(), mesh.node_phi.data(), iso, max_distance,
                out.data(), nullptr);
  EXPECT_EQ(result, THARNWICK_SUCCESS);
  return out;
}

std::vector<double> parse_lines(const std::string& text) {
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) values.push_back(std::strtod(line.c_str(), nullptr));
  return values;
}

TEST(ReinitTool, TextOutputEqualsTheLibraryBitForBit) {
  const struct {
    const char* file;
    const char* options;
    double iso, max_distance;
    bool exact_serial;
  } rows[] = {
      {"circle_triangles.mesh", "", 0.0, 0.0, false},
      {"circle_quads.mesh", "--iso 0.5 --max-distance 0.3 --threads 2", 0.5, 0.3, false},
      {"sphere_hexahedra.mesh", "--exact-serial", 0.0, 0.0, true},
      {"torus_wedges.mesh", "--max-distance 0.2", 0.0, 0.2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string mesh_path = kExamples + "/" + row.file;
    const std::string output = temp_path("distances.txt");
    const ToolRun run = run_tool(mesh_path + " " + row.options + " -o " + output);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("interface cells"), std::string::npos) << run.err;
    const std::vector<double> expected = library_distances(
        read_mesh(mesh_path), row.iso, row.max_distance, row.exact_serial);
    const std::vector<double> written = parse_lines(read_file(output));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size() * sizeof(double)));
    std::remove(output.c_str());
  }
  // "-" writes to standard output.
  const std::string mesh_path = kExamples + "/circle_triangles.mesh";
  const ToolRun run = run_tool(mesh_path + " -o -");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(parse_lines(run.out), library_distances(read_mesh(mesh_path), 0.0, 0.0, false));
}

TEST(ReinitTool, VtuHoldsTheMeshPhiAndDistance) {
  const std::string mesh_path = kExamples + "/sphere_tetrahedra.mesh";
  const std::string output = temp_path("sphere.vtu");
  write_file(output, "an older result");
  const ToolRun run = run_tool(mesh_path + " -o " + output);
  ASSERT_EQ(run.status, 0) << run.err;

  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const std::vector<double> expected = library_distances(mesh, 0.0, 0.0, false);
  vtkNew<vtkXMLUnstructuredGridReader> reader;
  reader->SetFileName(output.c_str());
  reader->Update();
  vtkUnstructuredGrid* grid = reader->GetOutput();
  ASSERT_EQ(grid->GetNumberOfPoints(), static_cast<vtkIdType>(expected.size()));
  ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(mesh.element_types.size()));
  EXPECT_EQ(grid->GetCellType(0), VTK_TETRA);
  double p[3];
  grid->GetPoint(5, p);
  EXPECT_EQ(p[0], mesh.node_coords[15]);
  vtkDataArray* phi = grid->GetPointData()->GetArray("phi");
  vtkDataArray* distance = grid->GetPointData()->GetArray("distance");
  ASSERT_TRUE(phi && distance);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(phi->GetTuple1(static_cast<vtkIdType>(i)), mesh.node_phi[i]);
    ASSERT_EQ(distance->GetTuple1(static_cast<vtkIdType>(i)), expected[i]);
  }
  std::remove(output.c_str());
}

TEST(ReinitTool, BadInputGetsItsMessageAndStatusAndLeavesTheOutput) {
  const std::string dir = temp_path("");
  const std::string no_phi = dir + "no_phi.mesh", malformed = dir + "malformed.mesh",
                    tetrahedron_2d = dir + "tetrahedron_2d.mesh";
  write_file(no_phi, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0\n1 0 0\n0 1 0\nELEMENTS 1 1 0 1 2 END\n");
  write_file(malformed, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 1\n0 0 0 1\nELEMENTZ 1\n");
  write_file(tetrahedron_2d, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 4\n0 0 0 -1\n1 0 0 1\n"
                             "0 1 0 1\n0 0 1 1\nELEMENTS 1 3 0 1 2 3 END\n");
  const std::string good = kExamples + "/circle_triangles.mesh";
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } rows[] = {
      {dir + "missing.mesh", 3, "failed to open mesh file: " + dir + "missing.mesh"},
      {malformed, 3, "expected tag 'ELEMENTS', got 'ELEMENTZ'"},
      {no_phi, 4, "mesh file has no phi values"},
      {good + " --iso 9", 13, "the level set never reaches the iso value 9"},
      {tetrahedron_2d, 12, "element types that a 2-D mesh does not accept"},
      {good + " --max-distance inf", 11, "invalid"},
      {good + " --bogus", 2, "unknown option --bogus"},
      {good + " --iso", 2, "--iso needs a value"},
      {good + " --iso abc", 2, "--iso takes a number, not 'abc'"},
      {good + " --threads -3", 2, "--threads takes a whole number"},
      {good + " " + good, 2, "more than one mesh file"},
      {"", 2, "no mesh file given"},
  };
  const std::string output = dir + "kept.txt";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    write_file(output, "an older result\n");
    const ToolRun run = run_tool("-o " + output + " " + row.arguments);
    EXPECT_EQ(run.status, row.status);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    if (row.status == 2) EXPECT_NE(run.err.find("usage:"), std::string::npos);
    EXPECT_EQ(read_file(output), "an older result\n");

    // Nor is a missing output created.
    const std::string fresh = dir + "fresh.vtu";
    std::remove(fresh.c_str());
    EXPECT_EQ(run_tool("-o " + fresh + " " + row.arguments).status, row.status);
    EXPECT_FALSE(file_exists(fresh));
  }
  const ToolRun unwritable = run_tool(good + " -o " + dir + "no/such/dir/out.txt");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("failed to write"), std::string::npos);
}

TEST(ReinitTool, HelpVersionAndSummaryOnly) {
  const ToolRun help = run_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: tharnwick-reinit"), std::string::npos);
  const ToolRun version = run_tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("tharnwick-reinit 0."), std::string::npos);
  const ToolRun summary = run_tool(kExamples + "/sphere_hexahedra.mesh");
  EXPECT_EQ(summary.status, 0);
  EXPECT_TRUE(summary.out.empty());
  EXPECT_NE(summary.err.find("3-D, 729 nodes, 512 elements"), std::string::npos) << summary.err;
}

}  // namespace
