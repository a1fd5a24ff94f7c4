#include "structured_mesh.h"

#include <array>
#include <cstddef>

namespace tharnwick {
namespace {

struct MeshBuilder {
  LevelsetMeshData& mesh;

  void add(int type, std::initializer_list<int> nodes) {
    mesh.element_types.push_back(type);
    mesh.element_connectivity.insert(mesh.element_connectivity.end(), nodes);
    mesh.element_offsets.push_back(
        static_cast<int>(mesh.element_connectivity.size()));
  }
};

// The six tetrahedra of a cube around its main diagonal, one per order in
// which the path from corner 000 to corner 111 takes the three axes. Corners
// are numbered by bits: x = 1, y = 2, z = 4.
constexpr std::array<std::array<int, 4>, 6> kCubeTetrahedra = {{
    {0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7},
    {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7},
}};

// The faces of a cube by the same corner bits, each in order along its
// boundary so that its normal by the right-hand rule points into the cube:
// the base of a pyramid whose apex is the cube's centre.
constexpr std::array<std::array<int, 4>, 6> kInwardCubeFaces = {{
    {0, 1, 3, 2},  // z = 0
    {4, 6, 7, 5},  // z = 1
    {0, 2, 6, 4},  // x = 0
    {1, 5, 7, 3},  // x = 1
    {0, 4, 5, 1},  // y = 0
    {2, 3, 7, 6},  // y = 1
}};
constexpr int kBottomFace = 0, kTopFace = 1;

// How a cube cell around its centre meets the layers below and above.
enum class CentreSplit {
  pyramids_only,        // a pyramid on every face
  triangles_on_top,     // the top face as 2 tetrahedra, the others pyramids
  triangles_at_bottom,  // the bottom face as 2 tetrahedra, the others pyramids
};

// The cell of corners corner[0..7] split around the new node centre. A face
// given as triangles is cut along its diagonal from its first corner, the
// diagonal from corner 0 to corner 7's position in its plane, which is how
// the tetrahedra of kCubeTetrahedra cut the top and bottom faces.
void add_centre_split(MeshBuilder& builder, const int* corner, int centre, CentreSplit split) {
  for (int f = 0; f < 6; ++f) {
    const auto& face = kInwardCubeFaces[f];
    const int q0 = corner[face[0]], q1 = corner[face[1]];
    const int q2 = corner[face[2]], q3 = corner[face[3]];
    const bool triangles = (f == kTopFace && split == CentreSplit::triangles_on_top) ||
                           (f == kBottomFace && split == CentreSplit::triangles_at_bottom);
    if (triangles) {
      builder.add(THARNWICK_TETRAHEDRON, {q0, q1, q2, centre});
      builder.add(THARNWICK_TETRAHEDRON, {q0, q2, q3, centre});
    } else {
      builder.add(THARNWICK_PYRAMID, {q0, q1, q2, q3, centre});
    }
  }
}

}  // namespace

bool parse_mesh_shape(const std::string& name, MeshShape* shape) {
  static const struct { const char* name; MeshShape shape; } kNames[] = {
      {"triangles", MeshShape::triangles},   {"quads", MeshShape::quadrilaterals},
      {"quadrilaterals", MeshShape::quadrilaterals},
      {"tets", MeshShape::tetrahedra},       {"tetrahedra", MeshShape::tetrahedra},
      {"wedges", MeshShape::wedges},         {"hexes", MeshShape::hexahedra},
      {"hexahedra", MeshShape::hexahedra},   {"mixed", MeshShape::mixed},
      {"pyramids", MeshShape::pyramids},     {"hybrid", MeshShape::hybrid},
  };
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      *shape = entry.shape;
      return true;
    }
  }
  return false;
}

const char* mesh_shape_name(MeshShape shape) {
  switch (shape) {
    case MeshShape::triangles: return "triangles";
    case MeshShape::quadrilaterals: return "quadrilaterals";
    case MeshShape::tetrahedra: return "tetrahedra";
    case MeshShape::wedges: return "wedges";
    case MeshShape::hexahedra: return "hexahedra";
    case MeshShape::mixed: return "mixed";
    case MeshShape::pyramids: return "pyramids";
    case MeshShape::hybrid: return "hybrid";
  }
  return "?";
}

int mesh_shape_dimension(MeshShape shape) {
  return (shape == MeshShape::triangles || shape == MeshShape::quadrilaterals)
             ? 2 : 3;
}

LevelsetMeshData make_structured_mesh(MeshShape shape, int cells_per_axis,
                                      double lower, double upper) {
  LevelsetMeshData mesh;
  mesh.dimension = mesh_shape_dimension(shape);
  const int n = cells_per_axis;
  const int points_per_axis = n + 1;
  const int layers = mesh.dimension == 3 ? points_per_axis : 1;
  const double step = (upper - lower) / n;

  const std::size_t node_count =
      static_cast<std::size_t>(points_per_axis) * points_per_axis * layers;
  const std::size_t centres = (shape == MeshShape::pyramids || shape == MeshShape::hybrid)
                                  ? static_cast<std::size_t>(n) * n * n
                                  : 0;
  mesh.node_coords.reserve(3 * (node_count + centres));
  for (int k = 0; k < layers; ++k) {
    for (int j = 0; j < points_per_axis; ++j) {
      for (int i = 0; i < points_per_axis; ++i) {
        mesh.node_coords.push_back(lower + i * step);
        mesh.node_coords.push_back(lower + j * step);
        mesh.node_coords.push_back(mesh.dimension == 3 ? lower + k * step : 0.0);
      }
    }
  }

  auto node = [&](int i, int j, int k) {
    return i + points_per_axis * (j + points_per_axis * k);
  };
  mesh.element_offsets.push_back(0);
  MeshBuilder builder{mesh};

  if (mesh.dimension == 2) {
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int a = node(i, j, 0), b = node(i + 1, j, 0);
        const int c = node(i + 1, j + 1, 0), d = node(i, j + 1, 0);
        if (shape == MeshShape::quadrilaterals) {
          builder.add(THARNWICK_QUADRILATERAL, {a, b, c, d});
        } else {
          builder.add(THARNWICK_TRIANGLE, {a, b, c});
          builder.add(THARNWICK_TRIANGLE, {a, c, d});
        }
      }
    }
    return mesh;
  }

  // A new node at the centre of cell (i, j, k).
  auto add_centre = [&](int i, int j, int k) {
    const int centre = static_cast<int>(mesh.node_coords.size() / 3);
    mesh.node_coords.push_back(lower + (i + 0.5) * step);
    mesh.node_coords.push_back(lower + (j + 0.5) * step);
    mesh.node_coords.push_back(lower + (k + 0.5) * step);
    return centre;
  };

  for (int k = 0; k < n; ++k) {
    MeshShape layer_shape = shape;
    CentreSplit split = CentreSplit::pyramids_only;
    if (shape == MeshShape::mixed) {
      static const MeshShape kLayers[] = {MeshShape::hexahedra, MeshShape::wedges,
                                          MeshShape::tetrahedra};
      layer_shape = kLayers[k % 3];
    } else if (shape == MeshShape::hybrid) {
      // Quadrilateral faces meet quadrilaterals and triangles meet triangles.
      static const MeshShape kLayers[] = {MeshShape::hexahedra, MeshShape::pyramids,
                                          MeshShape::tetrahedra, MeshShape::pyramids};
      static const CentreSplit kSplits[] = {CentreSplit::pyramids_only,
                                            CentreSplit::triangles_on_top,
                                            CentreSplit::pyramids_only,
                                            CentreSplit::triangles_at_bottom};
      layer_shape = kLayers[k % 4];
      split = kSplits[k % 4];
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        int corner[8];
        for (int bits = 0; bits < 8; ++bits) {
          corner[bits] = node(i + (bits & 1), j + ((bits >> 1) & 1),
                              k + ((bits >> 2) & 1));
        }
        // Corners of the bottom face in order along its boundary, then the
        // top face above them.
        const int a = corner[0], b = corner[1], c = corner[3], d = corner[2];
        const int a2 = corner[4], b2 = corner[5], c2 = corner[7], d2 = corner[6];
        switch (layer_shape) {
          case MeshShape::hexahedra:
            builder.add(THARNWICK_HEXAHEDRON, {a, b, c, d, a2, b2, c2, d2});
            break;
          case MeshShape::wedges:
            builder.add(THARNWICK_WEDGE, {a, b, c, a2, b2, c2});
            builder.add(THARNWICK_WEDGE, {a, c, d, a2, c2, d2});
            break;
          case MeshShape::pyramids:
            add_centre_split(builder, corner, add_centre(i, j, k), split);
            break;
          default:
            for (const auto& tet : kCubeTetrahedra) {
              builder.add(THARNWICK_TETRAHEDRON, {corner[tet[0]], corner[tet[1]],
                                                  corner[tet[2]], corner[tet[3]]});
            }
            break;
        }
      }
    }
  }
  return mesh;
}

void assign_level_set(LevelsetMeshData& mesh,
                      const std::function<double(double, double, double)>& phi) {
  const std::size_t nodes = mesh.node_coords.size() / 3;
  mesh.node_phi.resize(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    const double* p = &mesh.node_coords[3 * i];
    mesh.node_phi[i] = phi(p[0], p[1], p[2]);
  }
}

}  // namespace tharnwick
