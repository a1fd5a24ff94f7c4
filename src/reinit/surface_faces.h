// A caller's surface as the search's primitives (surface_faces.cpp):
// segments in 2-D, triangles in 3-D (a quadrilateral as two), each with its
// face, its vertices and the welded vertices that the signs join faces by.
#ifndef THARNWICK_SRC_REINIT_SURFACE_FACES_H
#define THARNWICK_SRC_REINIT_SURFACE_FACES_H

#include "surface_call.h"
#include "surface_primitives.h"

#include <vector>

namespace tharnwick {

struct SurfaceFaces {
  // Corners in the stages' unit; elements holds each primitive's face, and
  // element_keys (face, 0, 0), so that of primitives with the same corners
  // the search picks the lowest face.
  SurfacePrimitives primitives;
  // Per primitive, 3 entries (a segment's third repeats its second): the
  // caller's vertex of each corner, and the same vertex welded, the lowest
  // index among vertices at exactly its coordinates.
  std::vector<int> vertices;
  std::vector<int> welded;
};

// The primitives of a checked call's faces, vertex_coords being the
// caller's vertices in the stages' unit: face f's segment, triangle, or the
// triangles 0-1-2 and 0-2-3 of a quadrilateral, in face order, on up to
// call.thread_count threads. Welding looks the vertices up by their
// coordinates in a table, O(n).
// What the call's outputs do not read can be left out: with
// element_keys false, the element keys (which decide only between
// primitives with the same corners, whose distances, closest points,
// normals and sides are the same: only the nearest face and the fields
// there tell them apart), with corner_vertices false, vertices (read for
// the fields alone), and with welded_vertices false, welded (read by the
// signs alone).
SurfaceFaces surface_faces(const SurfaceCall& call, const double* vertex_coords,
                           bool element_keys = true, bool corner_vertices = true,
                           bool welded_vertices = true);

}  // namespace tharnwick

#endif
