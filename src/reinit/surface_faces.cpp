/*
 * Turns the caller's mixed faces into a flat array of equal-sized primitives. A serial pass over
 * the face offsets gives each face its first primitive, the arrays are sized from the total, and
 * runs of faces then fill their own slots on threads without locks. The optional welding is done
 * before that, serially, and is only read by the threads. The offsets and vertex indices are used
 * unchecked, so the call must already have passed its checks.
 */
#include "surface_faces.h"

#include "parallel_runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tharnwick {
namespace {

// Each vertex mapped to the lowest index of the vertices at exactly its
// coordinates (-0 and +0 alike): the vertices in index order into a table
// keyed by their coordinates, each taking the index of the first one there.
std::vector<int> weld_vertices(int vertex_count, const double* coords) {
  const std::size_t vertices = static_cast<std::size_t>(vertex_count);
  // A power of two, so that a mask can replace the remainder, and at least twice the vertex count,
  // so that free slots remain and each probe ends. 1000 vertices get 2048 slots.
  std::size_t slots = 16;
  while (slots < 2 * vertices) slots *= 2;
  std::vector<int> table(slots, -1);
  std::vector<int> welded(vertices);
  auto bits_of = [](double x) {
    // The two zeros compare equal but differ in their bits, and would otherwise hash to different
    // slots and stay unwelded.
    x += 0.0;  // -0 becomes +0
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
  };
  // Index order matters: the first vertex to claim a slot is the lowest at its coordinates. If 3
  // and 8 coincide, both map to 3.
  for (std::size_t v = 0; v < vertices; ++v) {
    const double* p = coords + 3 * v;
    std::uint64_t hash = bits_of(p[0]) * 0x9e3779b97f4a7c15ull;
    hash = (hash ^ (hash >> 29) ^ bits_of(p[1])) * 0xbf58476d1ce4e5b9ull;
    hash = (hash ^ (hash >> 32) ^ bits_of(p[2])) * 0x94d049bb133111ebull;
    std::size_t slot = static_cast<std::size_t>(hash ^ (hash >> 31)) & (slots - 1);
    // Linear probing, wrapping at the table's end: a slot held by a vertex with other coordinates
    // is stepped over.
    for (;; slot = (slot + 1) & (slots - 1)) {
      const int held = table[slot];
      if (held < 0) {
        table[slot] = static_cast<int>(v);
        welded[v] = static_cast<int>(v);
        break;
      }
      const double* q = coords + 3 * static_cast<std::size_t>(held);
      // The coordinates themselves decide, so vertices that merely share a hash are not joined.
      if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) {
        welded[v] = held;
        break;
      }
    }
  }
  return welded;
}

}  // namespace

SurfaceFaces surface_faces(const SurfaceCall& call, const double* vertex_coords,
                           bool element_keys, bool corner_vertices, bool welded_vertices) {
  SurfaceFaces faces;
  const std::vector<int> weld =
      welded_vertices ? weld_vertices(call.vertex_count, vertex_coords) : std::vector<int>();
  const int corners = call.dimension == 2 ? 2 : 3;
  SurfacePrimitives& primitives = faces.primitives;
  primitives.corners_per_primitive = corners;
  const std::size_t face_count = static_cast<std::size_t>(call.face_count);
  // Each face's first primitive (a quadrilateral has two).
  std::vector<std::uint32_t> first_primitive(face_count + 1, 0);
  // A running sum: faces of 3, 4 and 3 vertices give 0, 1, 3, 4, the last being the total.
  for (std::size_t f = 0; f < face_count; ++f) {
    first_primitive[f + 1] =
        first_primitive[f] + (call.face_offsets[f + 1] - call.face_offsets[f] == 4 ? 2 : 1);
  }
  const std::size_t count = first_primitive[face_count];
  const std::size_t values = 3 * static_cast<std::size_t>(corners);
  primitives.corners.resize(count * values);
  primitives.elements.resize(count);
  if (element_keys) primitives.element_keys.resize(3 * count);
  if (corner_vertices) faces.vertices.resize(3 * count);
  if (welded_vertices) faces.welded.resize(3 * count);
  auto put = [&](std::size_t j, int face, int a, int b, int c) {
    const int indices[3] = {a, b, c};
    // Only the real corners are copied, two for a segment, while the index arrays below take three
    // entries in either dimension.
    for (int k = 0; k < corners; ++k) {
      const double* xyz = vertex_coords + 3 * static_cast<std::size_t>(indices[k]);
      std::copy(xyz, xyz + 3, &primitives.corners[j * values + 3 * k]);
    }
    for (int k = 0; k < 3; ++k) {
      if (corner_vertices) faces.vertices[3 * j + k] = indices[k];
      if (welded_vertices) faces.welded[3 * j + k] = weld[static_cast<std::size_t>(indices[k])];
    }
    primitives.elements[j] = face;
    if (element_keys) {
      const double key[3] = {static_cast<double>(face), 0.0, 0.0};
      std::copy(key, key + 3, &primitives.element_keys[3 * j]);
    }
  };
  constexpr std::size_t kFacesPerRun = 4096;
  // Rounded up: 10000 faces make 3 runs, the last with 1808 faces.
  const std::size_t runs = (face_count + kFacesPerRun - 1) / kFacesPerRun;
  for_each_run(call.thread_count, runs, 2, [&](std::size_t run) {
    const std::size_t end = std::min(face_count, (run + 1) * kFacesPerRun);
    for (std::size_t f = run * kFacesPerRun; f < end; ++f) {
      const int* v = call.face_connectivity + call.face_offsets[f];
      const int size = call.face_offsets[f + 1] - call.face_offsets[f];
      const std::size_t j = first_primitive[f];
      const int face = static_cast<int>(f);
      if (size == 2) {
        // The second vertex is repeated to fill the third index entry.
        put(j, face, v[0], v[1], v[1]);
      } else {
        put(j, face, v[0], v[1], v[2]);
        // Both triangles carry the same face number and keep the quadrilateral's vertex order, so
        // they wind the same way.
        if (size == 4) put(j + 1, face, v[0], v[2], v[3]);
      }
    }
    return true;
  });
  return faces;
}

}  // namespace tharnwick
