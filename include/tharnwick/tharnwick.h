/*
 * tharnwick: signed-distance reinitialization of level sets on unstructured
 * meshes of linear elements.
 *
 * Ownership, once for the whole header: every array a function takes is
 * borrowed for the duration of that one call only. The library never keeps a
 * pointer to it, never frees it and never writes it, except the output array
 * that the call names as such. Nothing is allocated that the caller must free.
 *
 * Failures are values: the C function returns a result code, the reader a
 * bool and one message. The library prints nothing, logs nothing, keeps no
 * global state and reads no configuration.
 *
 * The C part compiles as C99 and as C++; the C++ record and reader below sit
 * behind __cplusplus.
 */
#ifndef THARNWICK_THARNWICK_H
#define THARNWICK_THARNWICK_H

#define THARNWICK_VERSION_MAJOR 0
#define THARNWICK_VERSION_MINOR 2
#define THARNWICK_VERSION_PATCH 0

/* Exported names carry THARNWICK_API; everything else in the library is
 * hidden. Define THARNWICK_STATIC when linking the objects directly. */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(THARNWICK_STATIC)
#    define THARNWICK_API
#  elif defined(THARNWICK_BUILDING_LIBRARY)
#    define THARNWICK_API __declspec(dllexport)
#  else
#    define THARNWICK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define THARNWICK_API __attribute__((visibility("default")))
#else
#  define THARNWICK_API
#endif

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the reinitialization functions. The functions return int
 * for the ABI's sake; every value they return is one of these. */
typedef enum tharnwick_result {
  /* Every entry of out_distance holds its node's signed distance. */
  THARNWICK_SUCCESS = 0,
  /* A count out of range, a null array, a value that is not finite, offsets
   * that do not start at 0 or do not match an element's node count, or a
   * node index out of range. out_distance is untouched. */
  THARNWICK_INVALID_INPUT = 1,
  /* An element type code that the function does not take (outside 1 to 5
   * for tharnwick_reinitialize_signed_distance, outside 1 to 6 for the fast
   * and the MPI functions), or one that the dimension does not accept (2-D:
   * 1 and 2; 3-D: 3, 4, 5 and 6). out_distance is untouched. */
  THARNWICK_UNUSABLE_ELEMENT_TYPE = 2,
  /* The level set never reaches iso_value: there is no iso-line or
   * iso-surface. out_distance is untouched. */
  THARNWICK_EMPTY_LEVEL_SET = 3,
  /* A closest-point query found no cell or a negative squared distance.
   * Entries before the failing node hold their results; the failing node's
   * entry and all later ones are untouched. */
  THARNWICK_GEOMETRY_FAILURE = 4,
  /* Out of memory or another failure inside a stage. As with code 4, at most
   * the entries before the node being computed have been written. Also the
   * answer of a library built without VTK to every call of the reference
   * function that passes its checks, with nothing written (see there). */
  THARNWICK_STAGE_FAILURE = 5,
  /* The progress callback of the options returned nonzero (see
   * tharnwick_options): the call stopped there. The outputs are as with
   * code 5: any entries of out_distance and of the interface outputs may
   * have been written. */
  THARNWICK_CANCELLED = 6
} tharnwick_result;

/* One sentence saying what a result code means, for messages: static text
 * that the caller must not free, never null; "unknown result code" for any
 * value that is not a tharnwick_result. */
THARNWICK_API const char* tharnwick_result_string(int code);

/* The library's version as "MAJOR.MINOR.PATCH", static text: the version of
 * the library that is loaded, which may differ from the THARNWICK_VERSION_*
 * macros a caller was compiled with. */
THARNWICK_API const char* tharnwick_version(void);

/* Element type codes: the node count and the accepted dimension follow from
 * the code alone. Corners are listed in VTK's order for the cell type, and
 * a 3-D element's corners have VTK's orientation (a face's normal by the
 * right-hand rule on its corners as listed):
 * - tetrahedron: the normal of triangle 0-1-2 points towards corner 3;
 * - wedge: the normal of triangle 0-1-2 points away from triangle 3-4-5
 *   (out of the wedge), corner i+3 joined to corner i; Gmsh's prism goes
 *   round the other way, its corners 0 to 5 being the wedge's 0, 2, 1, 3,
 *   5, 4;
 * - hexahedron: the normal of face 0-1-2-3 points towards face 4-5-6-7,
 *   corner i+4 joined to corner i;
 * - pyramid: the normal of base 0-1-2-3 points towards the apex, corner 4.
 * The pyramid is taken by tharnwick_reinitialize_signed_distance_ex and the
 * MPI function only; tharnwick_reinitialize_signed_distance answers it with
 * THARNWICK_UNUSABLE_ELEMENT_TYPE. */
enum {
  THARNWICK_TRIANGLE = 1,      /* 3 nodes, 2-D */
  THARNWICK_QUADRILATERAL = 2, /* 4 nodes along the boundary, 2-D */
  THARNWICK_TETRAHEDRON = 3,   /* 4 nodes, 3-D */
  THARNWICK_WEDGE = 4,         /* 6 nodes: triangle 0-1-2, then 3-4-5, 3-D */
  THARNWICK_HEXAHEDRON = 5,    /* 8 nodes: face 0-3, then 4-7, 3-D */
  THARNWICK_PYRAMID = 6        /* 5 nodes: base 0-1-2-3 along its boundary, then the apex, 3-D */
};

/*
 * The reference function: replaces the level set by its signed distance to
 * its own iso-line (2-D) or iso-surface (3-D) at iso_value, on the caller's
 * thread, with VTK's contour filter and cell locator doing the geometry. The
 * fast function below gives the same results to rounding and is the one to
 * call every time step; this one is what it is measured against.
 *
 * dimension             2 or 3; decides which element types are accepted.
 * node_count            at least 1.
 * node_coords           3 * node_count doubles: x, y, z per node (z also in 2-D).
 * element_count         at least 1.
 * element_types         element_count type codes (1 to 5; not the pyramid).
 * element_offsets       element_count + 1 ints; entry 0 is 0, element e owns
 *                       connectivity entries offsets[e] to offsets[e+1] - 1.
 * element_connectivity  offsets[element_count] zero-based node indices.
 * node_phi              node_count level-set values.
 * iso_value             the level to extract; must be finite.
 * max_distance          when > 0, every result is clamped to
 *                       [-max_distance, +max_distance] (a NaN distance comes
 *                       out as +max_distance); 0 or less clamps nothing.
 *                       Must be finite.
 * out_distance          node_count doubles, written. May be node_phi itself.
 *
 * Entry i of out_distance receives the Euclidean distance from node i to the
 * nearest point of the extracted set, positive where node_phi[i] >= iso_value
 * and negative below (a zero distance becomes +0.0 or -0.0 accordingly).
 * The extracted set is the contour of every element with corners on both
 * sides (some at or above iso_value, some below): in 2-D segments, in 3-D
 * polygons. Where corners lie exactly at iso_value a piece may collapse, and
 * it still counts as what it is: two nodes at the iso value beside nodes
 * below it make the edge between them part of the set, one such node a
 * point. A level set clipped at the iso value, min(iso_value, f) say, thus
 * keeps its faces at the iso value. Elements whose corners are all at or
 * above iso_value have no contour, so a level set with no node below it has
 * none at all (THARNWICK_EMPTY_LEVEL_SET).
 *
 * The arguments are checked in this order, and the first failure decides:
 * dimension, node_count, element_count, null arrays, iso_value,
 * max_distance, element_offsets[0] == 0, every node's coordinates and value
 * (finite), then element by element: type code, accepted dimension, offsets
 * non-decreasing, offsets exactly the type's node count apart, node indices
 * in range. The caller guarantees the array extents above; the function
 * cannot verify them.
 *
 * Any finite numbers are accepted, whatever their magnitude. A mesh whose
 * largest coordinate magnitude lies outside [2^-64, 2^64] (about 5e-20 to
 * 1.8e19) is computed on a copy scaled by a power of two, which is exact, and
 * so is a level set whose largest magnitude (iso_value included) lies outside
 * that range: the results are those of the same mesh and level set at unit
 * size, scaled back, accurate to rounding of the largest coordinate
 * magnitude. Two consequences: elements far smaller than the largest
 * coordinate (unit cells beside a node at 1e200) get distances accurate only
 * to that rounding (an iso-surface below it collapses to segments or
 * points); and coordinates below 2.2e-308 (subnormal) carry fewer
 * digits, as do their results.
 *
 * Returns one of the THARNWICK_* result codes, never THARNWICK_CANCELLED
 * (it takes no options, hence no progress callback). Unlike a plain C++ function
 * this one never lets an exception out: running out of memory inside a stage
 * is returned as THARNWICK_STAGE_FAILURE.
 *
 * Runs entirely on the caller's thread; calls on different threads are
 * independent as long as they do not share out_distance.
 *
 * A library built without VTK (the CMake option THARNWICK_WITH_VTK off) has
 * every other function but no reference function: this one then checks its
 * arguments as above and answers a call that passes with
 * THARNWICK_STAGE_FAILURE, out_distance untouched; the sentence of
 * tharnwick_result_string(THARNWICK_STAGE_FAILURE) says that the build has
 * no reference function, since this function writes no line.
 */
THARNWICK_API int tharnwick_reinitialize_signed_distance(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance);

/*
 * Options of tharnwick_reinitialize_signed_distance_ex. The record may grow
 * in later versions: fill it with tharnwick_options_init, which sets
 * struct_size, then change the fields you need. The library reads only the
 * fields that lie within struct_size, and takes the default for the rest.
 *
 * The record grows only at its end, and a field once shipped keeps its
 * place, type and meaning. The sizes it has had on 64-bit targets:
 * - 16 bytes (version 0.1, first form): struct_size, thread_count;
 * - 32 bytes (version 0.1): and message, message_size;
 * - 80 bytes (from version 0.1 on): and closest_points, nearest_elements,
 *   field_count, fields, extended_fields, nearest_ranks;
 * - 96 bytes (version 0.2): and progress, progress_user_data;
 * - 104 bytes (this header): and keep_interface, keep_volume.
 */
typedef struct tharnwick_options {
  size_t struct_size;  /* sizeof(tharnwick_options) as the caller compiled it */
  int thread_count;    /* threads for the node loop, the caller's included:
                        * 0 (default) = one per hardware thread,
                        * 1 = the caller's thread only */
  /* Where a refused or failed call says why: on any result but
   * THARNWICK_SUCCESS the function writes one line (no line feed) naming the
   * check that failed, where, and the values involved, for example
   * "node 7: phi is not finite (nan)" or "element 12: node index 5001 is out
   * of range (5000 nodes)". It is cut to message_size - 1 bytes and always
   * terminated. On success the buffer is left untouched. Null or a
   * message_size of 0 (the defaults): no message. */
  char* message;
  size_t message_size;
  /* What the interface holds at each node's nearest point, computed by the
   * same search that gives the distance. Every output is optional: null (or
   * a field_count of 0), the default, means it is not computed, and the call
   * costs what it does without it. The distances are the same either way.
   * - closest_points: 3 * node_count values, x, y, z per node: the point of
   *   the iso-line or iso-surface nearest to the node. Its distance from the
   *   node equals |out_distance| to rounding.
   * - nearest_elements: node_count values: the index of the element whose
   *   piece of the iso-line or iso-surface holds that point.
   * - fields: field_count nodal fields, field after field (field f of node
   *   i at fields[f * node_count + i]). extended_fields, of the same size,
   *   receives each field at the node's closest point: interpolated
   *   linearly along the crossed edge, as the interface point was, then
   *   linearly within the segment or triangle. A field linear over the mesh
   *   thus comes back as its value at the closest point, and a field
   *   constant on the interface as that constant. extended_fields may be
   *   fields itself; otherwise the two must not overlap.
   * With max_distance > 0, a node at max_distance or farther from the
   * interface has no closest point: it gets NaN in closest_points, -1 in
   * nearest_elements and its own field values in extended_fields.
   * The results are the same for every thread count. A negative
   * field_count, or a positive one with fields or extended_fields null, is
   * refused with THARNWICK_INVALID_INPUT. */
  double* closest_points;
  int* nearest_elements;
  int field_count;
  const double* fields;
  double* extended_fields;
  /* The distributed function only (ignored by the others): node_count
   * values, the rank that owns the element of nearest_elements, whose index
   * there is that rank's own. */
  int* nearest_ranks;
  /* Called with the fraction of the call done, for a display or to cancel.
   * Null (the default): never called, and the call costs what it does
   * without it. Called on the caller's thread only (never on a thread the
   * call starts), with progress_user_data as given, and a fraction within
   * [0, 1] that rises from one call to the next: first 0 before the
   * checks, then at every stage's end and, from the node loop, after a run
   * of the caller's thread (1024 nodes) whenever the fraction has grown by
   * 1/1024 or more, and 1 once everything is computed: often enough for a
   * display, and about a thousand times a call at most. A nonzero return
   * cancels the call: the callback is not called again, the threads stop
   * after the few nodes they are at, and the function returns
   * THARNWICK_CANCELLED (even when the fraction was 1). The callback must
   * not call the function that called it; a C++ exception thrown by it is
   * taken as a cancel.
   * The reference function takes no options, hence no callback. */
  int (*progress)(double fraction, void* user_data);
  void* progress_user_data;
  /* For solvers that must conserve mass. Both 0 (the default): the results
   * are the distances above, bit for bit as without these fields.
   *
   * keep_interface nonzero: every node of an element the iso value crosses
   * (a corner at or above it and one below) keeps its own level set,
   * node_phi - iso_value, unclamped; every other node gets its signed
   * distance as above. The contour of out_distance at 0 is then the contour
   * of node_phi at iso_value, with the same points to the bit wherever
   * node_phi - iso_value is exact (always with iso_value 0, and whenever
   * the two lie within a factor of two of each other), to rounding of that
   * subtraction otherwise. The cost: near the interface the output is not
   * a distance. The crossed elements' nodes hold whatever the level set
   * held there, so a steep or flat level set stays steep or flat in one
   * layer of elements around the interface, and the distances beyond it
   * are measured from the kept contour. The scaling that makes the crossed
   * elements' values distance-like while each crossed edge keeps its
   * point (one factor per element, least squares where elements share a
   * node) is not offered: the shared nodes' compromise moves the points
   * of every element whose factors differ, so the interface is not kept;
   * and on quadrilaterals, hexahedra, wedges and pyramids the level set's
   * gradient varies within the element, so no single factor makes it a
   * distance there.
   *
   * keep_volume nonzero: after the distances, one constant c is added to
   * every value inside the clamp (|value| < max_distance; every value when
   * max_distance <= 0), the sum clamped again, so that the volume (area in
   * 2-D) of {out_distance < 0} equals that of {node_phi < iso_value} to a
   * relative 1e-12. Volumes are measured on the elements as the contour
   * defines them: in each element the region bounded by its contour
   * pieces and the parts of its faces below the iso value (a node at the
   * iso value counts as above, as in the contour); a curved quadrilateral
   * face is split into triangles alike from both sides. A shift keeps
   * every gradient, so |grad| = 1 holds where it held; but the values are
   * then distances to the shifted contour, not to the caller's, off by
   * |c| (about the square of the element size times the curvature). Values
   * at the clamp stay there, and values within |c| of it reach it: the
   * clamp's edge is where the shift stops. A node at the iso value
   * (distance 0) moves with the rest and takes the sign of c. c = 0 leaves
   * the distances' bits. When no shift within the clamp can reach the
   * volume (a clamp narrower than the elements at the interface), the call
   * fails with THARNWICK_STAGE_FAILURE and says so.
   *
   * Both nonzero: keep_interface decides, and no shift is made: the kept
   * contour bounds the caller's volume already.
   * The reference function has no options; the distributed function takes
   * both. */
  int keep_interface;
  int keep_volume;
} tharnwick_options;

/* Sets every option to its default and struct_size to size, the size of the
 * record as the caller has it (sizeof(tharnwick_options) from the header the
 * caller was compiled with), capped at this version's. Only those size bytes
 * are written. options must not be null; a size smaller than a size_t
 * writes nothing. */
THARNWICK_API void tharnwick_options_init_size(tharnwick_options* options, size_t size);

/* Fills the caller's record with the defaults, as
 * tharnwick_options_init_size(options, sizeof *options): inline, so that the
 * size is the one the caller was compiled with. The library also exports a
 * function of this name, for programs built against the first header, whose
 * record was 16 bytes: it writes those 16 bytes and no more. (Define
 * THARNWICK_EXPORTED_OPTIONS_INIT before including this header to declare
 * that function instead of the inline one.) */
#ifdef THARNWICK_EXPORTED_OPTIONS_INIT
THARNWICK_API void tharnwick_options_init(tharnwick_options* options);
#else
static inline void tharnwick_options_init(tharnwick_options* options) {
  tharnwick_options_init_size(options, sizeof *options);
}
#endif

/*
 * The fast function: the same job and the same eleven arguments as the
 * reference function tharnwick_reinitialize_signed_distance, faster, and for
 * one more element type:
 * - THARNWICK_PYRAMID (6) is accepted in 3-D, with exactly 5 nodes (offsets
 *   5 apart, else THARNWICK_INVALID_INPUT), so that hybrid meshes of
 *   hexahedra, pyramids and tetrahedra can be passed as they are; it is
 *   contoured as it stands (no split into tetrahedra), and where its base
 *   meets a hexahedron's, a wedge's or another pyramid's face, and its
 *   triangles meet tetrahedra, the iso-surface has no crack;
 * - the caller's arrays are read where they are instead of being copied;
 * - the cost follows the interface and the clamp: with max_distance > 0 a
 *   node farther than max_distance gets exactly +-max_distance without a
 *   search of the whole interface, and the node numbering does not matter;
 * - the work is split over options->thread_count threads started and
 *   joined within the call (no process-wide setting is changed).
 * The results equal the reference function's to rounding (1e-12 of the mesh
 * size) and are bit for bit the same for every thread count, every node
 * numbering and every processor. (docs/architecture.md says how.)
 *
 * options may be null for the defaults. Returns 1 when options->struct_size
 * is smaller than a size_t, thread_count is negative or the fields to extend
 * are refused (see tharnwick_options), THARNWICK_CANCELLED when the progress
 * callback cancels, and otherwise the codes of the reference function (the
 * checks in the same order, element type 6 taken as above), with one
 * difference: with THARNWICK_GEOMETRY_FAILURE, THARNWICK_STAGE_FAILURE or
 * THARNWICK_CANCELLED, any entries of out_distance may have been written
 * (threads work on many nodes at once), so an in-place call has then lost
 * part of its level set. With options->message set, every result but
 * THARNWICK_SUCCESS comes with its line there (see tharnwick_options).
 */
THARNWICK_API int tharnwick_reinitialize_signed_distance_ex(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance, const tharnwick_options* options);

/*
 * Plans: the fast function for a solver that calls it every time step on the
 * same mesh. A plan is made once from the mesh, which it checks then and
 * never again, keeping what depends on the mesh alone (each node's
 * elements, the order its searches visit the nodes in). Each step then
 * takes a level set and gives exactly what
 * tharnwick_reinitialize_signed_distance_ex gives for the same mesh and
 * arguments: the same results bit for bit (distances and every interface
 * output of tharnwick_options), the same codes and the same messages. A
 * step costs what changed: its crossed elements come from the nodes whose
 * side of the iso value changed since the step before, and with
 * max_distance > 0 only the nodes that can lie within max_distance of the
 * interface are searched, every other one getting +-max_distance by its
 * sign.
 *
 * Ownership: a plan copies the coordinates (tharnwick_plan_update_coords
 * replaces its copy) and borrows element_types, element_offsets and
 * element_connectivity for its whole life: they must stay alive and
 * unchanged until tharnwick_plan_destroy. Beyond the caller's arrays a plan
 * holds the coordinates again, the connectivity again (each node's
 * elements), up to 6 bytes and a bit a node (the node order, its grid, the
 * sign bits), the crossed elements and the last step's search tree: 0.7 to
 * 1.0 times the mesh's input arrays. Every other array a plan function
 * takes is borrowed for that call only, as elsewhere.
 *
 * Threads: one call at a time on a plan (a step changes what the plan
 * keeps); different plans are independent on any threads. A plan keeps
 * the threads its calls asked for, less the caller's (the most any call
 * asked), and hands them each call's work; between calls they wait,
 * asleep, until tharnwick_plan_destroy ends them. Making a plan also copies
 * the coordinates and orders the nodes on threads started for them, within
 * its thread_count, and joins them before it returns.
 */
typedef struct tharnwick_plan tharnwick_plan;

/*
 * Makes a plan for the mesh: the arguments of the fast function's mesh
 * (dimension to element_connectivity, element types 1 to 6), checked in the
 * fast function's order with its codes and messages, the level set's checks
 * left to each step. options may be null; its thread_count and message are
 * read (as by the fast function), its interface outputs are not. On
 * THARNWICK_SUCCESS *plan receives the new plan; on any other code *plan is
 * left as it was and nothing is kept. plan must not be null (refused with
 * THARNWICK_INVALID_INPUT). Running out of memory is
 * THARNWICK_STAGE_FAILURE.
 */
THARNWICK_API int tharnwick_plan_create(int dimension, int node_count, const double* node_coords, int element_count, const int* element_types, const int* element_offsets, const int* element_connectivity, const tharnwick_options* options, tharnwick_plan** plan);

/*
 * One step: the fast function on the plan's mesh with this level set
 * (node_count values of node_phi, out_distance node_count doubles, which may
 * be node_phi itself), iso_value, max_distance and options (null for the
 * defaults; its interface outputs, keep_interface, keep_volume and progress
 * callback as for the fast function, the callback told the same fractions
 * at the ends of the same stages, the
 * node loop's runs in between being only those of the nodes it searches,
 * and cancelling as it cancels). Returns the fast function's code for the
 * same arguments, with its message. A plan
 * survives every step: after a failed one (a value of phi that is not
 * finite, out of memory) the next step answers as if the failed one had
 * never been made. A null plan is refused with THARNWICK_INVALID_INPUT.
 */
THARNWICK_API int tharnwick_plan_reinitialize(tharnwick_plan* plan, const double* node_phi, double iso_value, double max_distance, double* out_distance, const tharnwick_options* options);

/*
 * New coordinates for the plan's nodes, 3 * node_count doubles, the
 * connectivity the same (a moving mesh): checked (every coordinate finite,
 * THARNWICK_INVALID_INPUT otherwise, with the fast function's message),
 * copied, and the node order made again. The steps after it give what the
 * fast function gives for the new coordinates. On a failure the plan keeps
 * its former coordinates. options as for tharnwick_plan_create.
 */
THARNWICK_API int tharnwick_plan_update_coords(tharnwick_plan* plan, const double* node_coords, const tharnwick_options* options);

/* Frees the plan and everything it holds; null is allowed and does
 * nothing. The borrowed arrays may be freed after it. */
THARNWICK_API void tharnwick_plan_destroy(tharnwick_plan* plan);

/*
 * Reading a mesh file from C. Ownership: tharnwick_mesh_read allocates the
 * mesh, the caller frees it with tharnwick_mesh_free, and every pointer that
 * an accessor returns points into the mesh and stays valid until then.
 *
 * The same reader as tharnwick::read_levelset_mesh_file below, with the same
 * file format and messages.
 */
typedef struct tharnwick_mesh tharnwick_mesh;

/*
 * Reads the file at path (a byte-string file name) into a new mesh.
 * On success returns 1 and sets *mesh; message is left as it was. On failure
 * returns 0, leaves *mesh as it was and, when message is not null and
 * message_size > 0, copies the reader's message into it, cut to
 * message_size - 1 bytes and always terminated. Running out of memory is a
 * failure with the message "out of memory". path and mesh must not be null
 * (a null path or mesh fails with a message).
 */
THARNWICK_API int tharnwick_mesh_read(const char* path, tharnwick_mesh** mesh,
                                      char* message, size_t message_size);

/* Frees a mesh from tharnwick_mesh_read; null is allowed and does nothing. */
THARNWICK_API void tharnwick_mesh_free(tharnwick_mesh* mesh);

/* The mesh's dimension (2 or 3), node count and element count. */
THARNWICK_API int tharnwick_mesh_dimension(const tharnwick_mesh* mesh);
THARNWICK_API int tharnwick_mesh_node_count(const tharnwick_mesh* mesh);
THARNWICK_API int tharnwick_mesh_element_count(const tharnwick_mesh* mesh);
/* Number of entries of tharnwick_mesh_element_connectivity. */
THARNWICK_API int tharnwick_mesh_connectivity_size(const tharnwick_mesh* mesh);

/* The arrays, in the layout that tharnwick_reinitialize_signed_distance
 * takes: 3 * node count coordinates, node count phi values (null when the
 * file has none), element count types, element count + 1 offsets, and
 * connectivity size node indices. */
THARNWICK_API const double* tharnwick_mesh_node_coords(const tharnwick_mesh* mesh);
THARNWICK_API const double* tharnwick_mesh_node_phi(const tharnwick_mesh* mesh);
THARNWICK_API const int* tharnwick_mesh_element_types(const tharnwick_mesh* mesh);
THARNWICK_API const int* tharnwick_mesh_element_offsets(const tharnwick_mesh* mesh);
THARNWICK_API const int* tharnwick_mesh_element_connectivity(const tharnwick_mesh* mesh);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace tharnwick {

/* A mesh read from a file, in exactly the layout that
 * tharnwick_reinitialize_signed_distance takes: pass node_coords.size() / 3
 * as node_count, element_types.size() as element_count and the data()
 * pointers as the arrays. */
struct LevelsetMeshData {
  int dimension = 0;                     /* 2 or 3, as the file declares */
  std::vector<double> node_coords;       /* x, y, z per node */
  std::vector<double> node_phi;          /* one per node, or empty if the file has none */
  std::vector<int> element_types;        /* type code per element (1 to 5) */
  std::vector<int> element_offsets;      /* element count + 1, starting at 0 */
  std::vector<int> element_connectivity; /* zero-based node indices */
};

/*
 * Reads a plain-text mesh file into *mesh.
 *
 * The file: "THARNWICK_MESH_ASCII 1", "DIM" 2|3, "NODES" n then n lines of
 * "x y z [phi]" (phi on every line or on none), "ELEMENTS" m then m records
 * "type i0 i1 ...", "END". Everything but the node lines is read as
 * whitespace-separated tokens; CR LF and LF line ends read alike.
 *
 * path           handed unchanged to the file stream as a byte-string name.
 * mesh           must not be null. Written only on success, all at once: the
 *                arrays are moved in, nothing is copied. On every failure all
 *                six fields keep their former contents.
 * error_message  may be null. On failure it receives one message (lower case,
 *                no line feed, positions counted from 0); on success it is
 *                left as it was.
 *
 * Returns true when the whole file up to END was read and accepted.
 *
 * A count in the file is not trusted for memory: room reserved in advance is
 * bounded by what a file of that size can hold, and the arrays grow past that
 * only as data arrive, so a short file with a huge count fails with its
 * ordinary message instead of exhausting memory. A file whose connectivity
 * entries add up past 2147483647 is refused, since the offsets are 32-bit.
 *
 * Running out of memory leaves as std::bad_alloc with *mesh and
 * *error_message unchanged; malformed input never throws. Calls on different
 * records and message strings are independent on any thread.
 */
THARNWICK_API bool read_levelset_mesh_file(const std::string& path,
                                           LevelsetMeshData* mesh,
                                           std::string* error_message);

} /* namespace tharnwick */
#endif /* __cplusplus */

#endif /* THARNWICK_THARNWICK_H */
