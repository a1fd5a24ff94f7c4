// Mesh files read by the reader and handed to the entry points.
#include "entry_point_calls.h"
#include "mesh_file_writer.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tharnwick {
namespace {

// Takes meshes from a file through the reader into the entry points and checks the results. The
// example files go through every entry in kEntryPoints and are compared with closed-form
// distances, within a tolerance set per file. A generated mesh is written, read back and solved
// beside its copy in memory, and a small hand-written file must pass the reader but fail in the
// entry points. Both temporary files are deleted straight after reading.
struct ExampleRow {
  const char* file;
  int dimension;
  std::function<double(const double*)> exact_distance;
  double tolerance;  // of the piecewise-linear surface at the file's spacing
};

// Negative inside the sphere of radius 0.5 about the origin. With z = 0 it reduces to the distance
// to the circle, so it serves the 2-D rows too.
double sphere_distance(const double* p) {
  return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 0.5;
}

// ring is the offset from the centre circle of radius 0.5 in the xy plane, and the tube around it
// has radius 0.25. At (0.75, 0, 0) ring is 0.25 and the result 0, on the surface; at (0.5, 0, 0)
// it is -0.25.
double torus_distance(const double* p) {
  const double ring = std::sqrt(p[0] * p[0] + p[1] * p[1]) - 0.5;
  return std::sqrt(ring * ring + p[2] * p[2]) - 0.25;
}

TEST(RoundTrip, ExampleFilesGiveTheirExactDistances) {
  const ExampleRow rows[] = {
      {"circle_triangles.mesh", 2, sphere_distance, 0.01},
      {"circle_quads.mesh", 2, sphere_distance, 0.01},
      {"sphere_tetrahedra.mesh", 3, sphere_distance, 0.05},
      {"sphere_hexahedra.mesh", 3, sphere_distance, 0.05},
      {"torus_wedges.mesh", 3, torus_distance, 0.05},
  };
  for (const ExampleRow& row : rows) {
    SCOPED_TRACE(row.file);
    LevelsetMeshData mesh;
    std::string message;
    ASSERT_TRUE(read_levelset_mesh_file(std::string(THARNWICK_EXAMPLES_DIR "/") + row.file,
                                        &mesh, &message))
        << message;
    EXPECT_EQ(mesh.dimension, row.dimension);
    // The loop below runs over node_phi's size but indexes node_coords at 3 * i, so a mismatch has
    // to end the test here.
    ASSERT_EQ(mesh.node_phi.size(), mesh.node_coords.size() / 3);
    for (const EntryPoint& entry : kEntryPoints) {
      SCOPED_TRACE(entry.name);
      std::vector<double> out(mesh.node_phi.size());
      ASSERT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
                THARNWICK_SUCCESS);
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], row.exact_distance(&mesh.node_coords[3 * i]), row.tolerance)
            << "node " << i;
      }
    }
  }
}

// What the file holds is what was written: a generated mesh written and read
// back gives bit for bit the distances of the mesh itself.
TEST(RoundTrip, WrittenAndReadMeshGivesTheSameDistances) {
  LevelsetMeshData generated = make_structured_mesh(MeshShape::mixed, 6, -1.0, 1.0);
  assign_level_set(generated, [](double x, double y, double z) {
    return std::sin(3 * x) + y * y - 0.7 * z - 0.1;
  });
  const std::string path = testing::TempDir() + "round_trip.mesh";
  ASSERT_TRUE(write_levelset_mesh_file(generated, path));
  LevelsetMeshData read;
  std::string message;
  ASSERT_TRUE(read_levelset_mesh_file(path, &read, &message)) << message;
  std::remove(path.c_str());
  // Exact equality holds only if the text form keeps enough digits to restore each double.
  EXPECT_EQ(read.node_coords, generated.node_coords);
  EXPECT_EQ(read.node_phi, generated.node_phi);
  EXPECT_EQ(read.element_connectivity, generated.element_connectivity);

  std::vector<double> from_file(read.node_phi.size()), from_memory(read.node_phi.size());
  ASSERT_EQ(call_entry_point(kBaseline, read, read.node_phi.data(), 0.0, 0.0, from_file.data()),
            0);
  ASSERT_EQ(call_entry_point(kBaseline, generated, generated.node_phi.data(), 0.0, 0.0,
                             from_memory.data()),
            0);
  EXPECT_EQ(from_file, from_memory);
}

// The reader does not tie element types to the dimension; every entry point
// does.
TEST(RoundTrip, TwoDimensionalFileWithATetrahedronIsReadThenRefused) {
  const std::string path = testing::TempDir() + "tetrahedron_in_2d.mesh";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // Node rows hold x, y, z and the level set. Node 0 has -1 and the others 1, so the surface does
  // cross the element and the refusal cannot stem from an empty level set.
  std::fputs("THARNWICK_MESH_ASCII 1\nDIM 2\nNODES 4\n0 0 0 -1\n1 0 0 1\n0 1 0 1\n0 0 1 1\n"
             "ELEMENTS 1\n3 0 1 2 3\nEND\n",
             file);
  std::fclose(file);
  LevelsetMeshData mesh;
  std::string message;
  ASSERT_TRUE(read_levelset_mesh_file(path, &mesh, &message)) << message;
  std::remove(path.c_str());
  for (const EntryPoint& entry : kEntryPoints) {
    SCOPED_TRACE(entry.name);
    // The 42.0 fill shows that a refused call writes nothing to the output.
    std::vector<double> out(4, 42.0);
    EXPECT_EQ(call_entry_point(entry, mesh, mesh.node_phi.data(), 0.0, 0.0, out.data()),
              THARNWICK_UNUSABLE_ELEMENT_TYPE);
    EXPECT_EQ(out, std::vector<double>(4, 42.0));
  }
}

}  // namespace
}  // namespace tharnwick
