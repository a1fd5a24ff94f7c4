// The channel of examples/channel_cylinder.geo, meshed by Gmsh's SDK: a
// channel with a cylinder across it, hexahedra in a boundary layer around
// the cylinder, tetrahedra in the core and Gmsh's pyramids between them,
// walls by physical group ("cylinder", "walls", "inlet", "outlet", the
// volume "fluid"). For the wall-distance tests (single process and MPI) and
// the benchmark's hexahedral wall. Needs the tools (the reader) and Gmsh.
#ifndef THARNWICK_TESTING_CHANNEL_MESH_H
#define THARNWICK_TESTING_CHANNEL_MESH_H

#include "surface_meshes.h"

#include <tharnwick/tharnwick.h>

#include <string>
#include <vector>

namespace tharnwick {

// The .geo's mesh sizes (its defaults here): the core's tetrahedra, the
// quadrilaterals around a quarter of the cylinder, the layers of hexahedra
// and the hexahedra along the axis.
struct ChannelSizes {
  double h = 0.06;
  int n_around = 12;
  int n_layer = 5;
  int n_span = 10;
};

// The .geo's geometry: the channel [0, length] x [0, height] x [0, width],
// the cylinder's axis along z through (axis_x, axis_y).
struct ChannelGeometry {
  static constexpr double length = 2.2, height = 0.41, width = 0.41;
  static constexpr double axis_x = 0.5, axis_y = 0.2, radius = 0.05;
};

// Meshes the .geo at sizes with Gmsh's SDK in dimension 3 (or 2: its
// surfaces alone) and writes the mesh to path as .msh 4.1 ASCII, with its
// physical groups. False with *message (Gmsh's last error).
bool write_channel_mesh(const std::string& path, const ChannelSizes& sizes, int dimension,
                        std::string* message);

// A written channel mesh of dimension 3 as tharnwick-distance reads it (the
// tool's reader: the same node and element order). False with *message.
bool read_channel_mesh(const std::string& path, LevelsetMeshData* mesh, std::string* message);

// The no-slip walls of a channel mesh ("cylinder" and "walls"), found
// without the physical groups: the mesh's boundary faces
// (tharnwick_wall_faces) whose vertices all lie on the cylinder or all on
// one of the planes y = 0, y = height, z = 0, z = width. Vertices are the
// mesh's nodes.
SurfaceMesh channel_walls(const LevelsetMeshData& mesh);

// The faces of the 2-D physical groups named of a written channel mesh, read
// through Gmsh's SDK, their vertices the nodes of mesh (the same file as
// read_channel_mesh reads it), found by their exact coordinates: the walls
// by physical group, as tharnwick-distance --walls reads them. False with
// *message.
bool read_channel_wall_groups(const std::string& path, const std::vector<std::string>& names,
                              const LevelsetMeshData& mesh, SurfaceMesh* walls,
                              std::string* message);

// The distance from p to the nearest face of walls by brute force: every
// face (a quadrilateral as the triangles 0-1-2 and 0-2-3), each by
// projection onto its plane and, outside it, its edges: another way than
// the library's Voronoi regions, for well-shaped faces.
double brute_force_face_distance(const SurfaceMesh& walls, int face, const double p[3]);
double brute_force_wall_distance(const SurfaceMesh& walls, const double p[3]);

// The distance from p to the exact walls of ChannelGeometry (the cylinder
// as a true cylinder), for points within the channel.
double channel_wall_distance(const double p[3]);

// The largest distance between the cylinder and its faces of a mesh at
// sizes (the chord's sagitta): what the discretized walls' distance may
// differ from channel_wall_distance by.
double channel_chord_error(const ChannelSizes& sizes);

// The quadrilaterals of the physical group "cylinder" of the .geo's
// surface mesh at sizes (the wall faces of its boundary layer's
// hexahedra), through Gmsh's SDK alone: the benchmark's hexahedral wall.
SurfaceMesh channel_cylinder_wall(const ChannelSizes& sizes);

}  // namespace tharnwick

#endif
