// tharnwick-reinit's writers: the format by the output's extension, and the
// .vtu and .vtk writers called directly on a grid read from a VTK file.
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
#include <cmath>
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

// Runs the tool once per output name and compares what VTK's readers find with distances computed
// here through the library. The order matters: out.vtu from the first loop is the input of the
// rerun further down, and the refused names come last, when that file already exists.
TEST(ReinitTool, OutputFormatFollowsTheExtensionInAnyCase) {
  const std::string mesh_path = kExamples + "/sphere_tetrahedra.mesh";
  const tharnwick::LevelsetMeshData mesh = read_mesh(mesh_path);
  const std::vector<double> expected = library_distances(mesh, 0.0, 0.0, false);
  const std::string dir = make_scratch_directory();
  // Shared by the .vtu and .vtk loops. A failed ASSERT leaves only this lambda, so the calling
  // loop still goes on to its next name.
  const auto same_grid = [&](vtkUnstructuredGrid* grid) {
    ASSERT_EQ(grid->GetNumberOfPoints(), static_cast<vtkIdType>(expected.size()));
    ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(mesh.element_types.size()));
    EXPECT_EQ(grid->GetCellType(7), VTK_TETRA);
    vtkDataArray* distance = grid->GetPointData()->GetArray("distance");
    vtkDataArray* phi = grid->GetPointData()->GetArray("phi");
    ASSERT_TRUE(distance && phi);
    // The distance must be the active scalars, not merely one of the arrays, so that VTK filters
    // pick it up without being told its name.
    EXPECT_EQ(grid->GetPointData()->GetScalars(), distance);
    for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i) {
      // Compared with == and no tolerance: the tool has to reach the same doubles as the library
      // call, and the writer has to store them without rounding to decimal text or to float.
      ASSERT_EQ(distance->GetTuple1(i), expected[static_cast<std::size_t>(i)]);
      ASSERT_EQ(phi->GetTuple1(i), mesh.node_phi[static_cast<std::size_t>(i)]);
      // Coordinates are interleaved by node, so the z of node i is at 3 * i + 2; for node 5 that
      // is entry 17.
      ASSERT_EQ(grid->GetPoint(i)[2], mesh.node_coords[3 * static_cast<std::size_t>(i) + 2]);
    }
    vtkNew<vtkIdList> corners;
    grid->GetCellPoints(11, corners);
    ASSERT_EQ(corners->GetNumberOfIds(), 4);
    // Every element has four corners here, so corner 3 of element 11 is entry 11 * 4 + 3 = 47. The
    // ids are compared unshifted, which means the mesh and the VTK grid number nodes from the same
    // start.
    EXPECT_EQ(corners->GetId(3), mesh.element_connectivity[11 * 4 + 3]);
  };
  for (const char* name : {"OUT.VTU", "out.vtu"}) {
    SCOPED_TRACE(name);
    const ToolRun run = run_tool(mesh_path + " -o " + dir + name);
    ASSERT_EQ(run.status, 0);
    // The summary keeps the time of each phase.
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("\nread [0-9]+\\.[0-9]{3} s, compute [0-9]+\\.[0-9]{3} s \\(fast\\), "
                            "write [0-9]+\\.[0-9]{3} s, to " + dir + name + "\n")))
        << run.err;
    vtkNew<vtkXMLUnstructuredGridReader> reader;
    reader->SetFileName((dir + name).c_str());
    reader->Update();
    same_grid(reader->GetOutput());
  }
  for (const char* name : {"out.vtk", "Out.Vtk"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run_tool(mesh_path + " -o " + dir + name).status, 0);
    vtkNew<vtkUnstructuredGridReader> reader;
    reader->SetFileName((dir + name).c_str());
    reader->Update();
    same_grid(reader->GetOutput());
  }
  // A .vtu read back and written again is the same file, byte for byte: its
  // arrays, its 32-bit cell arrays and its layout carry over.
  ASSERT_EQ(run_tool(dir + "out.vtu -o " + dir + "again.vtu").status, 0);
  EXPECT_EQ(read_file(dir + "again.vtu"), read_file(dir + "out.vtu"));
  ASSERT_EQ(run_tool(mesh_path + " -o " + dir + "OUT.TXT").status, 0);
  EXPECT_EQ(read_file(dir + "OUT.TXT"), distance_lines(mesh_path));

  // An unknown extension, none at all, a known one that is not the last, and a known one followed
  // by a slash. Each has to end with status 2, a message naming the accepted forms, and the usage
  // text.
  for (const char* name : {"out.dat", "out", "out.vtu.bak", "out.vtu/"}) {
    SCOPED_TRACE(name);
    const ToolRun run = run_tool(mesh_path + " -o " + dir + name);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot tell the format of the output"), std::string::npos) << run.err;
    for (const char* accepted : {".vtu", ".vtk", ".txt", " - "}) {
      EXPECT_NE(run.err.find(accepted), std::string::npos) << accepted;
    }
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
    // For "out.vtu/" this holds although the regular file out.vtu is there from the first loop:
    // with the trailing slash the path asks for a directory, so it does not resolve.
    EXPECT_FALSE(std::filesystem::exists(dir + name));
  }
  remove_scratch_directory(dir);
}

// A quadrilateral .vtu with a field extended: meshio turns raw data into
// base64 and finds each array by its raw offset among elements already given
// base64 ones. For 11 x 13 points one of those equals a later raw offset in
// document order; the writer lays the block out in reverse document order,
// so that cannot happen (tool_outputs_open_in_vtk_and_meshio reads the file
// with meshio and VTK).
TEST(ReinitTool, VtuArraysLieInTheAppendedBlockInReverseDocumentOrder) {
  const std::string dir = make_scratch_directory();
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> phi, speed;
  phi->SetName("phi");
  speed->SetName("speed");
  const int nx = 11, ny = 13;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      // Dividing by nx - 1 and ny - 1 puts the outermost points on the border of the square from
      // -1 to 1: i = 10 gives -1 + 20 / 10 = 1.
      const double x = -1.0 + 2.0 * i / (nx - 1), y = -1.0 + 2.0 * j / (ny - 1);
      points->InsertNextPoint(x, y, 0.0);
      // The signed distance to a circle of radius 0.5 about the origin, negative inside, so the
      // zero contour lies well within the grid.
      phi->InsertNextValue(std::hypot(x, y) - 0.5);
      speed->InsertNextValue(2.0 * x);
    }
  }
  vtkNew<vtkUnstructuredGrid> grid;
  grid->SetPoints(points);
  for (int j = 0; j + 1 < ny; ++j) {
    for (int i = 0; i + 1 < nx; ++i) {
      // VTK_QUAD wants its corners in order around the perimeter. The first cell is 0, 1, 12, 11;
      // taking the upper row from left to right instead would give a quadrilateral that crosses
      // itself.
      const vtkIdType quad[4] = {j * nx + i, j * nx + i + 1, (j + 1) * nx + i + 1,
                                 (j + 1) * nx + i};
      grid->InsertNextCell(VTK_QUAD, 4, quad);
    }
  }
  grid->GetPointData()->AddArray(phi);
  grid->GetPointData()->AddArray(speed);
  vtkNew<vtkXMLUnstructuredGridWriter> writer;
  writer->SetInputData(grid);
  writer->SetFileName((dir + "quads.vtu").c_str());
  ASSERT_EQ(writer->Write(), 1);

  const ToolRun run = run_tool(dir + "quads.vtu --extend speed -o " + dir + "extended.vtu");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = read_file(dir + "extended.vtu");
  std::vector<unsigned long long> offsets;
  const std::regex offset(" offset=\"([0-9]+)\"");
  // The search stops at the AppendedData element because the bytes after it are array contents,
  // where a match would mean nothing. The regex is a named object since the iterator keeps a
  // pointer to it.
  for (auto it = std::sregex_iterator(text.begin(), text.begin() + text.find("<AppendedData"),
                                      offset);
       it != std::sregex_iterator(); ++it) {
    offsets.push_back(std::stoull((*it)[1]));
  }
  ASSERT_EQ(offsets.size(), 8u);  // 4 point arrays, the points, 3 cell arrays
  // The array named last in the document starts the block at offset 0, and reading the offsets
  // backwards must never go down: 900, 400, 0 passes, while 0, 400, 900 fails.
  EXPECT_EQ(offsets.back(), 0u);
  EXPECT_TRUE(std::is_sorted(offsets.rbegin(), offsets.rend()));
  vtkNew<vtkXMLUnstructuredGridReader> reader;
  reader->SetFileName((dir + "extended.vtu").c_str());
  reader->Update();
  ASSERT_TRUE(reader->GetOutput()->GetPointData()->GetArray("speed_extended"));
  // 11 x 13 points make 10 x 12 = 120 cells. Reading the file through VTK shows that the reversed
  // offsets still lead to the right arrays.
  EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), (nx - 1) * (ny - 1));
  remove_scratch_directory(dir);
}

// ---- The writers on a grid read from a VTK file ----------------------------

// What an input .vtu could hold: float points, a cell of lower dimension,
// arrays of several types and widths, strings, cell and field data, and an
// older "distance".
vtkSmartPointer<vtkUnstructuredGrid> source_grid() {
  // The arrays made below are released by their vtkNew at the end of the function, but the grid
  // holds its own references, so they live as long as the returned pointer. expect_source_kept
  // repeats the numbers set here; change the two together.
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> points;
  // Has to come before the first point is inserted, because a change of type replaces the
  // coordinate array.
  points->SetDataTypeToFloat();
  const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& corner : corners) points->InsertNextPoint(corner);
  grid->SetPoints(points);
  const vtkIdType tetrahedron[4] = {0, 1, 2, 3}, triangle[3] = {0, 1, 2};
  grid->InsertNextCell(VTK_TETRA, 4, tetrahedron);
  grid->InsertNextCell(VTK_TRIANGLE, 3, triangle);
  vtkNew<vtkDoubleArray> level;
  // The characters & < > must be escaped in the XML file, and the blanks must be encoded in the
  // legacy one, where a blank ends a name.
  level->SetName("level & <set>");
  vtkNew<vtkFloatArray> velocity;
  velocity->SetName("velocity");
  velocity->SetNumberOfComponents(3);
  vtkNew<vtkStringArray> label;
  label->SetName("label");
  vtkNew<vtkIntArray> old_distance;
  // Differs from the new result in both type and value, integers of -7 against doubles, so a stale
  // array that survives the writer cannot pass for the new one.
  old_distance->SetName("distance");
  vtkNew<vtkIdTypeArray> ids;
  ids->SetName("ids");
  for (int i = 0; i < 4; ++i) {
    level->InsertNextValue(i - 0.5);
    velocity->InsertNextTuple3(i, 10 * i, 100 * i);
    label->InsertNextValue("node " + std::to_string(i));
    old_distance->InsertNextValue(-7);
    ids->InsertNextValue(1000 + i);
  }
  grid->GetPointData()->AddArray(level);
  grid->GetPointData()->AddArray(old_distance);
  grid->GetPointData()->AddArray(label);
  grid->GetPointData()->AddArray(ids);
  // SetVectors adds the array and also marks it as the active vectors; that mark has to survive
  // the writing as well as the values.
  grid->GetPointData()->SetVectors(velocity);
  vtkNew<vtkIntArray> region;
  region->SetName("region");
  region->InsertNextValue(3);
  region->InsertNextValue(9);
  grid->GetCellData()->AddArray(region);
  vtkNew<vtkDoubleArray> time;
  time->SetName("time");
  time->InsertNextValue(0.25);
  grid->GetFieldData()->AddArray(time);
  return grid;
}

// Checks a grid read back against the numbers in source_grid. The .vtk caller passes false for
// with_field_data, so the "time" array is demanded of the .vtu file alone. A failed ASSERT returns
// from this helper only, not from the test.
void expect_source_kept(vtkUnstructuredGrid* grid, const std::vector<double>& distance,
                        bool with_field_data) {
  ASSERT_EQ(grid->GetNumberOfPoints(), 4);
  ASSERT_EQ(grid->GetNumberOfCells(), 2);
  EXPECT_EQ(grid->GetCellType(0), VTK_TETRA);
  EXPECT_EQ(grid->GetCellType(1), VTK_TRIANGLE);
  EXPECT_EQ(grid->GetCell(1)->GetPointId(2), 2);
  EXPECT_EQ(grid->GetPoints()->GetDataType(), VTK_FLOAT);
  EXPECT_EQ(grid->GetPoint(3)[2], 1.0);
  vtkPointData* arrays = grid->GetPointData();
  vtkDataArray* written = arrays->GetArray("distance");
  ASSERT_TRUE(written);
  // The older "distance" held ints, so a double array under that name shows that it was replaced.
  EXPECT_EQ(written->GetDataType(), VTK_DOUBLE);
  EXPECT_EQ(arrays->GetScalars(), written);
  ASSERT_TRUE(arrays->GetVectors());
  EXPECT_STREQ(arrays->GetVectors()->GetName(), "velocity");
  EXPECT_EQ(arrays->GetVectors()->GetComponent(3, 2), 300.0);
  ASSERT_TRUE(arrays->GetArray("level & <set>"));
  EXPECT_EQ(arrays->GetArray("level & <set>")->GetTuple1(1), 0.5);
  ASSERT_TRUE(arrays->GetArray("ids"));
  EXPECT_EQ(arrays->GetArray("ids")->GetTuple1(2), 1002.0);
  // GetArray returns null for strings, since vtkStringArray is not a vtkDataArray; hence the
  // abstract lookup and the cast.
  auto* label = vtkStringArray::SafeDownCast(arrays->GetAbstractArray("label"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->GetValue(3), "node 3");
  for (vtkIdType i = 0; i < 4; ++i) EXPECT_EQ(written->GetTuple1(i), distance[i]);
  ASSERT_TRUE(grid->GetCellData()->GetArray("region"));
  EXPECT_EQ(grid->GetCellData()->GetArray("region")->GetTuple1(1), 9.0);
  if (with_field_data) {
    ASSERT_TRUE(grid->GetFieldData()->GetArray("time"));
    EXPECT_EQ(grid->GetFieldData()->GetArray("time")->GetTuple1(0), 0.25);
  }
}

TEST(ReinitTool, WritersKeepEveryArrayOfASourceGridAndReplaceDistance) {
  const std::string dir = make_scratch_directory();
  vtkSmartPointer<vtkUnstructuredGrid> source = source_grid();
  // Values that a detour through float or short decimal text would spoil: 1/3 has no finite binary
  // or decimal form, and 2.5e-300 would become zero as a float.
  const std::vector<double> distance = {-0.5, 0.1, 1.0 / 3.0, 2.5e-300};
  // An empty mesh: with a source grid given, points and cells have to come from that grid, as the
  // four points and two cells read back confirm.
  const tharnwick::LevelsetMeshData unused;
  std::string message;
  ASSERT_TRUE(tharnwick::write_result_file(dir + "source.vtu", tharnwick::OutputFormat::vtu,
                                           unused, distance, source, &message)) << message;
  keep_vtu_output(dir + "source.vtu");
  vtkNew<vtkXMLUnstructuredGridReader> xml;
  xml->SetFileName((dir + "source.vtu").c_str());
  xml->Update();
  expect_source_kept(xml->GetOutput(), distance, true);
  // VTK's 64-bit cell arrays go to the file as 32-bit ones.
  const std::string xml_text = read_file(dir + "source.vtu");
  EXPECT_NE(xml_text.find("type=\"Int32\" Name=\"connectivity\""), std::string::npos);
  EXPECT_NE(xml_text.find("type=\"Int32\" Name=\"offsets\""), std::string::npos);

  ASSERT_TRUE(tharnwick::write_result_file(dir + "source.vtk", tharnwick::OutputFormat::vtk,
                                           unused, distance, source, &message)) << message;
  vtkNew<vtkUnstructuredGridReader> legacy;
  legacy->SetFileName((dir + "source.vtk").c_str());
  legacy->Update();
  expect_source_kept(legacy->GetOutput(), distance, false);

  // The source itself is left as it was.
  EXPECT_EQ(source->GetPointData()->GetArray("distance")->GetDataType(), VTK_INT);
  EXPECT_EQ(source->GetPointData()->GetArray("distance")->GetTuple1(0), -7.0);

  // One distance per point, or nothing is written.
  for (auto format : {tharnwick::OutputFormat::vtu, tharnwick::OutputFormat::vtk}) {
    // The format argument decides which writer runs, not the name, so short.vtu serves both rounds
    // and one check after the loop covers both.
    EXPECT_FALSE(tharnwick::write_result_file(dir + "short.vtu", format, unused,
                                              {1.0, 2.0, 3.0}, source, &message));
    EXPECT_NE(message.find("has 4 points but 3 distances"), std::string::npos) << message;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "short.vtu"));
  EXPECT_TRUE(leftovers(dir).empty());
  remove_scratch_directory(dir);
}

// The streamed .vtk file is VTK's own version 4.2 binary file of the same
// grid, byte for byte: a grid built from a text mesh, and one read from a
// VTK file with arrays of every kind (strings, cell and field data).
TEST(ReinitTool, LegacyVtkIsVtksOwnFileByteForByte) {
  const std::string dir = make_scratch_directory();
  const tharnwick::LevelsetMeshData mesh = read_mesh(kExamples + "/sphere_tetrahedra.mesh");
  const std::vector<double> mesh_distance = library_distances(mesh, 0.0, 0.0, false);
  vtkSmartPointer<vtkUnstructuredGrid> source = source_grid();
  const std::vector<double> source_distance = {-0.5, 0.1, 1.0 / 3.0, 2.5e-300};
  const std::vector<tharnwick::PointArray> extra = {{"speed_extended", 1, {1, 2, 3, 4}}};
  // A mesh's own arrays (a .msh file's views), one with a blank and a
  // percent sign in its name, and a vector array beside "distance".
  const std::size_t nodes = mesh.node_phi.size();
  std::vector<double> ramp(nodes), closest(3 * nodes);
  // Steps of one from 0.5 and from -7.25 are exact in double, and no value repeats within an
  // array. Node 1 gets the vector (-4.25, -3.25, -2.25).
  std::iota(ramp.begin(), ramp.end(), 0.5);
  std::iota(closest.begin(), closest.end(), -7.25);
  const std::vector<tharnwick::PointArray> views = {{"phi", 1, mesh.node_phi}, {"level 5%", 1, ramp}};
  const std::vector<tharnwick::PointArray> mesh_extra = {{"closest_point", 3, closest}};
  // Form 0 passes a bare mesh, form 1 the same mesh with its views and a three-component extra
  // array, and form 2 an empty mesh with the source grid and a scalar extra array.
  for (const int form : {0, 1, 2}) {
    const bool from_source = form == 2;
    SCOPED_TRACE(form == 0 ? "text mesh" : form == 1 ? "mesh with views" : "source grid");
    const std::string ours = dir + "ours.vtk", vtks = dir + "vtks.vtk";
    std::string message;
    ASSERT_TRUE(tharnwick::write_result_file(
        ours, tharnwick::OutputFormat::vtk, from_source ? tharnwick::LevelsetMeshData() : mesh,
        from_source ? source_distance : mesh_distance, from_source ? source.Get() : nullptr,
        &message, from_source ? extra : form == 1 ? mesh_extra : std::vector<tharnwick::PointArray>{},
        form == 1 ? &views : nullptr))
        << message;
    keep_vtu_output(ours);  // with its string arrays, read by VTK alone
    vtkNew<vtkUnstructuredGridReader> reader;
    reader->SetFileName(ours.c_str());
    reader->Update();
    ASSERT_EQ(reader->GetOutput()->GetNumberOfPoints(),
              static_cast<vtkIdType>(from_source ? 4 : mesh.node_phi.size()));
    // The reference is what VTK writes after reading our file, so any difference in layout, array
    // order, name encoding or byte order shows up as a differing byte.
    vtkNew<vtkUnstructuredGridWriter> writer;
    writer->SetInputData(reader->GetOutput());
    writer->SetFileName(vtks.c_str());
    writer->SetFileTypeToBinary();
    // 42 selects version 4.2. Newer VTK releases write version 5.1 by default, which stores the
    // cells in another layout and could not match.
    writer->SetFileVersion(42);
    ASSERT_EQ(writer->Write(), 1);
    const std::string text = read_file(ours);
    // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
    // without scanning the file.
    EXPECT_EQ(text.rfind("# vtk DataFile Version 4.2\n", 0), 0u);
    // EXPECT_TRUE on the comparison rather than EXPECT_EQ, which would print both binary files on
    // a mismatch.
    EXPECT_TRUE(text == read_file(vtks)) << "the files differ";
  }
  remove_scratch_directory(dir);
}

// A single bad element must make both writers refuse before they touch the destination, whose
// earlier contents have to survive.
TEST(ReinitTool, WritersRefuseAnElementTypeWithoutAVtkCell) {
  // The writers take their cell types from the element table, where an
  // unknown code has none.
  EXPECT_EQ(tharnwick::vtk_cell_type_of_element_type(6), VTK_PYRAMID);
  EXPECT_EQ(tharnwick::vtk_cell_type_of_element_type(5), VTK_HEXAHEDRON);
  EXPECT_EQ(tharnwick::vtk_cell_type_of_element_type(0), -1);
  EXPECT_EQ(tharnwick::vtk_cell_type_of_element_type(7), -1);
  const std::string dir = make_scratch_directory();
  tharnwick::LevelsetMeshData mesh = read_mesh(kExamples + "/sphere_tetrahedra.mesh");
  // Only one element is spoiled, well past the start, so the writer has to check them all and
  // report the right index, counted from 0.
  mesh.element_types[17] = 9;
  // One distance per node, so the refusal cannot come from the check on the number of distances.
  const std::vector<double> distance(mesh.node_phi.size(), 1.0);
  for (const char* name : {"bad.vtu", "bad.vtk"}) {
    SCOPED_TRACE(name);
    write_file(dir + name, "an older result");
    // Left unset until output_format_of succeeds, so the ASSERT must stay ahead of its first use.
    tharnwick::OutputFormat format;
    ASSERT_TRUE(tharnwick::output_format_of(name, &format));
    std::string message;
    EXPECT_FALSE(tharnwick::write_result_file(dir + name, format, mesh, distance, nullptr, &message));
    EXPECT_EQ(message, "element 17 has the type code 9, which has no VTK cell type");
    EXPECT_EQ(read_file(dir + name), "an older result");
  }
  EXPECT_TRUE(leftovers(dir).empty());
  remove_scratch_directory(dir);
}

}  // namespace
