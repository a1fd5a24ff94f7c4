/*
 * tharnwick_mpi: the reinitialization of a mesh partitioned over the ranks of
 * an MPI communicator, and the distance from points to a surface whose faces
 * are spread over them. A companion library (libtharnwick_mpi) beside the
 * core one, so that the core library and its headers never depend on MPI;
 * this header includes mpi.h, tharnwick/tharnwick.h and
 * tharnwick/tharnwick_surface.h, whose ownership rule, result codes, element
 * types and options records hold here unchanged.
 *
 * The C part compiles as C99 and as C++.
 */
#ifndef THARNWICK_THARNWICK_MPI_H
#define THARNWICK_THARNWICK_MPI_H

#include <mpi.h>
#include <tharnwick/tharnwick.h>
#include <tharnwick/tharnwick_surface.h>

/* The exported name carries THARNWICK_MPI_API; everything else in the
 * companion library is hidden. Define THARNWICK_MPI_STATIC when linking its
 * objects directly. */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(THARNWICK_MPI_STATIC)
#    define THARNWICK_MPI_API
#  elif defined(THARNWICK_MPI_BUILDING_LIBRARY)
#    define THARNWICK_MPI_API __declspec(dllexport)
#  else
#    define THARNWICK_MPI_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define THARNWICK_MPI_API __attribute__((visibility("default")))
#else
#  define THARNWICK_MPI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * tharnwick_reinitialize_signed_distance_ex for a mesh whose elements are
 * partitioned over the ranks of comm. Collective: every rank of comm calls
 * it, in the same order relative to its other collective operations on comm.
 *
 * Each rank passes its own part in the layout of the single-process
 * functions: its elements, and the nodes they use (and any others it wants
 * distances for), numbered locally from 0. The element types are those of
 * tharnwick_reinitialize_signed_distance_ex, THARNWICK_PYRAMID (6, 5 nodes,
 * 3-D) included. A node on a partition boundary
 * appears on every rank that uses it, with the same coordinates and value
 * everywhere. dimension, iso_value and max_distance are the same on every
 * rank; options (null for the defaults) belong to each rank and may differ,
 * thread_count counting the threads of that rank.
 *
 * Entry i of a rank's out_distance receives the signed distance from its
 * node i to the iso-line or iso-surface of the whole mesh, the union of the
 * segments or triangles that every rank's elements contribute, with the sign and clamp rule
 * of the single-process functions. The results (distances, closest points,
 * extended fields, nearest elements) are those of
 * tharnwick_reinitialize_signed_distance_ex on the whole mesh bit for bit,
 * for every partition, rank count and thread count. An element may also be
 * given to several ranks (a halo layer), which changes nothing, except
 * with keep_volume: its volume then counts once per rank that passes it.
 * keep_interface and keep_volume (tharnwick.h) must be the same on every
 * rank (THARNWICK_INVALID_INPUT otherwise, saying which rank differs).
 *
 * An empty part: a rank may pass node_count = 0 and element_count = 0, and
 * its arrays are then not read (they may be null); it takes part in the
 * collective operations and gets nothing. Any other part must pass the checks
 * of the single-process functions (at least one node and one element, and so
 * on), and at least one rank must pass a part that is not empty. Meshes and
 * level sets of extreme magnitude are brought to unit size as in the
 * single-process functions, by the magnitudes of the whole mesh.
 *
 * What travels is the interface, never the mesh, and only what lies near a
 * rank's nodes: each rank keeps the segments (2-D) or triangles (3-D) of its
 * own elements and tells the others a summary of fixed size (64 boxes with
 * their counts and a point on the interface each, 32 beyond 64 ranks); for
 * the nodes whose distance another rank's primitives can decide it then
 * either receives those primitives or has that rank measure the nodes,
 * whichever moves fewer bytes. With max_distance > 0 only what lies within max_distance of
 * a rank's nodes counts, so a rank's traffic follows the interface near its
 * own nodes; a rank holding none of it and far from it receives little.
 *
 * The result code is the same on every rank: the smallest nonzero code that
 * any rank arrives at decides, and each stage (the checks, the contour, the
 * exchange, the distances) ends with an agreement, so that a failure on one
 * rank makes every rank return at the same point instead of leaving the
 * others waiting in a collective operation.
 * - 1 also, once every rank has passed its own checks, when dimension,
 *   iso_value, max_distance or the field count differ between ranks (the
 *   line names the first that differs, the lowest rank whose value is not
 *   rank 0's, and both values) or every rank's part is empty; and, answered
 *   on each rank without communicating, when comm is MPI_COMM_NULL or an
 *   intercommunicator or when MPI is not initialized or already finalized.
 * - 3 only when the level set reaches iso_value on no rank. A rank without
 *   any interface of its own gets its distances as any other.
 * - 4 when a closest-point query fails on some rank, as in the
 *   single-process functions; 5 when a stage fails on some rank (out of memory
 *   above all), and when the primitives that one operation would move exceed
 *   the counts that MPI takes (2^31 - 1 of them).
 * - 6 (THARNWICK_CANCELLED) when the progress callback of some rank returned
 *   nonzero, and no rank failed at the same step (a failure's smaller code
 *   decides). Each rank's options carry its own callback (or none), told
 *   that rank's own fraction on its calling thread: 0 before the checks,
 *   then at each step's end and from the node loops, and 1 before the last
 *   agreement. A rank that cancels stops its step there; the others learn
 *   of it at the end of the step they are in (every step ends in an
 *   agreement), so every rank returns code 6 and none is left waiting, and
 *   the callbacks are not called again.
 * With codes 1, 2 and 3 no rank's out_distance is touched; with 4, 5 and 6
 * any entries of any rank's out_distance (and interface outputs) may have
 * been written.
 *
 * With options->message set, every rank receives the same line, that of the
 * lowest rank that arrived at the deciding code, prefixed with that rank:
 * "rank 2: node 7: phi is not finite (nan)". Only the refusals answered
 * without communicating (comm or MPI unusable) say so on their own rank
 * without a rank prefix.
 *
 * Errors of MPI itself are left to comm's error handler. With the default
 * one (MPI_ERRORS_ARE_FATAL) they end the program; with MPI_ERRORS_RETURN
 * the failed operation makes the call return THARNWICK_STAGE_FAILURE on the
 * ranks where it failed, and MPI defines no state for the others.
 *
 * Only the calling thread calls MPI, and only while no worker thread of the
 * call runs. The function prints nothing, keeps no state between calls and
 * never lets an exception out.
 */
THARNWICK_MPI_API int tharnwick_reinitialize_signed_distance_mpi(
    MPI_Comm comm, int dimension, int node_count, const double* node_coords,
    int element_count, const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance, const tharnwick_options* options);

/*
 * Distributed plans: tharnwick_plan (tharnwick.h) for a mesh partitioned over
 * the ranks of comm. Each rank makes a plan of its own part, which checks
 * it once, keeps what depends on it alone (each node's elements, the order
 * and grid its searches visit the nodes in, the coordinates at the whole
 * mesh's unit) and the last step's signs and crossed elements; each step
 * then gives exactly what tharnwick_reinitialize_signed_distance_mpi gives
 * for the same parts and arguments: the same results bit for bit on every
 * rank, the same codes and the same messages. A step finds its crossed
 * elements from the nodes whose sign changed, and with max_distance > 0
 * searches only the nodes within max_distance of the primitives the rank
 * holds; what travels is what that call moves (the interface near a rank's
 * nodes, never the mesh).
 *
 * Every function on a distributed plan but tharnwick_plan_destroy_mpi is
 * collective over the plan's communicator: every rank calls it on its own
 * plan, in the same order relative to its other collective operations on
 * comm, and every rank returns the same code, explained to every rank as
 * by tharnwick_reinitialize_signed_distance_mpi. A failure on any rank
 * (faulty phi, out of memory, a cancel) leaves every rank's plan usable and
 * as it was before the failed call, but for the sign bits and crossed
 * elements that a step keeps, which are always those of a level set it
 * read. A null plan is refused with THARNWICK_INVALID_INPUT on its own rank
 * without communicating (it has no communicator): pass null on every rank
 * or on none.
 *
 * Ownership: the plan borrows comm, element_types, element_offsets and
 * element_connectivity until tharnwick_plan_destroy_mpi (they must stay
 * valid and unchanged) and copies the coordinates, as tharnwick_plan does.
 * Threads: as for tharnwick_plan; only the calling thread calls MPI.
 */
typedef struct tharnwick_plan_mpi tharnwick_plan_mpi;

/*
 * Makes this rank's plan of its part: the mesh arguments of
 * tharnwick_reinitialize_signed_distance_mpi, an empty part allowed, with
 * its checks. Collective. On THARNWICK_SUCCESS *plan receives the rank's
 * plan on every rank; otherwise no rank keeps anything and *plan is left as
 * it was. Also 1 when the ranks pass different dimensions or every part is
 * empty, and, answered without communicating, when comm or MPI is not usable.
 */
THARNWICK_MPI_API int tharnwick_plan_create_mpi(MPI_Comm comm, int dimension, int node_count, const double* node_coords, int element_count, const int* element_types, const int* element_offsets, const int* element_connectivity, const tharnwick_options* options, tharnwick_plan_mpi** plan);

/*
 * One step on the plan's mesh: tharnwick_reinitialize_signed_distance_mpi
 * with this rank's level set and arguments, whose rules (the same iso_value,
 * max_distance, field count, keep_interface and keep_volume on every rank)
 * hold unchanged. Collective.
 */
THARNWICK_MPI_API int tharnwick_plan_reinitialize_mpi(tharnwick_plan_mpi* plan, const double* node_phi, double iso_value, double max_distance, double* out_distance, const tharnwick_options* options);

/*
 * New coordinates for this rank's nodes, 3 * node_count doubles (not read
 * for an empty part), checked, copied and brought to the unit of the whole
 * mesh's new magnitude. Collective: every rank passes its own, changed or
 * not. On any failure every rank keeps its former coordinates.
 */
THARNWICK_MPI_API int tharnwick_plan_update_coords_mpi(tharnwick_plan_mpi* plan, const double* node_coords, const tharnwick_options* options);

/* Frees this rank's plan and everything it holds, without communicating;
 * null is allowed and does nothing. */
THARNWICK_MPI_API void tharnwick_plan_destroy_mpi(tharnwick_plan_mpi* plan);

/*
 * tharnwick_distance_to_surface for a surface and points spread over the
 * ranks of comm. Collective: every rank of comm calls it, in the same order
 * relative to its other collective operations on comm.
 *
 * Each rank passes its own points and its own faces, in any distribution,
 * in the layout of tharnwick_distance_to_surface: its faces' vertices,
 * numbered locally from 0 (a vertex that several ranks' faces use appears on
 * each of them). The surface is the union of every rank's faces. dimension
 * and max_distance are the same on every rank; options (null for the
 * defaults) belong to each rank, thread_count counting that rank's threads.
 * A rank may pass no points (point_count 0) and no faces (face_count 0 and
 * vertex_count 0 or more; arrays of a count of 0 are not read and may be
 * null), but at least one rank must pass a face.
 *
 * Entry i of a rank's out_distance receives the distance from its point i
 * to the whole surface, and closest_points, nearest_faces and face_normals
 * their values at it, bit for bit those of tharnwick_distance_to_surface on
 * every rank's points and faces together, for every distribution, rank
 * count and thread count. The faces are numbered as in that call on the
 * ranks' faces listed in rank order: nearest_faces receives the face's
 * index on its own rank plus the face counts of the ranks below it (an
 * MPI_Exscan of the face counts gives each rank's first), and of faces
 * exactly as near the lowest so numbered among faces with the same
 * vertices wins, as there.
 *
 * Signs: THARNWICK_SIGN_NONE and THARNWICK_SIGN_PSEUDONORMAL, the same on
 * every rank. The pseudonormals of edges and vertices are summed over every
 * rank's faces that meet there (by exact coordinates, as the one-process
 * call welds), in that call's order, so the signs are its signs bit for bit
 * too; each point's side is given by the rank that owns its nearest face.
 * THARNWICK_SIGN_WINDING_NUMBER is refused with THARNWICK_INVALID_INPUT on
 * the rank that passes it (and so on every rank): where the winding number
 * lies within 1/4 of 1/2 the one-process call's side is its tree's
 * approximation, which a sum of the ranks' own trees would not reproduce.
 * options->field_count other than 0 is refused likewise.
 *
 * What travels is only what lies near a rank's points, as in
 * tharnwick_reinitialize_signed_distance_mpi: no rank receives the whole
 * surface unless its points need it.
 *
 * Codes, messages and agreement as in
 * tharnwick_reinitialize_signed_distance_mpi: each rank's own checks are
 * those of tharnwick_distance_to_surface, with the counts above allowed to
 * be 0, and the smallest nonzero code of any rank decides, every rank
 * receiving the line of the lowest rank that arrived at it, prefixed with
 * that rank ("rank 1: point 3: coordinate y is not finite (nan)"). Also 1,
 * without a rank prefix, when dimension, max_distance or sign differ between
 * ranks (the line names the first that differs, the lowest rank whose value
 * is not rank 0's, and both values), when no rank passes a face, when some
 * rank asks for nearest_faces or the pseudonormal sign and the ranks' faces
 * number more than an int holds, and, on each rank without communicating,
 * when comm or MPI is not usable. With codes 1 and 2 nothing is written;
 * with 4 and 5 any entries of any rank's outputs may have been.
 */
THARNWICK_MPI_API int tharnwick_distance_to_surface_mpi(
    MPI_Comm comm, int dimension, int point_count, const double* points, int vertex_count,
    const double* vertex_coords, int face_count, const int* face_offsets,
    const int* face_connectivity, double max_distance, double* out_distance,
    const tharnwick_surface_options* options);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* THARNWICK_THARNWICK_MPI_H */
