#include "surface_faces.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace tharnwick {
namespace {

// Each vertex mapped to the lowest index of the vertices at exactly its
// coordinates (-0 and +0 alike).
std::vector<int> welded_vertices(int vertex_count, const double* coords) {
  std::vector<int> order(static_cast<std::size_t>(vertex_count));
  std::iota(order.begin(), order.end(), 0);
  auto same = [coords](int a, int b) {
    const double* p = coords + 3 * static_cast<std::size_t>(a);
    const double* q = coords + 3 * static_cast<std::size_t>(b);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
  };
  std::sort(order.begin(), order.end(), [coords](int a, int b) {
    const double* p = coords + 3 * static_cast<std::size_t>(a);
    const double* q = coords + 3 * static_cast<std::size_t>(b);
    for (int d = 0; d < 3; ++d) {
      if (p[d] != q[d]) return p[d] < q[d];
    }
    return a < b;
  });
  std::vector<int> welded(order.size());
  std::size_t group = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (!same(order[group], order[k])) group = k;
    welded[static_cast<std::size_t>(order[k])] = order[group];
  }
  return welded;
}

}  // namespace

SurfaceFaces surface_faces(const SurfaceCall& call, const double* vertex_coords) {
  SurfaceFaces faces;
  const std::vector<int> weld = welded_vertices(call.vertex_count, vertex_coords);
  const int corners = call.dimension == 2 ? 2 : 3;
  SurfacePrimitives& primitives = faces.primitives;
  primitives.corners_per_primitive = corners;
  std::size_t count = 0;
  for (int f = 0; f < call.face_count; ++f) {
    count += call.face_offsets[f + 1] - call.face_offsets[f] == 4 ? 2 : 1;
  }
  primitives.corners.reserve(count * 3 * static_cast<std::size_t>(corners));
  primitives.elements.reserve(count);
  primitives.element_keys.reserve(3 * count);
  faces.vertices.reserve(3 * count);
  faces.welded.reserve(3 * count);
  auto add = [&](int face, int a, int b, int c) {
    const int corner_vertices[3] = {a, b, c};
    for (int k = 0; k < corners; ++k) {
      const double* xyz = vertex_coords + 3 * static_cast<std::size_t>(corner_vertices[k]);
      primitives.corners.insert(primitives.corners.end(), xyz, xyz + 3);
    }
    for (int k = 0; k < 3; ++k) {
      faces.vertices.push_back(corner_vertices[k]);
      faces.welded.push_back(weld[static_cast<std::size_t>(corner_vertices[k])]);
    }
    primitives.elements.push_back(face);
    primitives.element_keys.insert(primitives.element_keys.end(),
                                   {static_cast<double>(face), 0.0, 0.0});
  };
  for (int f = 0; f < call.face_count; ++f) {
    const int* v = call.face_connectivity + call.face_offsets[f];
    const int size = call.face_offsets[f + 1] - call.face_offsets[f];
    if (size == 2) {
      add(f, v[0], v[1], v[1]);
    } else {
      add(f, v[0], v[1], v[2]);
      if (size == 4) add(f, v[0], v[2], v[3]);
    }
  }
  return faces;
}

}  // namespace tharnwick
