/*
 * tharnwick: the distance from any points to a surface given as vertices and
 * faces (wall distance, signed distance from a surface mesh), with the same
 * search as the reinitialization functions of tharnwick.h, and the boundary
 * faces of a volume mesh in that form.
 *
 * The rules of tharnwick.h hold here too: every array is borrowed for the
 * one call only and only the arrays named as outputs are written; nothing
 * is allocated that the caller must free; failures are result codes
 * (tharnwick_result) with one message line; the library prints nothing and
 * keeps no global state. C99 and C++.
 */
#ifndef THARNWICK_THARNWICK_SURFACE_H
#define THARNWICK_THARNWICK_SURFACE_H

#include "tharnwick.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How tharnwick_distance_to_surface signs its distances: positive outside,
 * negative inside, outside being where the faces' normals point (a
 * triangle's or quadrilateral's normal by the right-hand rule on its
 * vertices as listed, a segment a-b's normal b - a turned clockwise, so
 * that a counter-clockwise closed curve has outward normals). */
enum {
  /* Unsigned distances, every one >= 0 (the default). */
  THARNWICK_SIGN_NONE = 0,
  /* By the angle-weighted pseudonormal of the nearest feature (face, edge
   * or vertex) at the closest point: right for every point of a closed,
   * consistently oriented surface, sharp edges and corners included, and
   * costs about nothing beyond the unsigned call. Vertices at equal
   * coordinates count as one (a surface of separate triangles, as STL
   * gives, has the pseudonormals of its welded form). Near a hole, a
   * flipped or a duplicated face it can be wrong. */
  THARNWICK_SIGN_PSEUDONORMAL = 1,
  /* By the generalized winding number w of the faces at the point (the sum
   * of their solid angles over 4 pi; in 2-D, of their angles over 2 pi):
   * inside where w >= 1/2. Robust for open surfaces, duplicated and flipped
   * faces and soups: with 1% of a sphere's or torus's faces duplicated,
   * flipped or removed, right at every point farther than two mean edge
   * lengths from them (tests/test_surface_sign.cpp). The sign of each face's solid angle is decided
   * exactly wherever rounding could change it, so points near the surface
   * get the side they lie on. A closed surface whose faces all point
   * inward has w = -1 within, and so no inside: every distance positive.
   * Far clusters of faces count as their second-order expansion only
   * where its proven remainder keeps the whole error in w below 1/4 (near
   * faces are summed exactly), so a closed surface's w, 0 or 1, always
   * gives the side, as does any point whose exact w lies farther than 1/4
   * from 1/2. Faces that bound nothing (every edge met as often in each
   * direction, as on a closed, consistently oriented surface) have an
   * integer winding number, constant off them: a point within the empty
   * ball about the point before it in the search's order takes that one's
   * side, which is the side the tree would give it. On closed surfaces of
   * 10^5 triangles that costs about 1.5 times the unsigned call; on others
   * the tree runs at every point, 3 to 4 times (docs/benchmarks.md). */
  THARNWICK_SIGN_WINDING_NUMBER = 2
};

/*
 * Options of tharnwick_distance_to_surface. Fill the record with
 * tharnwick_surface_options_init, which sets struct_size, then change the
 * fields you need; the library reads only the fields within struct_size and
 * takes the default for the rest. The record grows only at its end; a field
 * once shipped keeps its place, type and meaning.
 */
typedef struct tharnwick_surface_options {
  size_t struct_size; /* sizeof(tharnwick_surface_options) as the caller compiled it */
  int thread_count;   /* 0 (default) = one per hardware thread, 1 = the caller's only */
  int sign;           /* THARNWICK_SIGN_NONE (default), _PSEUDONORMAL or _WINDING_NUMBER */
  /* On any result but THARNWICK_SUCCESS, one line (no line feed) saying
   * why, cut to message_size - 1 bytes and terminated; untouched on
   * success. Null or 0 (the defaults): no message. */
  char* message;
  size_t message_size;
  /* Optional outputs at each point's nearest point of the surface, all
   * found by the search that gives the distance; null (the default) means
   * not computed. With max_distance > 0, a point at max_distance or farther
   * has none: NaN in closest_points, face_normals and extended_fields, -1
   * in nearest_faces.
   * - closest_points: 3 * point_count, x y z: the nearest point; its
   *   distance from the point is |out_distance| to rounding.
   * - nearest_faces: point_count: the face holding it (of faces exactly as
   *   near, the lowest index among faces with the same vertices, else the
   *   first by their coordinates).
   * - face_normals: 3 * point_count: that face's unit normal (of the half
   *   of a quadrilateral that holds the point; 0 0 0 for a face of no
   *   area).
   * - vertex_fields: field_count fields per vertex, field after field
   *   (field f of vertex v at vertex_fields[f * vertex_count + v]);
   *   extended_fields (field_count * point_count, not overlapping it)
   *   receives each at the nearest point, linear within the segment or
   *   triangle. A negative field_count, or a positive one with either
   *   array null, is refused with THARNWICK_INVALID_INPUT. */
  double* closest_points;
  int* nearest_faces;
  double* face_normals;
  int field_count;
  const double* vertex_fields;
  double* extended_fields;
} tharnwick_surface_options;

/* Sets every option to its default and struct_size to size (capped at this
 * version's); writes only those size bytes. A size smaller than a size_t,
 * or a null record, writes nothing. */
THARNWICK_API void tharnwick_surface_options_init_size(tharnwick_surface_options* options,
                                                       size_t size);

static inline void tharnwick_surface_options_init(tharnwick_surface_options* options) {
  tharnwick_surface_options_init_size(options, sizeof *options);
}

/*
 * The distance from each of point_count points to the surface.
 *
 * dimension          2 (faces are segments) or 3 (triangles and
 *                    quadrilaterals, the latter measured as the triangles
 *                    0-1-2 and 0-2-3).
 * point_count        0 or more; points holds 3 * point_count doubles x y z.
 * vertex_count       at least 1; vertex_coords holds 3 * vertex_count.
 * face_count         at least 1.
 * face_offsets       face_count + 1 ints from 0; face f holds the vertices
 *                    face_connectivity[face_offsets[f] .. face_offsets[f+1]-1]:
 *                    2 in 2-D, 3 or 4 in 3-D. Repeated vertices are fine
 *                    (the face is measured as the segment or point it is).
 * max_distance       > 0: every result is clamped to [-max_distance,
 *                    max_distance], and unsigned and winding-number calls
 *                    search no farther; 0 or less clamps nothing. Finite.
 * out_distance       point_count doubles, written; must not overlap the
 *                    input arrays.
 * options            null for the defaults.
 *
 * In 2-D the coordinates z take part in the distance as given (give 0); the
 * sign is decided in the x-y plane.
 *
 * Checked in this order, the first failure deciding (code 1 unless said):
 * options (struct_size, thread count, sign, fields), dimension, point count,
 * vertex count, face count, null arrays (points and out_distance may be null
 * when point_count is 0), max_distance, face_offsets[0] == 0, every point's
 * and every vertex's coordinates finite, then face by face: offsets
 * non-decreasing, the vertex count of a face of this dimension (code 2
 * otherwise), vertex indices in range.
 *
 * The distances are those of a search of every face in double precision
 * (1e-12 of the surface's size), every output comes from the same nearest
 * face, and the results are bit for bit the same for every thread count.
 * Any finite magnitude is taken (as in tharnwick.h: extreme ones are
 * computed on a copy scaled by a power of two). Returns a tharnwick_result;
 * on a code other than THARNWICK_SUCCESS, out_distance and the outputs may
 * have been written in part with codes 4 and 5, and are untouched
 * otherwise. Never lets an exception out.
 */
THARNWICK_API int tharnwick_distance_to_surface(
    int dimension, int point_count, const double* points, int vertex_count,
    const double* vertex_coords, int face_count, const int* face_offsets,
    const int* face_connectivity, double max_distance, double* out_distance,
    const tharnwick_surface_options* options);

/*
 * The wall faces of a volume mesh (the flat arrays of tharnwick.h, element
 * types 1 and 2 in 2-D, 3 to 6 in 3-D), in the form that
 * tharnwick_distance_to_surface takes with node_coords as its vertices:
 * - without tags (element_tags null): every boundary face (edge in 2-D),
 *   one that belongs to one element only;
 * - with element_tags (element_count ints) and wall_tags (wall_tag_count
 *   ints): the boundary of the region of the elements whose tag is among
 *   wall_tags, each face that belongs to exactly one of them: their outer
 *   boundary and their faces against any other element.
 * Faces are matched by their node sets, so a quadrilateral face against two
 * triangles does not match (the mesh is taken to be conforming). Each face
 * lists its nodes so that its normal points out of its element: VTK's
 * face order, reversed where the face's normal points towards the
 * element's centre, so that inverted elements and either winding of a 2-D
 * element give outward faces too. Faces come in the order of their
 * elements and, within one, of VTK's face numbering.
 *
 * Call once with out_face_offsets, out_face_connectivity and
 * out_face_elements null: *out_face_count and *out_connectivity_size
 * receive the sizes. Call again with out_face_offsets (face count + 1
 * ints) and out_face_connectivity (connectivity size ints), and, if wanted,
 * out_face_elements (face count ints, each face's element): they are
 * written, and the counts again. out_face_count and out_connectivity_size
 * must not be null.
 *
 * Checked in this order: dimension, node count, element count, null arrays,
 * element_offsets[0] == 0, every node's coordinates finite, then element by
 * element as tharnwick_reinitialize_signed_distance_ex checks them (type
 * code, dimension, offsets, node indices; code 2 for a type the dimension
 * does not take), then wall_tag_count >= 0 and wall_tags not null when it is
 * positive (with element_tags). message (may be null): one line on failure.
 * Returns a tharnwick_result; on failure nothing is written.
 */
THARNWICK_API int tharnwick_wall_faces(int dimension, int node_count, const double* node_coords,
                                       int element_count, const int* element_types,
                                       const int* element_offsets,
                                       const int* element_connectivity, const int* element_tags,
                                       int wall_tag_count, const int* wall_tags,
                                       int* out_face_count, int* out_connectivity_size,
                                       int* out_face_offsets, int* out_face_connectivity,
                                       int* out_face_elements, char* message,
                                       size_t message_size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* THARNWICK_THARNWICK_SURFACE_H */
