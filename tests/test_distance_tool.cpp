// tharnwick-distance: wall distance by Gmsh physical groups (faces and
// regions) against the analytic one, at nodes and cell centres; the channel
// with a cylinder (hexahedral boundary layer, tetrahedral core) against
// brute force over its discretized walls; an STL sphere with both signs;
// the refusals and their exit statuses.
#include "channel_mesh.h"
#include "gmsh_leak_check.h"
#include "surface_meshes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTool = THARNWICK_DISTANCE_TOOL;

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "distance_tool_" + std::to_string(::getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

struct ToolRun {
  int status;
  std::string err;
};

ToolRun run(const std::string& arguments) {
  const std::string err = temp_path("stderr");
  const int raw = std::system((kTool + " " + arguments + " > /dev/null 2> " + err).c_str());
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

std::vector<double> read_values(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// [0, 1]^3 in n^3 hexahedra as a Gmsh 2.2 file: the physical surface
// "bottom" (the quadrilaterals of z = 0) and the physical volumes "lower"
// (z < 1/2) and "upper". Nodes are numbered x fastest, from 1.
std::string write_channel(int n) {
  const std::string path = temp_path("channel.msh");
  std::ofstream out(path);
  auto node = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  out << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n3\n2 1 \"bottom\"\n"
         "3 2 \"lower\"\n3 3 \"upper\"\n$EndPhysicalNames\n$Nodes\n"
      << (n + 1) * (n + 1) * (n + 1) << "\n";
  out.precision(17);
  for (int k = 0; k <= n; ++k) {
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        out << node(i, j, k) << " " << double(i) / n << " " << double(j) / n << " "
            << double(k) / n << "\n";
      }
    }
  }
  out << "$EndNodes\n$Elements\n" << n * n + n * n * n << "\n";
  int tag = 1;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      out << tag++ << " 3 2 1 1 " << node(i, j, 0) << " " << node(i, j + 1, 0) << " "
          << node(i + 1, j + 1, 0) << " " << node(i + 1, j, 0) << "\n";
    }
  }
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int group = 2 * k < n ? 2 : 3;
        out << tag++ << " 5 2 " << group << " " << group << " " << node(i, j, k) << " "
            << node(i + 1, j, k) << " " << node(i + 1, j + 1, k) << " " << node(i, j + 1, k)
            << " " << node(i, j, k + 1) << " " << node(i + 1, j, k + 1) << " "
            << node(i + 1, j + 1, k + 1) << " " << node(i, j + 1, k + 1) << "\n";
      }
    }
  }
  out << "$EndElements\n";
  return path;
}

TEST(DistanceTool, WallDistanceByPhysicalGroups) {
  const int n = 4;
  const std::string mesh = write_channel(n);
  const std::string out = temp_path("d.txt");
  // The floor: the distance is z.
  ASSERT_EQ(run(mesh + " --walls bottom -o " + out).status, 0);
  std::vector<double> d = read_values(out);
  ASSERT_EQ(d.size(), std::size_t((n + 1) * (n + 1) * (n + 1)));
  for (std::size_t i = 0; i < d.size(); ++i) {
    EXPECT_NEAR(d[i], double(i / ((n + 1) * (n + 1))) / n, 1e-15) << i;
  }
  // The region "lower": its box [0,1]^2 x [0,1/2], inside negative, at the cell centres.
  ASSERT_EQ(run(mesh + " --walls lower --signed pseudonormal --at cells -o " + out).status, 0);
  d = read_values(out);
  ASSERT_EQ(d.size(), std::size_t(n * n * n));
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const double x = (i + 0.5) / n, y = (j + 0.5) / n, z = (k + 0.5) / n;
        const double in_plane = std::min({x, 1 - x, y, 1 - y});
        const double expected = z < 0.5 ? -std::min(in_plane, std::min(z, 0.5 - z))
                                         : std::hypot(0.0, z - 0.5);
        EXPECT_NEAR(d[i + n * (j + n * k)], expected, 1e-15) << i << " " << j << " " << k;
      }
    }
  }
  const ToolRun unknown = run(mesh + " --walls wall");
  EXPECT_EQ(unknown.status, 4);
  EXPECT_NE(unknown.err.find("no physical group named \"wall\" (groups: bottom, lower, upper)"),
            std::string::npos)
      << unknown.err;
}

// Gmsh's channel with a cylinder: the walls "cylinder" and "walls" by their
// physical groups, against brute force over the walls found by position
// among the mesh's boundary faces, at the nodes and at the cell centres;
// and brute force against the exact cylinder and planes, to the chord.
TEST(DistanceTool, ChannelWithCylinderAgainstBruteForce) {
  tharnwick::ChannelSizes sizes;
  sizes.h = 0.1;
  sizes.n_around = 6;
  sizes.n_layer = 3;
  sizes.n_span = 5;
  const std::string path = temp_path("channel.msh");
  std::string problem;
  ASSERT_TRUE(tharnwick::write_channel_mesh(path, sizes, 3, &problem)) << problem;
  tharnwick::LevelsetMeshData mesh;
  ASSERT_TRUE(tharnwick::read_channel_mesh(path, &mesh, &problem)) << problem;
  int by_type[7] = {};
  for (int type : mesh.element_types) ++by_type[type];
  EXPECT_EQ(by_type[THARNWICK_HEXAHEDRON], 4 * sizes.n_around * sizes.n_layer * sizes.n_span);
  EXPECT_GT(by_type[THARNWICK_TETRAHEDRON], 0);
  EXPECT_EQ(by_type[THARNWICK_PYRAMID], 4 * sizes.n_around * sizes.n_span);
  const tharnwick::SurfaceMesh walls = tharnwick::channel_walls(mesh);
  ASSERT_GT(walls.face_count(), 4 * sizes.n_around * sizes.n_span);

  const std::string nodes_out = temp_path("nodes.txt"), cells_out = temp_path("cells.txt");
  const ToolRun at_nodes = run(path + " --walls cylinder,walls -o " + nodes_out);
  ASSERT_EQ(at_nodes.status, 0) << at_nodes.err;
  EXPECT_NE(at_nodes.err.find(std::to_string(walls.face_count()) + " faces of walls"),
            std::string::npos)
      << at_nodes.err;
  const ToolRun at_cells = run(path + " --walls cylinder,walls --at cells -o " + cells_out);
  ASSERT_EQ(at_cells.status, 0) << at_cells.err;
  const std::vector<double> node_distance = read_values(nodes_out);
  const std::vector<double> cell_distance = read_values(cells_out);
  ASSERT_EQ(node_distance.size(), mesh.node_coords.size() / 3);
  ASSERT_EQ(cell_distance.size(), mesh.element_types.size());

  const double tolerance = 1e-12 * tharnwick::ChannelGeometry::length;
  // Gmsh places the cylinder's nodes to about 1e-11 of its radius, and
  // channel_walls takes a node within 1e-9 of a wall to lie on it.
  const double chord = tharnwick::channel_chord_error(sizes) + 1e-9;
  for (std::size_t i = 0; i < node_distance.size(); ++i) {
    const double* p = &mesh.node_coords[3 * i];
    const double expected = tharnwick::brute_force_wall_distance(walls, p);
    EXPECT_NEAR(node_distance[i], expected, tolerance) << "node " << i;
    EXPECT_NEAR(expected, tharnwick::channel_wall_distance(p), chord) << "node " << i;
  }
  double farthest = 0.0;
  for (std::size_t e = 0; e < cell_distance.size(); ++e) {
    double centre[3] = {0, 0, 0};
    const int first = mesh.element_offsets[e], count = mesh.element_offsets[e + 1] - first;
    for (int k = first; k < first + count; ++k) {
      for (int d = 0; d < 3; ++d) {
        centre[d] += mesh.node_coords[3 * static_cast<std::size_t>(mesh.element_connectivity[k]) + d] / count;
      }
    }
    const double expected = tharnwick::brute_force_wall_distance(walls, centre);
    EXPECT_NEAR(cell_distance[e], expected, tolerance) << "cell " << e;
    EXPECT_NEAR(expected, tharnwick::channel_wall_distance(centre), chord) << "cell " << e;
    farthest = std::max(farthest, expected);
  }
  // The core's centre lies about half the channel's height from every wall.
  EXPECT_GT(farthest, 0.15);
}

TEST(DistanceTool, Refusals) {
  const std::string mesh = write_channel(2);
  EXPECT_EQ(run(mesh).status, 2);                                        // no surface
  EXPECT_EQ(run(mesh + " --walls bottom --surface x.stl").status, 2);    // both
  EXPECT_EQ(run(mesh + " --walls bottom --signed inside").status, 2);
  EXPECT_EQ(run(mesh + " --walls bottom --at cells -o x.vtu").status, 2);
  EXPECT_EQ(run(temp_path("missing.msh") + " --walls bottom").status, 3);
}

#if THARNWICK_WITH_VTK
// An STL sphere (separate triangles, welded by their coordinates) around
// the box's centre: both signs agree, negative within the sphere.
TEST(DistanceTool, StlSphereBothSigns) {
  const tharnwick::SurfaceMesh sphere = tharnwick::icosphere(3, 0.3);
  const std::string stl = temp_path("sphere.stl");
  {
    std::ofstream out(stl);
    out.precision(17);
    out << "solid s\n";
    for (int f = 0; f < sphere.face_count(); ++f) {
      out << "facet normal 0 0 0\nouter loop\n";
      for (int k = 0; k < 3; ++k) {
        const double* v = &sphere.vertices[3 * static_cast<std::size_t>(sphere.face(f)[k])];
        out << "vertex " << v[0] + 0.5 << " " << v[1] + 0.5 << " " << v[2] + 0.5 << "\n";
      }
      out << "endloop\nendfacet\n";
    }
    out << "endsolid s\n";
  }
  const int n = 6;
  const std::string mesh = write_channel(n);
  const std::string pseudo = temp_path("p.txt"), winding = temp_path("w.txt");
  ASSERT_EQ(run(mesh + " --surface " + stl + " --signed pseudonormal -o " + pseudo).status, 0);
  ASSERT_EQ(run(mesh + " --surface " + stl + " --signed winding -o " + winding).status, 0);
  const std::vector<double> p = read_values(pseudo), w = read_values(winding);
  ASSERT_EQ(p.size(), std::size_t((n + 1) * (n + 1) * (n + 1)));
  EXPECT_EQ(p, w);
  int inside = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double x = double(i % (n + 1)) / n - 0.5, y = double(i / (n + 1) % (n + 1)) / n - 0.5,
                 z = double(i / ((n + 1) * (n + 1))) / n - 0.5;
    const double r = std::sqrt(x * x + y * y + z * z);
    if (std::fabs(r - 0.3) > 0.01) EXPECT_EQ(std::signbit(p[i]), r < 0.3) << i;
    inside += p[i] < 0;
  }
  EXPECT_GT(inside, 0);
}
#else
TEST(DistanceTool, SurfaceFilesNeedVtk) {
  EXPECT_EQ(run(write_channel(2) + " --surface x.stl").status, 4);
}
#endif

}  // namespace
