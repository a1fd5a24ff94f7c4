// Structured meshes of every element type on a box, in the library's flat
// layout, with a level set from any function of position. One generator for
// the tests, the benchmarks and the command-line tools.
#ifndef THARNWICK_TOOLS_STRUCTURED_MESH_H
#define THARNWICK_TOOLS_STRUCTURED_MESH_H

#include <tharnwick/tharnwick.h>

#include <functional>
#include <string>

namespace tharnwick {

enum class MeshShape {
  triangles,      // 2-D: each square cell split into 2 triangles
  quadrilaterals, // 2-D
  tetrahedra,     // 3-D: each cube cell split into 6 tetrahedra
  wedges,         // 3-D: each cube cell split into 2 wedges
  hexahedra,      // 3-D
  mixed,          // 3-D: hexahedra, wedges and tetrahedra in turn, by layer
  pyramids,       // 3-D: each cube cell split into 6 pyramids around its centre
  // 3-D, conforming, by layer in turn: hexahedra; a transition of 5 pyramids
  // and 2 tetrahedra around the cell centre (a pyramid on the face towards
  // the hexahedra, 2 tetrahedra on the face towards the tetrahedra);
  // tetrahedra; the transition upside down.
  hybrid,
};

// Parses "triangles", "quads"/"quadrilaterals", "tets"/"tetrahedra", "wedges",
// "hexes"/"hexahedra", "mixed", "pyramids" or "hybrid"; false for anything
// else.
bool parse_mesh_shape(const std::string& name, MeshShape* shape);

// The shape's full name, "triangles" to "hybrid", as parse_mesh_shape
// takes it.
const char* mesh_shape_name(MeshShape shape);

// Dimension of the meshes of a shape: 2 or 3.
int mesh_shape_dimension(MeshShape shape);

// A mesh of cells_per_axis^d cells on [lower, upper]^d (z = 0 in 2-D), nodes
// numbered x fastest, then y, then z; the centres of the cells split around
// their centre (pyramids, hybrid) follow, in cell order. Pyramids and the
// tetrahedra beside them have positive volume in VTK's orientation. node_phi
// is left empty.
LevelsetMeshData make_structured_mesh(MeshShape shape, int cells_per_axis,
                                      double lower, double upper);

// Sets node_phi[i] = phi(x, y, z) of node i.
void assign_level_set(LevelsetMeshData& mesh,
                      const std::function<double(double, double, double)>& phi);

inline int node_count_of(const LevelsetMeshData& mesh) {
  return static_cast<int>(mesh.node_coords.size() / 3);
}
inline int element_count_of(const LevelsetMeshData& mesh) {
  return static_cast<int>(mesh.element_types.size());
}

}  // namespace tharnwick

#endif
