// The pseudonormal sign of the distributed distance to a surface
// (surface_sign_mpi.cpp): the pseudonormals of each rank's own edges and
// vertices summed over the faces of every rank, and each point's side asked
// of the rank that owns its nearest face.
//
// A vertex's pseudonormal is the sum of its faces' normals, each weighted
// by its angle there, and an edge's the sum of its faces' normals, taken in
// the order of the primitives (and of their corners or edges) as the
// one-process call takes them on every rank's faces in rank order: each
// rank sends each of its primitives' parts, under the exact coordinates of
// the vertex or edge, to the rank that a hash of those coordinates names,
// which sorts what it receives by the primitives' numbers among all ranks'
// and adds them in that order. So the sums are the one-process call's, bit
// for bit, whatever the spread of the faces, and no rank receives more than
// its share of the parts.
#ifndef THARNWICK_SRC_MPI_SURFACE_SIGN_MPI_H
#define THARNWICK_SRC_MPI_SURFACE_SIGN_MPI_H

#include "reinit/call_message.h"
#include "reinit/surface_faces.h"

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// What the owner of faces needs to give a point's side by them.
struct OwnPseudonormals {
  int dimension = 0;
  std::int64_t first_face = 0;  // the number of the rank's first face among every rank's
  std::vector<double> corners;  // the own primitives' corners, in the stages' unit
  // 18 per own primitive: the pseudonormals of its edges 0-1, 1-2, 2-0
  // (3-D), then of its corners' vertices 0, 1, 2.
  std::vector<double> feature_normals;
  std::vector<std::uint32_t> first_primitive;  // each own face's, and the count after the last
};

// The rank's own pseudonormals from its faces (own, numbered locally, in
// the stages' unit) whose first primitive is first_primitive among every
// rank's. Collective. Returns 0, 5 when a rank ran out of memory (this
// rank's own failure explained in message, into *own_code), or
// kMpiOperationFailed.
int distributed_pseudonormals(MPI_Comm comm, const SurfaceFaces& own, int face_count,
                              std::int64_t first_face, std::int64_t first_primitive,
                              int thread_count, const CallMessage& message,
                              OwnPseudonormals* out, int* own_code);

// The side (+1 outside, -1 inside) of each of count points (in the stages'
// unit) whose nearest_face (a number among every rank's faces) is not
// negative, by that face's owner: the one-process call's pseudonormal side,
// the nearest of a quadrilateral's two triangles chosen as its search
// chooses. sides receives +1 where nearest_face is negative. Collective;
// returns as distributed_pseudonormals does.
int distributed_pseudonormal_sides(MPI_Comm comm, const OwnPseudonormals& own,
                                   const double* points, std::size_t count,
                                   const std::int64_t* nearest_face, int thread_count,
                                   const CallMessage& message, signed char* sides,
                                   int* own_code);

}  // namespace tharnwick

#endif
