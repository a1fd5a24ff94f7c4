// What tharnwick-distance measures against: a surface file read through
// VTK's readers (surface_input_vtk.cpp; refused in a build without VTK), or
// the wall faces of the mesh named by Gmsh physical groups
// (wall_groups_gmsh.cpp), both in the form of tharnwick_distance_to_surface.
#ifndef THARNWICK_TOOLS_SURFACE_INPUT_H
#define THARNWICK_TOOLS_SURFACE_INPUT_H

#include <tharnwick/tharnwick.h>

#include <string>
#include <vector>

namespace tharnwick {

struct SurfaceFaces {
  std::vector<double> vertices;  // x y z per vertex
  std::vector<int> offsets{0};
  std::vector<int> connectivity;
  int face_count() const { return static_cast<int>(offsets.size()) - 1; }
};

// Reads an STL, OBJ, PLY, VTK polydata (.vtp) or legacy VTK (.vtk) surface,
// chosen by the extension in any case: its polygons as faces (triangles and
// quadrilaterals as they are, larger polygons as fans of triangles), and in
// 2-D (dimension 2) its lines as segments. False with *message (one line).
bool read_surface_file(const std::string& path, int dimension, SurfaceFaces* surface,
                       std::string* message);

// The faces of the Gmsh physical groups named: a group of elements one
// dimension below the mesh's gives its elements as faces, a group of the
// mesh's own dimension the boundary of its region (tharnwick_wall_faces).
// mesh is the mesh read from the same file (node and element order as the
// tool's reader gives them); its nodes are the faces' vertices. False with
// *message.
bool read_wall_groups(const std::string& path, const std::vector<std::string>& names,
                      const LevelsetMeshData& mesh, SurfaceFaces* surface, std::string* message);

}  // namespace tharnwick

#endif
