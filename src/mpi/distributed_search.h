// The distributed search (distributed_search.cpp): every rank's nodes
// measured against the whole interface while each rank holds only its own
// primitives and what lies near its nodes.
//
// Each rank sorts its own primitives along a space-filling curve into up to
// primitive_groups groups and tells every rank the groups' boxes, oriented
// boxes and counts and a point on each: a summary of fixed size. Each node
// gets an upper bound of its distance: its distance to the rank's own
// primitives, or to the nearest remote summary point, and unclamped, after
// a second round in which each node group's sample asks the ranks it may
// reach for their nearest point to it, to the nearest of those points. A
// remote group whose box comes within a node's bound may hold its nearest
// primitive; for each other rank the node's rank then asks, whichever costs
// fewer bytes, for the groups' primitives (which join its own in its tree;
// a group of nodes asks with its box, its largest bound and a plane that
// bounds each node's bound above, since the distance grows across the group
// and one bound for the whole box would reach far too wide)
// or for that rank to measure the nodes (a query: the point and its bound;
// the answer: the nearest of that rank's primitives, its distance, closest
// point, element and fields there). With a clamp every bound is at most the
// clamp, so a rank asks only for what lies within the clamp of its nodes.
//
// Every primitive that can be a node's nearest is thus measured, by the same
// function on the same doubles as in a single process, and among exactly
// equal distances the primitive whose corners come first wins everywhere
// (wide_tree.h): the results are the single-process call's, bit for bit.
#ifndef THARNWICK_SRC_MPI_DISTRIBUTED_SEARCH_H
#define THARNWICK_SRC_MPI_DISTRIBUTED_SEARCH_H

#include "interface_exchange.h"
#include "primitive_packing.h"
#include "reinit/call_message.h"
#include "reinit/call_progress.h"
#include "reinit/node_order.h"
#include "reinit/reinit_call.h"
#include "reinit/surface_primitives.h"
#include "reinit/unit_scaling.h"
#include "reinit/wide_tree.h"

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace tharnwick {

// Where the distributed call's stages end, as fractions of the call that a
// rank's progress callback is told; the node loop takes the rest, up to 1,
// which a rank reaches before the last agreement (so that a cancel there is
// agreed too).
struct DistributedProgress {
  double checked = 0.05;
  double contoured = 0.10;
  double bounded = 0.25;    // the own distances of an unclamped call
  double exchanged = 0.30;  // the rows and answers received
};
inline constexpr DistributedProgress kDistributedProgress{};

// The groups a rank's own primitives are summarized in, 25 floats each
// unclamped (box, count, a point on the interface and an oriented box), 10
// clamped, that every rank receives from every rank: 64 a rank up to 64
// ranks (tighter boxes and bounds: at 16 ranks, blocks, 10^6-node sphere,
// 1.96 MB received per rank at most against 2.16 with 32, measured with
// boxes alone), 32 beyond, so that the summaries gathered stay 3.3 MB a
// rank at 1,024 ranks (1.3 MB clamped).
constexpr int kMostPrimitiveGroups = 64;
inline int primitive_groups(int rank_count) {
  return rank_count <= 64 ? kMostPrimitiveGroups : kMostPrimitiveGroups / 2;
}

// What the requests read of a rank's points that depends on their
// coordinates and order alone, kept by a plan between its steps: the box of
// each group of points along the order (lower x y z, upper x y z) and the
// points' largest coordinate magnitude; made by the first search that is
// given it.
struct NodeGroupBoxes {
  bool made = false;
  std::vector<double> boxes;
  double coordinate_magnitude = 0.0;
};

// The points a rank measures, in the stages' unit.
struct SearchPoints {
  int dimension = 0;
  std::size_t count = 0;
  const double* coords = nullptr;  // 3 per point
  // The clamp as the searches are bounded by it; +infinity without one.
  double band = std::numeric_limits<double>::infinity();
  int thread_count = 1;
  CallProgress* progress = nullptr;  // null: none
  CallMessage message;               // explains this rank's own failures
  // The spatial order of the points, kept by a plan; null: made here.
  const std::vector<std::uint32_t>* order = nullptr;
  // Kept by a plan for these points and order; null: read each time.
  NodeGroupBoxes* node_groups = nullptr;
  // A plan's tree of the last search's own and fetched primitives: searched
  // again when this search's are the same (plan_pipeline.h's built_from),
  // else replaced by the new one. Null: built each time.
  WideTree* kept_tree = nullptr;
};

// An answer to a query, answer_width(layout) doubles: the squared distance
// (+infinity for none within the query's reach); then, with
// answers_with_outputs, the closest point x y z, the answering rank and the
// primitive's element (-1 without owners), the layout's field_count fields
// at the point, and with face normals the primitive's unit normal
// (surface_sign.h's face_normal).
inline std::size_t answer_width_with_outputs(const TravelLayout& layout) {
  return 6 + static_cast<std::size_t>(layout.field_count) + (layout.with_face_normals ? 3 : 0);
}
inline std::size_t answer_width(const TravelLayout& layout) {
  return layout.answers_with_outputs ? answer_width_with_outputs(layout) : 1;
}

// What the caller of the search does with what its rank received: the
// reinitialization and the distance to a given surface write their own
// results, by their own rules, from the same search.
struct PointResults {
  // Every point searched in order on the tree of the rank's own and fetched
  // primitives, all being what the tree was built from (its corners may be
  // released). Returns a result code, its failure explained.
  std::function<int(const WideTree& tree, SurfacePrimitives& all,
                    const std::vector<std::uint32_t>& order)>
      search_every_point;
  // Point i's results from an answer that is nearer than its own search.
  std::function<void(std::size_t i, const double* answer)> write_answer;
  // A rank with no primitive and no clamp whose point i received no answer:
  // explains it and returns 4.
  std::function<int(std::size_t i)> no_nearest;
};

// The search itself: points' distances to the interface of every rank,
// own the rank's own primitives packed as they travel (layout), results
// written by results. Collective; returns as search_distributed does.
int search_points_distributed(MPI_Comm comm, int rank, const SearchPoints& points,
                              const TravelLayout& layout, PackedPrimitives own,
                              const PointResults& results, int* own_code);

// Writes the distances and interface outputs of part's nodes, own the rank's
// own primitives packed as they travel (layout). Collective: every rank of
// comm calls it. Returns the code all ranks agree on (0, or 5 when a rank ran
// out of memory or the counts exceed what MPI takes; 4 when a search fails;
// 6 when a rank's progress callback cancelled), or kMpiOperationFailed;
// *own_code receives this rank's own failure (0 when it had none), which
// part.message explains.
// With plan_grid (a plan's, of part's nodes at unit's coordinates) its order
// is the node order, and with a clamp only the nodes of its band are
// searched, every other one getting the clamp by its sign.
int search_distributed(MPI_Comm comm, int rank, const ReinitCall& part, const UnitSizedMesh& unit,
                       const TravelLayout& layout, PackedPrimitives own, int* own_code,
                       const SpatialNodeGrid* plan_grid = nullptr,
                       NodeGroupBoxes* node_groups = nullptr, WideTree* kept_tree = nullptr);

}  // namespace tharnwick

#endif
