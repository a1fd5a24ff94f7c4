// Reading the meshes users have into the library's record: the library's own
// text format, VTK's .vtu (XML) and .vtk (legacy) unstructured grids (only in
// a build with VTK, THARNWICK_WITH_VTK 1), and Gmsh .msh files of versions
// 2.2 and 4.1, ASCII or binary.
#ifndef THARNWICK_TOOLS_MESH_INPUT_H
#define THARNWICK_TOOLS_MESH_INPUT_H

#include <tharnwick/tharnwick.h>

#if THARNWICK_WITH_VTK
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#else
class vtkUnstructuredGrid;
#endif

#include <array>
#include <string>

namespace tharnwick {

struct MeshInputOptions {
  // The point array (.vtu, .vtk) or node-data view (.msh) that holds the
  // level set; empty means "phi".
  std::string array_name;
  // When not empty: a file of one value per node, in the mesh file's node
  // order, that replaces whatever level set the mesh file holds.
  std::string phi_file;
  // When true, no level set is read: node_phi is left as the file gives it
  // (text) or empty, for the tools that measure to another surface.
  bool level_set_optional = false;
};

enum class MeshInputFailure {
  none,
  unreadable_mesh,  // the mesh file cannot be read or holds what the library cannot take
  no_level_set,     // no such array or view, no phi values, or a bad phi file
  misused_option,   // an option that does not apply to this kind of input
};

struct MeshInput {
  LevelsetMeshData mesh;
  // "text", "vtu", "vtk", "msh 2.2 ascii", "msh 4.1 binary", ...
  std::string format;
  // Elements below the mesh's dimension (boundary faces, edges, points),
  // left out of the mesh: entry d counts those of dimension d.
  std::array<long long, 3> skipped_by_dimension{};
  // One line for the user about a file that was read but is likely misread
  // (the text format's node lines with text after their phi value), or empty.
  std::string warning;
  // The grid as VTK read it, every array included, for .vtu and .vtk
  // inputs; null for the other formats, and always without VTK.
#if THARNWICK_WITH_VTK
  vtkSmartPointer<vtkUnstructuredGrid> source_grid;
#else
  vtkUnstructuredGrid* source_grid = nullptr;
#endif
};

struct MeshInputError {
  MeshInputFailure failure = MeshInputFailure::none;
  std::string message;  // one line, without the file name
  // A second line for the user (what the tool accepts), or empty.
  std::string hint;
};

// Reads the mesh file at path, of any kind above (told apart by its first
// bytes, not by its name), into *input. Prints nothing. On failure returns
// false with *error filled and *input holding a partial read, to be
// discarded. Running out of memory leaves as std::bad_alloc.
bool read_mesh_input(const std::string& path, const MeshInputOptions& options,
                     MeshInput* input, MeshInputError* error);

}  // namespace tharnwick

#endif  // THARNWICK_TOOLS_MESH_INPUT_H
