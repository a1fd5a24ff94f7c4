/*
 * Writes the channel's mesh by running Gmsh on the example .geo, reads it back with the tools'
 * reader, and finds its no-slip walls in two ways, by geometry and by physical group. The distance
 * functions work on such walls by plain geometry, or on the exact channel without a mesh. Each
 * function that uses Gmsh opens a session of its own, which must outlive its calls, including the
 * one that fetches the error text. Failures of the mesh writer and both readers come back as false
 * with a message, while channel_cylinder_wall lets Gmsh's exceptions pass to its caller.
 */
#include "channel_mesh.h"

#include "mesh_input.h"

#include <tharnwick/tharnwick_surface.h>

#include <gmsh.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_map>

namespace tharnwick {
namespace {

const std::string kGeoFile = std::string(THARNWICK_EXAMPLES_DIR) + "/channel_cylinder.geo";

// Gmsh's API keeps one global state, so a session covers one function's work and ends by scope:
// early returns and exceptions finalize it too.
struct GmshSession {
  GmshSession() {
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
  }
  ~GmshSession() { gmsh::finalize(); }
  GmshSession(const GmshSession&) = delete;
  GmshSession& operator=(const GmshSession&) = delete;
};

// A .geo file beside at that sets the sizes and includes the example, so
// that the example's defaults give way to them.
std::string write_sizes_file(const std::string& at, const ChannelSizes& sizes) {
  // The suffix goes after the whole mesh path, so the mesh that Gmsh then writes to that path does
  // not overwrite its own input.
  const std::string path = at + ".sizes.geo";
  std::ofstream out(path);
  // 17 significant digits bring a double back exactly, so Gmsh reads the same h that the caller
  // gave.
  out.precision(17);
  out << "h = " << sizes.h << ";\nn_around = " << sizes.n_around << ";\nn_layer = "
      << sizes.n_layer << ";\nn_span = " << sizes.n_span << ";\nInclude \"" << kGeoFile
      << "\";\n";
  // The stream's destructor flushes and closes the file on return, before a caller hands the path
  // to Gmsh.
  return path;
}

// Called from the catch blocks while their session is still open, since the text lives in Gmsh's
// logger. Fetching it may itself throw; that is swallowed, and an empty text becomes the general
// message.
std::string last_gmsh_error() {
  std::string text;
  try {
    gmsh::logger::getLastError(text);
  } catch (...) {
  }
  return text.empty() ? std::string("Gmsh failed") : text;
}

}  // namespace

bool write_channel_mesh(const std::string& path, const ChannelSizes& sizes, int dimension,
                        std::string* message) {
  const std::string sizes_file = write_sizes_file(path, sizes);
  bool written = false;
  {
    // The inner block finalizes Gmsh before the sizes file is removed below.
    GmshSession session;
    try {
      gmsh::open(sizes_file);
      gmsh::model::mesh::generate(dimension);
      // Gmsh consults both options when it writes, so they are set before gmsh::write.
      gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
      gmsh::option::setNumber("Mesh.Binary", 0);
      gmsh::write(path);
      // Reached only once open, generate and write have all returned; a throw from one of them
      // leaves written false.
      written = true;
    } catch (...) {
      *message = last_gmsh_error();
    }
  }
  std::remove(sizes_file.c_str());
  return written;
}

bool read_channel_mesh(const std::string& path, LevelsetMeshData* mesh, std::string* message) {
  MeshInputOptions options;
  // The writer above stores a bare mesh with no level set, so the reader must not insist on one.
  options.level_set_optional = true;
  MeshInput input;
  MeshInputError error;
  if (!read_mesh_input(path, options, &input, &error)) {
    *message = error.message;
    // *mesh is still as the caller passed it, as it is assigned on success alone.
    return false;
  }
  *mesh = std::move(input.mesh);
  return true;
}

SurfaceMesh channel_walls(const LevelsetMeshData& mesh) {
  using G = ChannelGeometry;
  const int nodes = static_cast<int>(mesh.node_coords.size() / 3);
  const int elements = static_cast<int>(mesh.element_types.size());
  int count = 0, size = 0;
  // The first call passes null arrays and only learns count and size; the second, with arrays of
  // those sizes, fills them.
  tharnwick_wall_faces(3, nodes, mesh.node_coords.data(), elements, mesh.element_types.data(),
                       mesh.element_offsets.data(), mesh.element_connectivity.data(), nullptr, 0,
                       nullptr, &count, &size, nullptr, nullptr, nullptr, nullptr, 0);
  // One entry more than the faces, so that face f runs from offsets[f] to offsets[f + 1], the last
  // one included.
  std::vector<int> offsets(static_cast<std::size_t>(count) + 1);
  std::vector<int> connectivity(static_cast<std::size_t>(size));
  tharnwick_wall_faces(3, nodes, mesh.node_coords.data(), elements, mesh.element_types.data(),
                       mesh.element_offsets.data(), mesh.element_connectivity.data(), nullptr, 0,
                       nullptr, &count, &size, offsets.data(), connectivity.data(), nullptr,
                       nullptr, 0);
  // An absolute tolerance in the mesh's length unit, far below the radius 0.05, that absorbs the
  // rounding of computed node positions.
  constexpr double kOn = 1e-9;
  // Which of the walls a node lies on: bit 0 the cylinder, bits 1 to 4 the
  // planes y = 0, y = height, z = 0, z = width.
  auto walls_at = [&](int node) {
    const double* x = &mesh.node_coords[3 * static_cast<std::size_t>(node)];
    unsigned bits = 0;
    if (std::fabs(std::hypot(x[0] - G::axis_x, x[1] - G::axis_y) - G::radius) < kOn) bits |= 1;
    if (std::fabs(x[1]) < kOn) bits |= 2;
    if (std::fabs(x[1] - G::height) < kOn) bits |= 4;
    if (std::fabs(x[2]) < kOn) bits |= 8;
    if (std::fabs(x[2] - G::width) < kOn) bits |= 16;
    return bits;
  };
  SurfaceMesh walls;
  // All the mesh's nodes are kept, even those on no wall, so the faces' node numbers serve
  // unchanged as vertex numbers.
  walls.vertices = mesh.node_coords;
  for (int f = 0; f < count; ++f) {
    // Starts with all five bits set and keeps those that every node has. Nodes with bits 10, 2 and
    // 2 leave 2, the plane y = 0, and the face is kept; nodes with 10, 2 and 8 leave 0, so it is
    // skipped although each of its nodes lies on some wall.
    unsigned shared = 31;
    for (int k = offsets[f]; k < offsets[f + 1]; ++k) shared &= walls_at(connectivity[k]);
    if (shared == 0) continue;
    walls.connectivity.insert(walls.connectivity.end(), connectivity.begin() + offsets[f],
                              connectivity.begin() + offsets[f + 1]);
    walls.offsets.push_back(static_cast<int>(walls.connectivity.size()));
  }
  return walls;
}

bool read_channel_wall_groups(const std::string& path, const std::vector<std::string>& names,
                              const LevelsetMeshData& mesh, SurfaceMesh* walls,
                              std::string* message) {
  // Both readers read a node's coordinates to the nearest double, so a node
  // is found by them (std::map compares -0 and +0 as equal).
  std::map<std::array<double, 3>, int> node_at;
  const std::size_t node_count = mesh.node_coords.size() / 3;
  for (std::size_t i = 0; i < node_count; ++i) {
    const double* x = &mesh.node_coords[3 * i];
    // emplace keeps the first entry, so of nodes with equal coordinates the lowest number stands
    // for all.
    node_at.emplace(std::array<double, 3>{x[0], x[1], x[2]}, static_cast<int>(i));
  }
  // Gathered apart from *walls, so that a failure halfway leaves the caller's mesh untouched.
  SurfaceMesh found;
  found.vertices = mesh.node_coords;
  // Declared outside the try block, so Gmsh is still initialized when the handler below asks for
  // its last error.
  GmshSession session;
  try {
    gmsh::open(path);
    std::vector<std::size_t> tags;
    std::vector<double> coords, parametric;
    // Dimension and tag -1 ask for the nodes of the whole model.
    gmsh::model::mesh::getNodes(tags, coords, parametric, -1, -1, false, false);
    std::unordered_map<std::size_t, int> node_of_tag;
    for (std::size_t k = 0; k < tags.size(); ++k) {
      const auto at = node_at.find({coords[3 * k], coords[3 * k + 1], coords[3 * k + 2]});
      // A node without a match is just left out here; it becomes an error below if a face of a
      // wanted group uses it.
      if (at != node_at.end()) node_of_tag.emplace(tags[k], at->second);
    }
    gmsh::vectorpair groups;
    gmsh::model::getPhysicalGroups(groups, 2);
    // Faces come out in the order of names, and a name listed twice adds its faces twice.
    for (const std::string& wanted : names) {
      bool named = false;
      for (const auto& [dim, group] : groups) {
        std::string name;
        gmsh::model::getPhysicalName(dim, group, name);
        if (name != wanted) continue;
        named = true;
        std::vector<int> entities;
        gmsh::model::getEntitiesForPhysicalGroup(dim, group, entities);
        for (int entity : entities) {
          std::vector<int> types;
          std::vector<std::vector<std::size_t>> element_tags, element_nodes;
          gmsh::model::mesh::getElements(types, element_tags, element_nodes, dim, entity);
          for (std::size_t t = 0; t < types.size(); ++t) {
            // Gmsh's type 2 is the 3-node triangle and 3 the 4-node quadrilateral. Others, such as
            // the second-order triangle (type 9), get 0 corners and are refused, as their extra
            // nodes would be taken for corners.
            const std::size_t corners = types[t] == 2 ? 3 : types[t] == 3 ? 4 : 0;
            if (corners == 0) {
              *message = "group \"" + wanted + "\" holds elements of Gmsh type " +
                         std::to_string(types[t]);
              return false;
            }
            for (std::size_t k = 0; k < element_nodes[t].size(); ++k) {
              const auto node = node_of_tag.find(element_nodes[t][k]);
              if (node == node_of_tag.end()) {
                *message = "group \"" + wanted + "\": node " +
                           std::to_string(element_nodes[t][k]) + " is not a node of the mesh";
                return false;
              }
              found.connectivity.push_back(node->second);
              // The nodes of all elements of a type come in one flat list, so a face ends at every
              // corners-th node: for triangles at k = 2, 5, 8.
              if (k % corners == corners - 1) {
                found.offsets.push_back(static_cast<int>(found.connectivity.size()));
              }
            }
          }
        }
      }
      // Only a missing name is an error; a group that exists but holds no elements adds no faces.
      if (!named) {
        *message = "the mesh has no 2-D physical group named \"" + wanted + "\"";
        return false;
      }
    }
  } catch (...) {
    *message = last_gmsh_error();
    return false;
  }
  *walls = std::move(found);
  return true;
}

namespace {

// Clamps the foot of the perpendicular to the segment. For a = (0, 0, 0), b = (2, 0, 0) and p =
// (5, 4, 0), t = 10 / 4 is cut to 1 and the distance to b is 5. A segment of length zero takes t =
// 0, the distance to a.
double segment_distance(const double p[3], const double a[3], const double b[3]) {
  double ab[3], ap[3];
  for (int d = 0; d < 3; ++d) ab[d] = b[d] - a[d], ap[d] = p[d] - a[d];
  const double length2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  double t = length2 > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]);
}

// The distance to the plane where p projects into the triangle, otherwise the least distance to
// its three edges. For corners (0, 0, 0), (2, 0, 0), (0, 2, 0) and p = (0.5, 0.5, 3), n = (0, 0,
// 4), height = 12 / 16 = 0.75, and the result is 0.75 * 4 = 3.
double triangle_distance(const double p[3], const double a[3], const double b[3],
                         const double c[3]) {
  double u[3], v[3], w[3];
  for (int d = 0; d < 3; ++d) u[d] = b[d] - a[d], v[d] = c[d] - a[d], w[d] = p[d] - a[d];
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  const double edges = std::min({segment_distance(p, a, b), segment_distance(p, b, c),
                                 segment_distance(p, c, a)});
  // Corners on one line span no plane, and the division below would be by zero.
  if (n2 == 0.0) return edges;
  // Measured in multiples of n, which is not normalized; the return multiplies by the length of n
  // to get a distance.
  const double height = (w[0] * n[0] + w[1] * n[1] + w[2] * n[2]) / n2;
  const double q[3] = {p[0] - height * n[0], p[1] - height * n[1], p[2] - height * n[2]};
  // The projection q within the triangle: on the inner side of each edge.
  const double* corners[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    const double* s = corners[k];
    const double* e = corners[(k + 1) % 3];
    const double edge[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
    const double to[3] = {q[0] - s[0], q[1] - s[1], q[2] - s[2]};
    const double side[3] = {edge[1] * to[2] - edge[2] * to[1], edge[2] * to[0] - edge[0] * to[2],
                            edge[0] * to[1] - edge[1] * to[0]};
    // n comes from the same corner order as the edges, so the test holds for either orientation. A
    // projection exactly on an edge gives 0 and counts as inside.
    if (side[0] * n[0] + side[1] * n[1] + side[2] * n[2] < 0) return edges;
  }
  return std::fabs(height) * std::sqrt(n2);
}

}  // namespace

double brute_force_face_distance(const SurfaceMesh& walls, int face, const double p[3]) {
  const int* v = walls.face(face);
  auto at = [&](int k) { return &walls.vertices[3 * static_cast<std::size_t>(v[k])]; };
  double best = triangle_distance(p, at(0), at(1), at(2));
  // The first triangle, 0-1-2, is already in best; a quadrilateral adds its other half across the
  // diagonal 0-2.
  if (walls.face_size(face) == 4) best = std::min(best, triangle_distance(p, at(0), at(2), at(3)));
  return best;
}

double brute_force_wall_distance(const SurfaceMesh& walls, const double p[3]) {
  // Stays infinite if walls has no faces.
  double best = INFINITY;
  for (int f = 0; f < walls.face_count(); ++f) {
    best = std::min(best, brute_force_face_distance(walls, f, p));
  }
  return best;
}

// The ends in x are inlet and outlet, not walls, so p[0] enters through the cylinder alone. At
// (1.5, 0.1, 0.2) the cylinder is about 0.95 away and the plane y = 0 is nearest, at 0.1. Outside
// the channel a plane's term turns negative.
double channel_wall_distance(const double p[3]) {
  using G = ChannelGeometry;
  const double cylinder = std::fabs(std::hypot(p[0] - G::axis_x, p[1] - G::axis_y) - G::radius);
  return std::fmin(std::fmin(cylinder, std::fmin(p[1], G::height - p[1])),
                   std::fmin(p[2], G::width - p[2]));
}

// A quarter circle in n_around chords gives each an angle of pi / (2 n_around), and the sagitta
// takes half of that. With n_around = 12 it is 0.05 * (1 - cos(pi / 48)), about 1.07e-4.
double channel_chord_error(const ChannelSizes& sizes) {
  const double pi = 3.14159265358979323846;
  return ChannelGeometry::radius * (1.0 - std::cos(pi / (4.0 * sizes.n_around)));
}

SurfaceMesh channel_cylinder_wall(const ChannelSizes& sizes) {
  // The process id in the name keeps processes running at the same time from sharing one sizes
  // file.
  const std::string sizes_file = write_sizes_file(
      (std::filesystem::temp_directory_path() / "tharnwick_channel_cylinder_wall").string() +
          std::to_string(::getpid()),
      sizes);
  SurfaceMesh wall;
  {
    GmshSession session;
    gmsh::open(sizes_file);
    gmsh::model::mesh::generate(2);
    std::vector<std::size_t> tags;
    std::vector<double> coords, parametric;
    gmsh::model::mesh::getNodes(tags, coords, parametric, -1, -1, true, false);
    std::unordered_map<std::size_t, std::size_t> at_of_tag;
    for (std::size_t at = 0; at < tags.size(); ++at) at_of_tag.emplace(tags[at], at);
    // Numbers the vertices in the order the faces first meet them: neighbouring faces share
    // theirs, and nodes off the cylinder are left out.
    std::unordered_map<std::size_t, int> vertex_of;
    gmsh::vectorpair groups;
    gmsh::model::getPhysicalGroups(groups, 2);
    for (const auto& [dim, group] : groups) {
      std::string name;
      gmsh::model::getPhysicalName(dim, group, name);
      if (name != "cylinder") continue;
      std::vector<int> entities;
      gmsh::model::getEntitiesForPhysicalGroup(dim, group, entities);
      for (int entity : entities) {
        std::vector<int> types;
        std::vector<std::vector<std::size_t>> element_tags, element_nodes;
        gmsh::model::mesh::getElements(types, element_tags, element_nodes, 2, entity);
        for (std::size_t t = 0; t < types.size(); ++t) {
          if (types[t] != 3) continue;  // quadrilaterals
          for (std::size_t k = 0; k < element_nodes[t].size(); ++k) {
            const std::size_t tag = element_nodes[t][k];
            auto found = vertex_of.find(tag);
            if (found == vertex_of.end()) {
              // The count before the coordinates are appended is the new vertex's index, so this
              // comes before the insert.
              found = vertex_of.emplace(tag, wall.vertex_count()).first;
              const std::size_t at = at_of_tag.at(tag);
              wall.vertices.insert(wall.vertices.end(), &coords[3 * at], &coords[3 * at + 3]);
            }
            wall.connectivity.push_back(found->second);
            // Every fourth corner closes a quadrilateral.
            if (k % 4 == 3) wall.offsets.push_back(static_cast<int>(wall.connectivity.size()));
          }
        }
      }
    }
  }
  std::remove(sizes_file.c_str());
  return wall;
}

}  // namespace tharnwick
