// tharnwick-reinit's command line end to end: its outputs against the
// library's results, its options, and every class of bad input with its
// message, exit status and untouched output.
#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>
#include <vtkCellData.h>
#include <vtkCellTypes.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkGenericCell.h>
#include <vtkCell.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkStringArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>
#include <vtkUnstructuredGridWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include "reinit/element_types.h"
#include "result_writers.h"
#include "tool_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tool_test;

// Runs the tool as a separate command and computes the same distances in this process with
// library_distances, then compares the two number by number. The text output therefore has to
// carry enough digits for each double to be read back unchanged.
TEST(ReinitTool, TextOutputEqualsTheLibraryBitForBit) {
  // Each row states one run twice: options is what the tool gets, while iso, max_distance and
  // reference are what the library gets. The two halves must be changed together. The second row
  // also asks the tool for 2 threads, which library_distances is not told, so its result may not
  // depend on the thread count.
  const struct {
    const char* file;
    const char* options;
    double iso, max_distance;
    bool reference;
  } rows[] = {
      {"circle_triangles.mesh", "", 0.0, 0.0, false},
      {"circle_quads.mesh", "--iso 0.5 --max-distance 0.3 --threads 2", 0.5, 0.3, false},
      {"sphere_hexahedra.mesh", "--reference", 0.0, 0.0, true},
      {"torus_wedges.mesh", "--max-distance 0.2", 0.0, 0.2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string mesh_path = kExamples + "/" + row.file;
    const std::string output = temp_path("distances.txt");
    const ToolRun run = run_tool(mesh_path + " " + row.options + " -o " + output);
    ASSERT_EQ(run.status, 0) << run.err;
    // The summary is looked for in standard error, which leaves standard output free for the
    // distances when the output is "-".
    EXPECT_NE(run.err.find("interface cells"), std::string::npos) << run.err;
    const std::vector<double> expected = library_distances(
        read_mesh(mesh_path), row.iso, row.max_distance, row.reference);
    const std::vector<double> written = parse_lines(read_file(output));
    ASSERT_EQ(written.size(), expected.size());
    // Comparing bytes is stricter than ==: -0.0 and +0.0 count as different. The size check before
    // it has to be an ASSERT, since memcmp reads expected.size() doubles from both vectors.
    EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size() * sizeof(double)));
    std::remove(output.c_str());
  }
  // "-" writes to standard output.
  const std::string mesh_path = kExamples + "/circle_triangles.mesh";
  const ToolRun run = run_tool(mesh_path + " -o -");
  ASSERT_EQ(run.status, 0) << run.err;
  // The vectors must agree in length as well as in value, so one extra number on standard output
  // would fail. This comparison is by value, unlike the memcmp above, so it does not tell -0.0
  // from +0.0.
  EXPECT_EQ(parse_lines(run.out), library_distances(read_mesh(mesh_path), 0.0, 0.0, false));
}

// Checks that the two keep options reach the library: the expected values come from a direct call
// of the extended function with the same flags set, and the tool's text must match them bit for
// bit.
TEST(ReinitTool, KeepInterfaceAndKeepVolumeAreTheLibrarys) {
  const struct {
    const char* options;
    int keep_interface, keep_volume;
  } rows[] = {
      {"--keep-interface", 1, 0},
      {"--keep-volume --max-distance 0.3 --threads 2", 0, 1},
      {"--keep-interface --keep-volume", 1, 1},
  };
  const std::string mesh_path = kExamples + "/sphere_hexahedra.mesh";
  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const int node_count = static_cast<int>(mesh.node_phi.size());
  const int element_count = static_cast<int>(mesh.element_types.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const std::string output = temp_path("kept.txt");
    const ToolRun run = run_tool(mesh_path + " " + row.options + " -o " + output);
    ASSERT_EQ(run.status, 0) << run.err;
    tharnwick_options options;
    // The initialiser has to run before the two flags are set, because it fills the struct with
    // defaults and the struct is otherwise uninitialised.
    tharnwick_options_init(&options);
    options.keep_interface = row.keep_interface;
    options.keep_volume = row.keep_volume;
    // Repeats the --max-distance of the rows' option text, which only the second row has: flags 0
    // and 1 give 0.3, while 1 and 0 or 1 and 1 give 0.0. A new row with another combination of
    // flags and limit needs this line changed too.
    const double max_distance = row.keep_volume && !row.keep_interface ? 0.3 : 0.0;
    std::vector<double> expected(mesh.node_phi.size());
    ASSERT_EQ(tharnwick_reinitialize_signed_distance_ex(
                  mesh.dimension, node_count, mesh.node_coords.data(),
                  element_count, mesh.element_types.data(), mesh.element_offsets.data(),
                  mesh.element_connectivity.data(), mesh.node_phi.data(), 0.0, max_distance,
                  expected.data(), &options),
              THARNWICK_SUCCESS);
    const std::vector<double> written = parse_lines(read_file(output));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(written.data(), expected.data(), expected.size() * sizeof(double)));
    // Guards the comparison above against proving nothing: if the flags made no difference on this
    // mesh, a tool that ignored them would still match. The plain distances with the same limit
    // must therefore differ somewhere.
    EXPECT_NE(written, library_distances(mesh, 0.0, max_distance, false));
    std::remove(output.c_str());
  }
  // The keep options cannot be combined with the reference function. The tool has to refuse the
  // pair as a usage error, status 2, and not drop one of them silently.
  const ToolRun refused = run_tool(mesh_path + " --reference --keep-volume");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--keep-interface and --keep-volume come from the fast function; "
                             "leave out --reference"),
            std::string::npos)
      << refused.err;
}

TEST(ReinitTool, VtuHoldsTheMeshPhiAndDistance) {
  const std::string mesh_path = kExamples + "/sphere_tetrahedra.mesh";
  const std::string output = temp_path("sphere.vtu");
  // The output path already holds text that is not VTK, so the run has to replace the whole file;
  // leftovers of the old content would upset the reader below.
  write_file(output, "an older result");
  const ToolRun run = run_tool(mesh_path + " -o " + output);
  ASSERT_EQ(run.status, 0) << run.err;

  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const std::vector<double> expected = library_distances(mesh, 0.0, 0.0, false);
  vtkNew<vtkXMLUnstructuredGridReader> reader;
  reader->SetFileName(output.c_str());
  reader->Update();
  vtkUnstructuredGrid* grid = reader->GetOutput();
  // The reader's Update reports nothing here, so these two counts are also what catches a file
  // that could not be read, as its grid would have no points or cells.
  ASSERT_EQ(grid->GetNumberOfPoints(), static_cast<vtkIdType>(expected.size()));
  ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(mesh.element_types.size()));
  EXPECT_EQ(grid->GetCellType(0), VTK_TETRA);
  double p[3];
  grid->GetPoint(5, p);
  // Coordinates are stored as x, y, z per node, so the x of point 5 is at 3 * 5 = 15. The
  // comparison is exact: the mesh must pass through the file without rounding.
  EXPECT_EQ(p[0], mesh.node_coords[15]);
  vtkDataArray* phi = grid->GetPointData()->GetArray("phi");
  vtkDataArray* distance = grid->GetPointData()->GetArray("distance");
  // GetArray returns null for a name that is not there, so both pointers are checked before the
  // loop uses them.
  ASSERT_TRUE(phi && distance);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(phi->GetTuple1(static_cast<vtkIdType>(i)), mesh.node_phi[i]);
    ASSERT_EQ(distance->GetTuple1(static_cast<vtkIdType>(i)), expected[i]);
  }
  std::remove(output.c_str());
}

// Each row is run twice, once over an existing output and once towards a path that does not exist.
// A failed run may neither alter the first nor create the second, so the tool must not open its
// output before the input has proved good.
TEST(ReinitTool, BadInputGetsItsMessageAndStatusAndLeavesTheOutput) {
  const std::string dir = temp_path("");
  // The names are appended to dir without a separator, so temp_path("") has to return a prefix
  // that can be joined directly.
  const std::string no_phi = dir + "no_phi.mesh", malformed = dir + "malformed.mesh",
                    tetrahedron_2d = dir + "tetrahedron_2d.mesh",
                    small = dir + "largest_2.5.mesh", nan_at_7 = dir + "nan_at_7.phi";
  // Well formed but with three numbers per node and no phi, so the file can be read and the
  // refusal is status 4, not the 3 of a malformed file.
  write_file(no_phi, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0\n1 0 0\n0 1 0\nELEMENTS 1 1 0 1 2 END\n");
  write_file(malformed, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 1\n0 0 0 1\nELEMENTZ 1\n");
  // The file parses, and phi changes sign between its nodes, so the one thing wrong is a four-node
  // element of type 3 in a mesh declared 2-D. The refusal thus comes with the library's element
  // type sentence and status 12, not as a reading error.
  write_file(tetrahedron_2d, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 4\n0 0 0 -1\n1 0 0 1\n"
                             "0 1 0 1\n0 0 1 1\nELEMENTS 1 3 0 1 2 3 END\n");
  // The phi values are -1, 2.5 and 1, so --iso 9 lies above them all and the level set is empty.
  // The largest value is one that prints briefly, as the expected message quotes it.
  write_file(small, "THARNWICK_MESH_ASCII 1 DIM 2 NODES 3\n0 0 0 -1\n1 0 0 2.5\n0 1 0 1\n"
                    "ELEMENTS 1 1 0 1 2 END\n");
  const std::string good = kExamples + "/circle_triangles.mesh";
  {
    // The example's own level set, but for a NaN at node 7.
    std::string lines;
    const tharnwick::LevelsetMeshData mesh = read_mesh(good);
    // std::to_string keeps six decimals, so the other values are slightly rounded. That does no
    // harm here: they only have to be finite, so that node 7 is the one the message names.
    for (std::size_t i = 0; i < mesh.node_phi.size(); ++i) {
      lines += i == 7 ? std::string("nan") : std::to_string(mesh.node_phi[i]);
      lines += "\n";
    }
    write_file(nan_at_7, lines);
  }
  // The library's sentence for a code, as the tool prints it after the file name.
  const auto sentence = [](int code) { return std::string(tharnwick_result_string(code)); };
  // Status 2 stands for usage errors, 3 for a mesh file that cannot be opened or parsed, 4 for one
  // without phi, and 11 to 13 go with the library's own result sentences. Messages that end in a
  // newline also require that nothing follows them on their line. Rows that leave out detail get
  // an empty string, which skips that check.
  const struct {
    std::string arguments;
    int status;
    std::string message;
    std::string detail;  // when not empty: later on the same line
  } rows[] = {
      {dir + "missing.mesh", 3, "failed to open mesh file: " + dir + "missing.mesh"},
      {malformed, 3, "expected tag 'ELEMENTS', got 'ELEMENTZ'"},
      {no_phi, 4, "mesh file has no phi values"},
      // The fast function's message follows its sentence; the reference
      // function gives none, and the tool adds what it knows.
      {small + " --iso 9", 13,
       small + ": " + sentence(THARNWICK_EMPTY_LEVEL_SET) +
           ": iso value 9 is above every phi value (largest 2.5)\n"},
      {small + " --iso 9 --reference", 13,
       small + ": " + sentence(THARNWICK_EMPTY_LEVEL_SET) + " (iso value 9)\n"},
      {good + " --phi-file " + nan_at_7, 11,
       good + ": " + sentence(THARNWICK_INVALID_INPUT) + ": node 7: phi is not finite (nan)\n"},
      {good + " --phi-file " + nan_at_7 + " --reference", 11,
       good + ": " + sentence(THARNWICK_INVALID_INPUT) + "\n"},
      // Non-finite numbers are the user's to fix: usage errors before any reading.
      {good + " --iso nan", 2, "--iso takes a finite number, not 'nan'"},
      {good + " --iso nan --exact-serial", 2, "--iso takes a finite number, not 'nan'"},
      {tetrahedron_2d, 12, sentence(THARNWICK_UNUSABLE_ELEMENT_TYPE) + ": ", "element 0"},
      // The reference function explains nothing; the tool names the element
      // as the fast function does.
      {tetrahedron_2d + " --reference", 12,
       sentence(THARNWICK_UNUSABLE_ELEMENT_TYPE) +
           ": element 0: a tetrahedron (type 3) does not fit a 2-D mesh\n"},
      {good + " --max-distance inf", 2, "--max-distance takes a finite number, not 'inf'"},
      {good + " --bogus", 2, "unknown option --bogus"},
      {good + " --iso", 2, "--iso needs a value"},
      {good + " --iso abc", 2, "--iso takes a finite number, not 'abc'"},
      {good + " --threads -3", 2, "--threads takes a whole number"},
      {good + " " + good, 2, "more than one mesh file"},
      {"", 2, "no mesh file given"},
  };
  const std::string output = dir + "kept.txt";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    // Written afresh for each row, so a run that damages the file fails its own row and not the
    // later ones.
    write_file(output, "an older result\n");
    // The -o option comes first on purpose: the row that ends in "--iso" needs that option to be
    // the last argument. With -o after it, "-o" could be taken for its value and the "needs a
    // value" message would not be tested.
    const ToolRun run = run_tool("-o " + output + " " + row.arguments);
    EXPECT_EQ(run.status, row.status);
    const std::size_t found = run.err.find(row.message);
    EXPECT_NE(found, std::string::npos) << run.err;
    // The search for the detail begins where the message ends. Without the npos check a missing
    // message would make the sum below wrap round to a small offset, and the search would start at
    // an unrelated place.
    if (!row.detail.empty() && found != std::string::npos) {
      const std::string rest = run.err.substr(found + row.message.size());
      // Cut at the first newline, so that a detail on a later line does not count; if there is no
      // newline, substr takes all of the rest.
      EXPECT_NE(rest.substr(0, rest.find('\n')).find(row.detail), std::string::npos) << run.err;
    }
    if (row.status == 2) EXPECT_NE(run.err.find("usage:"), std::string::npos);
    EXPECT_EQ(read_file(output), "an older result\n");

    // Nor is a missing output created.
    const std::string fresh = dir + "fresh.vtu";
    // Any file left at this path has to go first, or the check below would find it and blame this
    // run. The .vtu name also takes the rows through the other kind of output than kept.txt.
    std::remove(fresh.c_str());
    EXPECT_EQ(run_tool("-o " + fresh + " " + row.arguments).status, row.status);
    EXPECT_FALSE(file_exists(fresh));
  }
  // Here the input is good and only the output directory is missing, so the status is 1, apart
  // from those for usage and input errors.
  const ToolRun unwritable = run_tool(good + " -o " + dir + "no/such/dir/out.txt");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("failed to write"), std::string::npos);
}

// Help and version text are results, so they belong on standard output with status 0, whereas the
// summary of a run belongs on standard error.
TEST(ReinitTool, HelpVersionAndSummaryOnly) {
  const ToolRun help = run_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: tharnwick-reinit"), std::string::npos);
  EXPECT_NE(help.out.find("--reference"), std::string::npos);
  // The version of the library the tool loaded: the same as this test's.
  const ToolRun version = run_tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tharnwick-reinit ") + tharnwick_version() + "\n");
  // regex_match has to cover the whole string, so the version must be three plain numbers followed
  // by one newline, with no suffix. The equality above would accept whatever text the library
  // returned.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("tharnwick-reinit [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  // Without -o the distances are not written anywhere: standard output stays empty and the run
  // still succeeds with its summary.
  const ToolRun summary = run_tool(kExamples + "/sphere_hexahedra.mesh");
  EXPECT_EQ(summary.status, 0);
  EXPECT_TRUE(summary.out.empty());
  // The counts fit a block of 8 x 8 x 8 hexahedra: 8 cubed is 512 elements and 9 cubed is 729
  // nodes. Replacing the example mesh means changing this text.
  EXPECT_NE(summary.err.find("3-D, 729 nodes, 512 elements"), std::string::npos) << summary.err;
}

// --exact-serial is the old name of --reference: the same function, the same bytes.
TEST(ReinitTool, ReferenceOptionAndItsOldNameGiveTheSameBytes) {
  const std::string mesh_path = kExamples + "/torus_wedges.mesh";
  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const std::vector<double> expected = library_distances(mesh, 0.0, 0.0, true);
  std::string written[2];
  const char* names[2] = {"--reference", "--exact-serial"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    // Adding 2 skips the leading dashes, so the files are reference.vtu and exact-serial.vtu.
    const std::string output = temp_path(std::string(names[k] + 2) + ".vtu");
    const ToolRun run = run_tool(mesh_path + " " + names[k] + " -o " + output);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("(reference)"), std::string::npos) << run.err;
    // The raw bytes are kept before the file is removed, for the comparison after the loop. The
    // reader then checks the same file by value against the library.
    written[k] = read_file(output);
    vtkNew<vtkXMLUnstructuredGridReader> reader;
    reader->SetFileName(output.c_str());
    reader->Update();
    vtkDataArray* distance = reader->GetOutput()->GetPointData()->GetArray("distance");
    ASSERT_TRUE(distance);
    ASSERT_EQ(distance->GetNumberOfTuples(), static_cast<vtkIdType>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(distance->GetTuple1(static_cast<vtkIdType>(i)), expected[i]) << i;
    }
    std::remove(output.c_str());
  }
  // Two empty strings would be equal, so the first has to hold something before the equality says
  // anything. Equal bytes also mean that the file may not record the option's name or its own
  // path, which differ between the runs.
  EXPECT_FALSE(written[0].empty());
  EXPECT_EQ(written[0], written[1]);

  // A pyramid tells the two functions apart: the fast one takes it, the
  // reference one refuses it under either name.
  vtkNew<vtkPoints> points;
  // VTK wants the four base corners in order round the base and then the apex, as the ids 0 to 4
  // below give them.
  const double corners[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
  for (const auto& corner : corners) points->InsertNextPoint(corner);
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  const vtkIdType pyramid[5] = {0, 1, 2, 3, 4};
  grid->InsertNextCell(VTK_PYRAMID, 5, pyramid);
  vtkNew<vtkDoubleArray> phi;
  phi->SetName("phi");
  // The base is at -1 and the apex at 1, so the zero level cuts the pyramid. With one sign
  // throughout, a run could be refused for an empty level set and the test would not show how the
  // element type is treated.
  for (double value : {-1.0, -1.0, -1.0, -1.0, 1.0}) phi->InsertNextValue(value);
  grid->GetPointData()->AddArray(phi);
  const std::string pyramid_path = temp_path("pyramid.vtu");
  vtkNew<vtkXMLUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName(pyramid_path.c_str());
  ASSERT_EQ(writer->Write(), 1);
  EXPECT_EQ(run_tool(pyramid_path).status, 0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const ToolRun run = run_tool(pyramid_path + " " + name);
    EXPECT_EQ(run.status, 12);
    // The whole of standard error is compared, so the refusal must be this single line, without a
    // summary or usage text round it.
    EXPECT_EQ(run.err, "tharnwick-reinit: " + pyramid_path + ": " +
                           tharnwick_result_string(THARNWICK_UNUSABLE_ELEMENT_TYPE) +
                           ": element 0: a pyramid (type 6), which --reference (the reference "
                           "function) does not take; leave out --reference: the fast function "
                           "takes pyramids\n");
  }
  std::remove(pyramid_path.c_str());
}

// ---- Closest points and extended arrays ------------------------------------

TEST(ReinitTool, ClosestPointsAndExtendedArraysAreTheLibrarys) {
  // An input grid with the level set and two arrays to extend: a vector
  // field linear in space and a scalar.
  const std::string mesh_path = kExamples + "/sphere_tetrahedra.mesh";
  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const std::size_t n = mesh.node_phi.size();
  const std::string input = temp_path("input.vtu");
  // The tool's own .vtu serves as the input. The comparisons below go by node index, so this file
  // must keep the nodes in the order of the mesh file.
  ASSERT_EQ(run_tool(mesh_path + " -o " + input).status, 0);
  {
    vtkNew<vtkXMLUnstructuredGridReader> reader;
    reader->SetFileName(input.c_str());
    reader->Update();
    vtkNew<vtkUnstructuredGrid> grid;
    // The arrays are added to a copy, which leaves the reader's own output as it was. The reader
    // has finished by now, so the writer can replace the file it read from.
    grid->ShallowCopy(reader->GetOutput());
    vtkNew<vtkDoubleArray> velocity, temperature;
    velocity->SetName("velocity");
    velocity->SetNumberOfComponents(3);
    temperature->SetName("temperature");
    for (std::size_t i = 0; i < n; ++i) {
      const double* x = &mesh.node_coords[3 * i];
      velocity->InsertNextTuple3(x[0], 2.0 * x[1], x[2] + 1.0);
      temperature->InsertNextValue(300.0 + mesh.node_phi[i]);
    }
    grid->GetPointData()->AddArray(velocity);
    grid->GetPointData()->AddArray(temperature);
    vtkNew<vtkXMLUnstructuredGridWriter> writer;
    writer->SetFileName(input.c_str());
    writer->SetInputData(grid);
    ASSERT_EQ(writer->Write(), 1);
  }

  // What the library gives for the same fields.
  std::vector<double> fields(4 * n);
  // The library takes fields one after another, field f of node i at f * n + i, while VTK stores a
  // vector's components together per node. The velocity thus becomes fields 0 to 2 and the
  // temperature field 3, with the same formulas as in the grid above.
  for (std::size_t i = 0; i < n; ++i) {
    const double* x = &mesh.node_coords[3 * i];
    fields[i] = x[0];
    fields[n + i] = 2.0 * x[1];
    fields[2 * n + i] = x[2] + 1.0;
    fields[3 * n + i] = 300.0 + mesh.node_phi[i];
  }
  // The options hold bare pointers into these vectors, so the vectors must have their full size
  // beforehand and must not be resized before the call returns: three numbers per node for closest
  // points, one per field and node for extended values.
  std::vector<double> distance(n), closest(3 * n), extended(4 * n);
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.closest_points = closest.data();
  options.field_count = 4;
  options.fields = fields.data();
  options.extended_fields = extended.data();
  // The limit 0.3 must equal the --max-distance of the runs below, as it decides which nodes get a
  // closest point.
  ASSERT_EQ(tharnwick_reinitialize_signed_distance_ex(
                mesh.dimension, static_cast<int>(n), mesh.node_coords.data(),
                static_cast<int>(mesh.element_types.size()), mesh.element_types.data(),
                mesh.element_offsets.data(), mesh.element_connectivity.data(),
                mesh.node_phi.data(), 0.0, 0.3, distance.data(), &options),
            THARNWICK_SUCCESS);

  for (const char* name : {"out.vtu", "out.vtk"}) {
    SCOPED_TRACE(name);
    const std::string output = temp_path(name);
    const ToolRun run = run_tool(input + " --max-distance 0.3 --closest-points "
                                 "--extend velocity,temperature -o " + output);
    ASSERT_EQ(run.status, 0) << run.err;
    // Declared outside the branches because each reader ends with its own; the smart pointer holds
    // a reference that keeps the grid alive after that.
    vtkSmartPointer<vtkUnstructuredGrid> grid;
    if (std::string(name) == "out.vtu") {
      vtkNew<vtkXMLUnstructuredGridReader> reader;
      reader->SetFileName(output.c_str());
      reader->Update();
      grid = reader->GetOutput();
    } else {
      vtkNew<vtkUnstructuredGridReader> reader;
      reader->SetFileName(output.c_str());
      reader->Update();
      grid = reader->GetOutput();
    }
    vtkPointData* arrays = grid->GetPointData();
    vtkDataArray* written_closest = arrays->GetArray("closest_point");
    vtkDataArray* velocity = arrays->GetArray("velocity_extended");
    vtkDataArray* temperature = arrays->GetArray("temperature_extended");
    ASSERT_TRUE(written_closest && velocity && temperature);
    ASSERT_TRUE(arrays->GetArray("velocity"));  // the input's arrays stay
    ASSERT_EQ(written_closest->GetNumberOfComponents(), 3);
    ASSERT_EQ(velocity->GetNumberOfComponents(), 3);
    int without_point = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const vtkIdType id = static_cast<vtkIdType>(i);
      for (int d = 0; d < 3; ++d) {
        const double expected = closest[3 * i + d];
        const double got = written_closest->GetComponent(id, d);
        // NaN marks a node without a closest point, and NaN is not equal to itself, so such nodes
        // need NaN on both sides and the others exact equality.
        ASSERT_TRUE(std::isnan(expected) ? std::isnan(got) : got == expected) << i;
        // ASSERT_EQ fails on NaN, so the extended values have to be numbers even at the nodes
        // whose closest point is NaN.
        ASSERT_EQ(velocity->GetComponent(id, d), extended[d * n + i]) << i;
      }
      ASSERT_EQ(temperature->GetTuple1(id), extended[3 * n + i]) << i;
      without_point += std::isnan(closest[3 * i]);
      if (!std::isnan(closest[3 * i])) {
        // A check that does not lean on the library's extended values: the second component is 2y,
        // linear in space, so linear interpolation reproduces it at the closest point. A closest
        // point with y = 0.25 must give 0.5, up to rounding.
        ASSERT_NEAR(velocity->GetComponent(id, 1), 2.0 * closest[3 * i + 1], 1e-12) << i;
      }
    }
    EXPECT_GT(without_point, 0);  // the clamp leaves some nodes without one
    std::remove(output.c_str());
  }

  // Misuse, each with its status and a line that says what is wrong.
  const struct {
    std::string arguments;
    int status;
    const char* says;
  } misuses[] = {
      {mesh_path + " --extend phi -o " + temp_path("a.vtu"), 2, ".vtu or .vtk input"},
      {input + " --extend no_such -o " + temp_path("b.vtu"), 4, "\"no_such\" to extend"},
      {input + " --extend velocity,,phi", 2, "names separated by commas"},
      {input + " --closest-points -o " + temp_path("c.txt"), 2, "need a .vtu or .vtk output"},
      {input + " --reference --closest-points", 2, "leave out --reference"},
  };
  // A .mesh input with --extend is a usage error, status 2, but a name that the .vtu input does
  // not hold can only be noticed after reading, hence status 4. The empty name between two commas
  // is refused as well, not skipped.
  for (const auto& misuse : misuses) {
    SCOPED_TRACE(misuse.arguments);
    const ToolRun run = run_tool(misuse.arguments);
    EXPECT_EQ(run.status, misuse.status) << run.err;
    EXPECT_NE(run.err.find(misuse.says), std::string::npos) << run.err;
  }
  // Removed only here, since most of the misuse rows still name this file as their input.
  std::remove(input.c_str());
}

}  // namespace
