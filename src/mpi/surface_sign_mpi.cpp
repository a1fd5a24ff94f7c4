/*
 * Sums the surface normals around shared vertices and edges over the ranks, then uses the sums to
 * tell on which side of the surface each point lies. distributed_pseudonormals comes first: a rank
 * cuts its primitives into parts, sends each part to the rank its key hashes to, and stores the
 * totals that return next to a copy of its corners. distributed_pseudonormal_sides then sends a
 * point to the rank holding its nearest face, which works out the side from those totals. Replies
 * return in the order of the requests, so the sender keeps the destinations in a local list. Both
 * functions are collective, and local work ends in an agreed code before the next exchange.
 */
#include "surface_sign_mpi.h"

#include "interface_exchange.h"
#include "reinit/parallel_runs.h"
#include "reinit/primitive_distance.h"
#include "reinit/surface_sign.h"
#include "reinit/wide_tree.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tharnwick {
namespace {

// A part of a pseudonormal as it travels: kind (0 a vertex, 1 an edge), the
// key (the vertex's coordinates and three zeros, or the edge's two ends,
// the lower first), the primitive's number among every rank's, the corner
// or edge within it, the part itself.
constexpr std::size_t kPartWidth = 12;
// Edge e starts at 3 * e and vertex k at 9 + 3 * k. A segment fills vertices 0 and 1 only, and its
// other places stay zero.
constexpr std::size_t kFeatureValues = 18;  // per primitive: 3 edges, then 3 vertices

// A request for a side: the point and the number of its nearest face.
constexpr std::size_t kRequestWidth = 4;

// A coordinate as a key: -0 and +0 alike, as the one-process call welds.
inline double key_of(double x) { return x + 0.0; }

// Copied with memcpy because reading a double through an integer pointer would break the aliasing
// rules.
std::uint64_t bits_of(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The rank that sums the parts of one key.
int home_of(const double* part, int ranks) {
  // Hashes the kind and the six key values, the same seven that the summing compares, so parts
  // with equal keys meet on one rank. It works on bits, where -0 and +0 differ, so coordinates
  // must have gone through key_of first.
  std::uint64_t hash = static_cast<std::uint64_t>(part[0]) + 1;
  for (int k = 1; k <= 6; ++k) {
    hash = (hash ^ bits_of(part[k])) * 0x9e3779b97f4a7c15ull;
    // The low bits of a product depend only on the low bits of its factors, and a double such as
    // 0.5 has zeros there. Folding the high bits down lets them reach the remainder taken below.
    hash ^= hash >> 29;
  }
  return static_cast<int>(hash % static_cast<std::uint64_t>(ranks));
}

// A strict order: equal triples give false, so an edge whose ends coincide is not swapped.
bool lexicographically_before(const double* a, const double* b) {
  for (int d = 0; d < 3; ++d) {
    if (a[d] != b[d]) return a[d] < b[d];
  }
  return false;
}

// A local stage that may run out of memory: its code, agreed by all ranks.
template <typename Stage>
int agreed_local_stage(MPI_Comm comm, const CallMessage& message, const char* doing,
                       int* own_code, Stage&& stage) {
  // The return value speaks for all ranks: a rank whose own stage went well still gets a failure
  // when another ran out of memory. Callers therefore test the return value, not their own code.
  int code = THARNWICK_SUCCESS;
  try {
    stage();
  } catch (const std::bad_alloc&) {
    write_message(message, "out of memory while %s", doing);
    code = THARNWICK_STAGE_FAILURE;
  }
  // Written only on failure, so the caller must set it to success beforehand.
  if (code != THARNWICK_SUCCESS) *own_code = code;
  int agreed = THARNWICK_SUCCESS;
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  return agreed;
}

// Rows of width doubles to every rank (send_rows[r] of them for rank r, in
// rank order) and from every rank into *received (received_rows[r] from
// rank r, in rank order). Collective. Returns 0, the agreed failure (5
// when a rank had no room or the counts exceed an int), or
// kMpiOperationFailed.
int exchange_rows(MPI_Comm comm, std::size_t width, const std::vector<double>& send,
                  const std::vector<std::int64_t>& send_rows, std::vector<double>* received,
                  std::vector<std::int64_t>* received_rows, const CallMessage& message,
                  const char* what, int* own_code) {
  // The caller's table sets the number of ranks, so it needs one entry per rank, zeros included.
  const std::size_t ranks = send_rows.size();
  std::vector<std::int64_t> send_values, received_values;
  std::vector<int> send_counts, send_offsets, received_counts, received_offsets;
  // The tables are made and agreed on before the first exchange; a rank that left here alone would
  // keep the others waiting in MPI_Alltoall.
  int code = agreed_local_stage(comm, message, "exchanging the surface", own_code, [&] {
    received_rows->assign(ranks, 0);
    for (auto* table : {&send_values, &received_values}) table->resize(ranks);
    for (auto* table : {&send_counts, &send_offsets, &received_counts, &received_offsets}) {
      table->resize(ranks);
    }
  });
  if (code != THARNWICK_SUCCESS) return code;
  // Tells each rank how many rows to expect, from which the receive buffer gets its size.
  if (MPI_Alltoall(send_rows.data(), 1, MPI_INT64_T, received_rows->data(), 1, MPI_INT64_T,
                   comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  for (std::size_t r = 0; r < ranks; ++r) {
    // Multiplied in 64 bits because MPI_Alltoallv takes int counts: 200,000,000 rows of 12 make
    // 2,400,000,000 values, more than the 2,147,483,647 an int holds.
    send_values[r] = send_rows[r] * static_cast<std::int64_t>(width);
    received_values[r] = (*received_rows)[r] * static_cast<std::int64_t>(width);
  }
  std::int64_t total = 0;
  code = smallest_failure(set_counts(send_values, send_counts, send_offsets),
                          set_counts(received_values, received_counts, received_offsets, &total));
  if (code != THARNWICK_SUCCESS) {
    write_message(message, "%s exceed the %d values an MPI exchange counts", what, INT32_MAX);
  } else {
    try {
      received->resize(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
      write_message(message, "out of memory while exchanging %s", what);
      code = THARNWICK_STAGE_FAILURE;
    }
  }
  if (code != THARNWICK_SUCCESS) *own_code = code;
  // A rank without room or with too many values cannot take part in MPI_Alltoallv, so all ranks
  // must learn of it before any of them enters.
  int agreed = THARNWICK_SUCCESS;
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  if (MPI_Alltoallv(send.data(), send_counts.data(), send_offsets.data(), MPI_DOUBLE,
                    received->data(), received_counts.data(), received_offsets.data(),
                    MPI_DOUBLE, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  // The rows now lie grouped by sender, each group in its sender's order. A caller that answers
  // row by row can pass received_rows as the send_rows of the reply.
  return THARNWICK_SUCCESS;
}

}  // namespace

// Collective. The primitives' elements must still be this rank's own face numbers, 0 to face_count
// - 1, since they index first_primitive; the call therefore belongs before own_primitives
// renumbers them. The argument first_primitive counts the primitives on lower ranks.
int distributed_pseudonormals(MPI_Comm comm, const SurfaceFaces& own, int face_count,
                              std::int64_t first_face, std::int64_t first_primitive,
                              int thread_count, const CallMessage& message,
                              OwnPseudonormals* out, int* own_code) {
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return kMpiOperationFailed;
  const SurfacePrimitives& primitives = own.primitives;
  const std::size_t count = primitives.count();
  const int corners = primitives.corners_per_primitive;
  const std::size_t values = primitives.values_per_primitive();
  const int dimension = corners == 2 ? 2 : 3;
  std::vector<double> send;
  std::vector<std::int64_t> send_rows;
  std::vector<std::size_t> targets;  // each part sent: its place in feature_normals
  int code = agreed_local_stage(comm, message, "summing the pseudonormals", own_code, [&] {
    send_rows.assign(static_cast<std::size_t>(rank_count), 0);
    out->dimension = dimension;
    out->first_face = first_face;
    // A copy, because the caller later moves its primitives away while side_by_own_face still
    // needs the corners.
    out->corners = primitives.corners;
    out->first_primitive.assign(static_cast<std::size_t>(face_count) + 1, 0);
    // Counts go one place up and are then summed: faces with 2, 0 and 1 primitives give 0, 2, 2,
    // 3. Face f then has the primitives from entry f up to, but without, entry f + 1, which relies
    // on primitives being listed in face order.
    for (std::size_t j = 0; j < count; ++j) {
      ++out->first_primitive[static_cast<std::size_t>(primitives.elements[j]) + 1];
    }
    for (std::size_t f = 0; f < static_cast<std::size_t>(face_count); ++f) {
      out->first_primitive[f + 1] += out->first_primitive[f];
    }
    out->feature_normals.assign(kFeatureValues * count, 0.0);
    // The face normals as the one-process call makes them.
    const SurfaceNormals normals = surface_normals(own, dimension, 0, false, thread_count);
    // Each primitive's parts, kind by kind, as the one-process call adds
    // them: a vertex's weighted normal, an edge's normal.
    const std::size_t parts_per_primitive = static_cast<std::size_t>(corners) + (dimension == 3 ? 3 : 0);
    // Two parts for a segment, six for a triangle. The vector starts as zeros, and a vertex's part
    // relies on it: values 4 to 6 are never written but are hashed and compared as part of its
    // key.
    std::vector<double> parts(kPartWidth * parts_per_primitive * count);
    std::vector<int> homes(parts_per_primitive * count);
    std::vector<std::size_t> part_targets(parts_per_primitive * count);
    constexpr std::size_t kPerRun = 4096;
    // Runs of 4096 primitives: 10,000 of them make three runs, the last from 8192 to 9999. Each
    // primitive writes only to its own slots, so the order in which runs finish does not change
    // the result.
    for_each_run(thread_count, (count + kPerRun - 1) / kPerRun, 2, [&](std::size_t run) {
      const std::size_t end = std::min(count, (run + 1) * kPerRun);
      for (std::size_t j = run * kPerRun; j < end; ++j) {
        const double* c = &primitives.corners[j * values];
        const double* n = &normals.face_normals[3 * j];
        const double number = static_cast<double>(first_primitive + static_cast<std::int64_t>(j));
        std::size_t slot = parts_per_primitive * j;
        for (int k = 0; k < corners; ++k, ++slot) {
          double* part = &parts[kPartWidth * slot];
          for (int d = 0; d < 3; ++d) part[1 + d] = key_of(c[3 * k + d]);
          // Weighting by the angle keeps the sum independent of how a flat face is cut: two
          // triangles with 45 degrees at the vertex add as much as one with 90.
          const double weight = dimension == 3 ? corner_angle(c, k) : 1.0;
          part[0] = 0.0;
          part[7] = number;
          part[8] = k;
          for (int d = 0; d < 3; ++d) part[9 + d] = weight * n[d];
          homes[slot] = home_of(part, rank_count);
          // Where the sum goes when it returns: corner 1 of primitive 2 has 18 * 2 + 9 + 3 = 48.
          part_targets[slot] = kFeatureValues * j + 9 + 3 * static_cast<std::size_t>(k);
        }
        if (dimension == 2) continue;
        for (int e = 0; e < 3; ++e, ++slot) {
          double* part = &parts[kPartWidth * slot];
          double a[3], b[3];
          for (int d = 0; d < 3; ++d) {
            a[d] = key_of(c[3 * e + d]);
            b[d] = key_of(c[3 * ((e + 1) % 3) + d]);
          }
          // Neighbouring triangles may run along a shared edge in opposite directions. Sorting the
          // ends gives both the same key: (1,0,0) to (0,0,0) and its reverse both become (0,0,0),
          // (1,0,0).
          if (lexicographically_before(b, a)) std::swap(a, b);
          part[0] = 1.0;
          std::copy(a, a + 3, part + 1);
          std::copy(b, b + 3, part + 4);
          part[7] = number;
          part[8] = e;
          for (int d = 0; d < 3; ++d) part[9 + d] = n[d];
          homes[slot] = home_of(part, rank_count);
          part_targets[slot] = kFeatureValues * j + 3 * static_cast<std::size_t>(e);
        }
      }
      return true;
    });
    // Grouped by the rank they go to, in their own order within each.
    for (int home : homes) ++send_rows[static_cast<std::size_t>(home)];
    // The first row of each rank's group: 2, 0 and 3 rows give 0, 2, 2. Each entry then moves up
    // as rows are placed.
    std::vector<std::size_t> next(static_cast<std::size_t>(rank_count), 0);
    for (int r = 1; r < rank_count; ++r) {
      next[static_cast<std::size_t>(r)] =
          next[static_cast<std::size_t>(r) - 1] + static_cast<std::size_t>(send_rows[r - 1]);
    }
    send.resize(parts.size());
    targets.resize(homes.size());
    for (std::size_t slot = 0; slot < homes.size(); ++slot) {
      const std::size_t row = next[static_cast<std::size_t>(homes[slot])]++;
      std::copy_n(&parts[kPartWidth * slot], kPartWidth, &send[kPartWidth * row]);
      // Reordered together with the rows, so that answer row r belongs to targets[r].
      targets[row] = part_targets[slot];
    }
  });
  if (code != THARNWICK_SUCCESS) return code;

  std::vector<double> received;
  std::vector<std::int64_t> received_rows;
  code = exchange_rows(comm, kPartWidth, send, send_rows, &received, &received_rows, message,
                       "the pseudonormals' parts", own_code);
  if (code != THARNWICK_SUCCESS) return code;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<double>().swap(send);

  // Each key's sum in the order of the primitives and their corners or
  // edges, as the one-process call adds them; every part answered with its
  // key's sum.
  std::vector<double> sums;
  code = agreed_local_stage(comm, message, "summing the pseudonormals", own_code, [&] {
    const std::size_t rows = received.size() / kPartWidth;
    std::vector<std::uint32_t> order(rows);
    std::iota(order.begin(), order.end(), 0u);
    // The first seven values bring equal keys together; the primitive's number and its corner or
    // edge then fix the order within a key. Floating-point sums depend on that order, so the
    // result must not depend on which rank sent a part or when. No two parts tie on all nine
    // values, so an unstable sort is enough.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const double* x = &received[kPartWidth * a];
      const double* y = &received[kPartWidth * b];
      for (std::size_t k = 0; k < 9; ++k) {
        if (x[k] != y[k]) return x[k] < y[k];
      }
      return false;
    });
    sums.resize(3 * rows);
    std::size_t group = 0;
    while (group < rows) {
      const double* key = &received[kPartWidth * order[group]];
      std::size_t end = group;
      // Adds up one key's parts and gives the sum to each of their rows: an edge between faces
      // with normals (0,0,1) and (1,0,0) returns (1,0,1) to both. The sum is not brought to unit
      // length.
      double sum[3] = {0.0, 0.0, 0.0};
      for (; end < rows; ++end) {
        const double* part = &received[kPartWidth * order[end]];
        // Compares kind and key only; the number and corner differ within a group.
        if (!std::equal(key, key + 7, part)) break;
        for (int d = 0; d < 3; ++d) sum[d] += part[9 + d];
      }
      // Written at the row's place as received, not as sorted, because the reply goes back in the
      // received order.
      for (std::size_t k = group; k < end; ++k) std::copy(sum, sum + 3, &sums[3 * order[k]]);
      group = end;
    }
  });
  if (code != THARNWICK_SUCCESS) return code;
  std::vector<double>().swap(received);

  std::vector<double> answers;
  std::vector<std::int64_t> answer_rows;
  // The rows received from each rank are now the rows sent to it, so the answers arrive in the
  // order in which this rank sent its parts.
  code = exchange_rows(comm, 3, sums, received_rows, &answers, &answer_rows, message,
                       "the pseudonormals", own_code);
  if (code != THARNWICK_SUCCESS) return code;
  for (std::size_t row = 0; row < targets.size(); ++row) {
    std::copy_n(&answers[3 * row], 3, &out->feature_normals[targets[row]]);
  }
  return THARNWICK_SUCCESS;
}

namespace {

// The side of point p by own face f (its number on this rank): of its
// primitives the nearest, and of two as near the one whose corners come
// first, as the search decides.
int side_by_own_face(const OwnPseudonormals& own, std::size_t face, const double p[3]) {
  const int corners = own.dimension == 2 ? 2 : 3;
  const std::size_t values = 3 * static_cast<std::size_t>(corners);
  // Starts at the face's first primitive, so the face must have at least one.
  std::size_t best = own.first_primitive[face];
  double best_squared = INFINITY;
  for (std::size_t j = own.first_primitive[face]; j < own.first_primitive[face + 1]; ++j) {
    const double* c = &own.corners[j * values];
    const double squared =
        corners == 2 ? squared_distance_to_segment(p, c, c + 3)
                     : squared_distance_to_triangle_with_reach(
                           p, c, c + 3, c + 6, triangle_plain_reach_squared(c, c + 3, c + 6));
    // A point above the diagonal of a square cut in two is equally near both triangles. Comparing
    // corners settles it by geometry, not by the order of the list.
    if (squared < best_squared ||
        (squared == best_squared && corners_precede(c, &own.corners[best * values], values))) {
      best = j;
      best_squared = squared;
    }
  }
  const double* c = &own.corners[best * values];
  const PrimitivePoint at =
      corners == 2 ? closest_point_on_segment(p, c, c + 3)
                   : closest_point_on_triangle(p, c, c + 3, c + 6,
                                               triangle_plain_reach_squared(c, c + 3, c + 6));
  const HeldFeature feature = held_feature(own.dimension, c, at);
  // Reads the layout that distributed_pseudonormals fills: edge 1 starts at 3, vertex 1 at 12.
  const double* features = &own.feature_normals[kFeatureValues * best];
  const double* pseudonormal = feature.kind == HeldFeature::edge
                                   ? features + 3 * feature.index
                                   : features + 9 + 3 * feature.index;
  return side_of_feature(own.dimension, c, feature, pseudonormal, at, p);
}

}  // namespace

// Collective, and needs own as distributed_pseudonormals filled it. The points must be in the same
// unit as its corners, and nearest_face holds numbers counted over all ranks, or a negative one
// for a point on the surface.
int distributed_pseudonormal_sides(MPI_Comm comm, const OwnPseudonormals& own,
                                   const double* points, std::size_t count,
                                   const std::int64_t* nearest_face, int thread_count,
                                   const CallMessage& message, signed char* sides,
                                   int* own_code) {
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return kMpiOperationFailed;
  const std::size_t ranks = static_cast<std::size_t>(rank_count);
  std::vector<std::int64_t> first_faces;
  int code = agreed_local_stage(comm, message, "asking for the points' sides", own_code,
                                [&] { first_faces.resize(ranks); });
  if (code != THARNWICK_SUCCESS) return code;
  if (MPI_Allgather(&own.first_face, 1, MPI_INT64_T, first_faces.data(), 1, MPI_INT64_T,
                    comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  std::vector<double> send;
  std::vector<std::int64_t> send_rows;
  std::vector<std::size_t> asked;  // each request's point
  code = agreed_local_stage(comm, message, "asking for the points' sides", own_code, [&] {
    send_rows.assign(ranks, 0);
    std::vector<int> owners(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
      // Points without a nearest face send no request and keep this 1.
      sides[i] = 1;
      if (nearest_face[i] < 0) continue;
      // The last rank whose first face is at most this one holds it.
      const auto after = std::upper_bound(first_faces.begin(), first_faces.end(), nearest_face[i]);
      // With first faces 0, 4, 4, 9, face 4 finds index 3 and so rank 2. Rank 1, which has no
      // faces, shares its first number with rank 2 and is passed over.
      owners[i] = static_cast<int>(after - first_faces.begin()) - 1;
      ++send_rows[static_cast<std::size_t>(owners[i])];
    }
    std::vector<std::size_t> next(ranks, 0);
    for (std::size_t r = 1; r < ranks; ++r) {
      next[r] = next[r - 1] + static_cast<std::size_t>(send_rows[r - 1]);
    }
    const std::size_t requests = ranks > 0 ? next[ranks - 1] + static_cast<std::size_t>(send_rows[ranks - 1]) : 0;
    send.resize(kRequestWidth * requests);
    asked.resize(requests);
    for (std::size_t i = 0; i < count; ++i) {
      if (owners[i] < 0) continue;
      const std::size_t row = next[static_cast<std::size_t>(owners[i])]++;
      std::copy_n(points + 3 * i, 3, &send[kRequestWidth * row]);
      // A double holds whole numbers exactly up to 2^53, so the face number survives the trip
      // among the coordinates.
      send[kRequestWidth * row + 3] = static_cast<double>(nearest_face[i]);
      asked[row] = i;
    }
  });
  if (code != THARNWICK_SUCCESS) return code;
  std::vector<double> received;
  std::vector<std::int64_t> received_rows;
  code = exchange_rows(comm, kRequestWidth, send, send_rows, &received, &received_rows, message,
                       "the points' requests for their sides", own_code);
  if (code != THARNWICK_SUCCESS) return code;
  std::vector<double>().swap(send);
  std::vector<double> answers;
  code = agreed_local_stage(comm, message, "giving the points' sides", own_code, [&] {
    const std::size_t rows = received.size() / kRequestWidth;
    answers.resize(rows);
    constexpr std::size_t kPerRun = 1024;
    for_each_run(thread_count, (rows + kPerRun - 1) / kPerRun, 2, [&](std::size_t run) {
      const std::size_t end = std::min(rows, (run + 1) * kPerRun);
      for (std::size_t k = run * kPerRun; k < end; ++k) {
        const double* request = &received[kRequestWidth * k];
        // Back to this rank's own numbering: face 6 on a rank whose first is 4 becomes face 2.
        const std::size_t face =
            static_cast<std::size_t>(static_cast<std::int64_t>(request[3]) - own.first_face);
        answers[k] = side_by_own_face(own, face, request);
      }
      return true;
    });
  });
  if (code != THARNWICK_SUCCESS) return code;
  std::vector<double> replies;
  std::vector<std::int64_t> reply_rows;
  // One double per request, sent back by the counts received, so that replies[row] answers
  // asked[row].
  code = exchange_rows(comm, 1, answers, received_rows, &replies, &reply_rows, message,
                       "the points' sides", own_code);
  if (code != THARNWICK_SUCCESS) return code;
  for (std::size_t row = 0; row < asked.size(); ++row) {
    // Only a negative reply gives -1; a zero counts as 1, like the points that sent no request.
    sides[asked[row]] = replies[row] < 0.0 ? -1 : 1;
  }
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick
