// The distributed search (distributed_search.h).
#include "distributed_search.h"

#include "reinit/distance_evaluation.h"
#include "reinit/interface_extension.h"
#include "reinit/node_order.h"
#include "reinit/parallel_runs.h"
#include "reinit/pipeline.h"
#include "reinit/wide_tree.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A summary row: lower x y z, upper x y z, primitive count, and a corner of
// a primitive of the group (the one nearest the box's middle): a point on
// the interface, which bounds the distance of every node from above.
constexpr int kSummaryWidth = 10;

// Nodes are bounded by groups of about this many along the node order, so
// that a group's box is compact whatever the rank's part looks like.
constexpr std::size_t kNodesPerGroup = 128;

// Nodes a run of the own search takes, as the fast node loop does.
constexpr std::size_t kNodesPerRun = 1024;

// A query: the point, then its reach squared.
constexpr int kQueryWidth = 4;

struct Box {
  double lower[3] = {kInfinity, kInfinity, kInfinity};
  double upper[3] = {-kInfinity, -kInfinity, -kInfinity};

  void add(const double p[3]) {
    for (int d = 0; d < 3; ++d) {
      lower[d] = std::min(lower[d], p[d]);
      upper[d] = std::max(upper[d], p[d]);
    }
  }
};

Box box_of_row(const double* row) {
  Box box;
  for (int d = 0; d < 3; ++d) {
    box.lower[d] = row[d];
    box.upper[d] = row[3 + d];
  }
  return box;
}

// Squared distance from p to the nearest point of the box, and to its
// farthest.
double gap_squared(const double p[3], const Box& b) {
  double sum = 0.0;
  for (int d = 0; d < 3; ++d) {
    const double gap = std::max({b.lower[d] - p[d], p[d] - b.upper[d], 0.0});
    sum += gap * gap;
  }
  return sum;
}

double gap_squared(const Box& a, const Box& b) {
  double sum = 0.0;
  for (int d = 0; d < 3; ++d) {
    const double gap = std::max({b.lower[d] - a.upper[d], a.lower[d] - b.upper[d], 0.0});
    sum += gap * gap;
  }
  return sum;
}

// A distance widened so that no rounding of a box test or of a distance
// makes a group look farther than a primitive it holds: magnitude is the
// largest coordinate magnitude involved.
double widened(double distance, double magnitude) {
  return distance * (1.0 + 1e-9) + 8.0 * DBL_EPSILON * (magnitude + distance);
}

// A committed datatype of `width` doubles, named so that a profiling layer
// can tell what travels, and freed when it goes out of scope.
struct RowType {
  MPI_Datatype type = MPI_DATATYPE_NULL;
  ~RowType() {
    if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
  }
  bool make(std::size_t width, const char* name) {
    if (MPI_Type_contiguous(static_cast<int>(width), MPI_DOUBLE, &type) != MPI_SUCCESS) {
      return false;
    }
    MPI_Type_set_name(type, const_cast<char*>(name));
    return MPI_Type_commit(&type) == MPI_SUCCESS;
  }
};

// The answer to a query: the squared distance (+infinity for none within
// the reach), the closest point, the primitive's corners and its element's
// key (which decide exact ties), its owner rank and element, and the fields
// at the point.
std::size_t answer_width(int corners, int field_count) {
  return 4 + 3 * static_cast<std::size_t>(corners) + 3 + 2 +
         static_cast<std::size_t>(field_count);
}

// Whether the primitive of corners a and key a comes before that of b (the
// keys only decide between the same corners; null: no key, all alike).
bool precedes(const double* corners_a, const double* key_a, const double* corners_b,
              const double* key_b, std::size_t per_primitive) {
  if (corners_precede(corners_a, corners_b, per_primitive)) return true;
  if (corners_precede(corners_b, corners_a, per_primitive) || !key_a || !key_b) return false;
  return corners_precede(key_a, key_b, 3);
}

// What this rank holds of its own primitives while the others ask: the
// packed rows in group order, the groups' first rows, and the tree over
// them with what the answers need.
struct OwnPrimitives {
  PackedPrimitives rows;
  std::vector<std::size_t> group_first;  // kPrimitiveGroups + 1
  SurfacePrimitives primitives;          // rows unpacked, in the same order
  WideTree tree;
  bool tree_made = false;                // primitives and tree filled
};

// Sorts the rank's primitives along the node order of their centroids and
// cuts them into groups; summary receives each group's row.
void group_own_primitives(PackedPrimitives own, int dimension,
                          int thread_count, OwnPrimitives* out, double* summary) {
  const std::size_t count = own.count();
  const int corners = own.corners_per_primitive;
  const std::size_t width = own.width;
  std::vector<double> centroids(3 * count);
  for (std::size_t p = 0; p < count; ++p) {
    for (int d = 0; d < 3; ++d) {
      double sum = 0.0;
      for (int c = 0; c < corners; ++c) sum += own.values[p * width + 3 * c + d];
      centroids[3 * p + d] = sum / corners;
    }
  }
  const std::vector<std::uint32_t> order =
      spatial_node_order(dimension, count, centroids.data(), thread_count);
  std::vector<double>().swap(centroids);
  out->rows.corners_per_primitive = corners;
  out->rows.width = width;
  out->rows.values.resize(count * width);
  for (std::size_t k = 0; k < count; ++k) {
    std::copy_n(&own.values[order[k] * width], width, &out->rows.values[k * width]);
  }
  std::vector<double>().swap(own.values);

  out->group_first.assign(kPrimitiveGroups + 1, count);
  for (int g = 0; g <= kPrimitiveGroups; ++g) {
    out->group_first[g] = count * static_cast<std::size_t>(g) / kPrimitiveGroups;
  }
  for (int g = 0; g < kPrimitiveGroups; ++g) {
    Box box;
    for (std::size_t p = out->group_first[g]; p < out->group_first[g + 1]; ++p) {
      for (int c = 0; c < corners; ++c) box.add(&out->rows.values[p * width + 3 * c]);
    }
    double* row = summary + kSummaryWidth * g;
    std::copy_n(box.lower, 3, row);
    std::copy_n(box.upper, 3, row + 3);
    row[6] = static_cast<double>(out->group_first[g + 1] - out->group_first[g]);
    double nearest = kInfinity;
    for (std::size_t p = out->group_first[g]; p < out->group_first[g + 1]; ++p) {
      for (int c = 0; c < corners; ++c) {
        const double* x = &out->rows.values[p * width + 3 * c];
        double squared = 0.0;
        for (int d = 0; d < 3; ++d) {
          const double offset = x[d] - 0.5 * (box.lower[d] + box.upper[d]);
          squared += offset * offset;
        }
        if (squared < nearest) {
          nearest = squared;
          std::copy_n(x, 3, row + 7);
        }
      }
    }
  }
}

// The own primitives unpacked and their tree, made when first needed: for
// the bounds of an unclamped call, or for queries to answer.
void ensure_own_tree(OwnPrimitives* own, const TravelLayout& layout, int thread_count) {
  if (own->tree_made) return;
  PackedPrimitives copy = own->rows;
  own->primitives = unpack_primitives(std::move(copy), layout);
  own->primitives.corners_per_primitive = own->rows.corners_per_primitive;
  own->tree = build_wide_tree(own->primitives, thread_count);
  own->tree_made = true;
}

// An upper bound of each node's squared distance to the rank's own
// primitives, at most band_squared (+infinity beyond), on threads in runs
// of the node order. Every kSampleStride-th node of a run is measured, each
// search bounded by the one before it as the fast node loop does; the nodes
// between get the last measured distance plus their step from that node
// (the triangle inequality), which costs a fraction of the searches and
// loosens the bound by a few cells at most.
constexpr std::size_t kSampleStride = 8;

std::vector<double> own_squared_bounds(const WideTree& tree, const std::vector<std::uint32_t>& order,
                                       const double* coords, double band_squared,
                                       int thread_count, CallProgress* progress) {
  const std::size_t nodes = order.size();
  std::vector<double> squared(nodes, kInfinity);
  if (tree.leaves.empty()) return squared;
  const std::size_t runs = (nodes + kNodesPerRun - 1) / kNodesPerRun;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t begin = run * kNodesPerRun;
    const std::size_t end = std::min(nodes, begin + kNodesPerRun);
    const double* sampled = nullptr;
    double sampled_distance = kInfinity;
    std::int64_t sampled_nearest = -1;
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t i = order[k];
      const double* p = coords + 3 * i;
      const double step =
          sampled ? std::hypot(p[0] - sampled[0], p[1] - sampled[1], p[2] - sampled[2]) : 0.0;
      if (sampled && (k - begin) % kSampleStride != 0) {
        const double carried = sampled_distance + step;
        squared[i] = std::min(carried * carried, band_squared);
        if (!(carried < kInfinity)) squared[i] = kInfinity;
        continue;
      }
      double bound_squared = band_squared;
      if (sampled && sampled_distance < kInfinity) {
        const double carried = (sampled_distance + step) * (1.0 + 1e-12);
        bound_squared = std::min(bound_squared, carried * carried);
      }
      std::int64_t nearest = -1;
      double s = closest_squared_distance(tree, p, bound_squared, sampled_nearest, &nearest);
      if (s == kInfinity && bound_squared < band_squared) {
        s = closest_squared_distance(tree, p, band_squared, -1, &nearest);
      }
      squared[i] = s;
      sampled = p;
      sampled_distance = std::sqrt(s);
      sampled_nearest = nearest;
    }
    return true;
  }, progress);
  return squared;
}

// A node group's box and reach as another rank receives it, to send back
// its primitives that come within the reach of the box.
constexpr int kReachWidth = 7;

// What this rank asks of each other rank.
struct Requests {
  std::vector<std::vector<double>> reaches;  // per rank: kReachWidth per node group
  std::vector<std::vector<double>> queries;  // per rank: kQueryWidth per node
  std::vector<std::vector<std::uint32_t>> query_nodes;  // per rank: the nodes asked about
};

// About how many of the group's primitives lie within reach of the box:
// its count times the share of its box that the box grown by reach covers
// (a flat side counts whole where it lies within).
double estimated_within(const Box& nodes, double reach, const Box& group, double count) {
  double share = 1.0;
  for (int d = 0; d < 3; ++d) {
    const double low = std::max(group.lower[d], nodes.lower[d] - reach);
    const double high = std::min(group.upper[d], nodes.upper[d] + reach);
    const double extent = group.upper[d] - group.lower[d];
    if (high < low) return 0.0;
    if (extent > 0.0) share *= (high - low) / extent;
  }
  return count * share;
}

// The plan: each node's reach, the remote groups within it, and per rank
// which node groups ask for that rank's primitives within reach of their box
// and which send their nodes as queries. A primitive fetched is fetched once,
// however many node boxes reach it, while every query costs its own; so the
// node groups of farthest reach (nodes equidistant from much of another
// rank's interface) go as queries, as many as lower the estimated bytes.
Requests plan_requests(int rank, int rank_count, const std::vector<double>& summaries,
                       const std::vector<std::uint32_t>& order, const double* coords,
                       const std::vector<double>& own_squared, double band,
                       std::size_t row_bytes, std::size_t query_bytes) {
  Requests requests;
  requests.reaches.resize(static_cast<std::size_t>(rank_count));
  requests.queries.resize(static_cast<std::size_t>(rank_count));
  requests.query_nodes.resize(static_cast<std::size_t>(rank_count));
  const std::size_t nodes = order.size();
  if (nodes == 0) return requests;

  std::vector<Box> groups;        // rank_count * kPrimitiveGroups, by rank
  std::vector<double> counts;
  groups.resize(static_cast<std::size_t>(rank_count) * kPrimitiveGroups);
  counts.resize(groups.size());
  double magnitude = 0.0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const double* row = &summaries[k * kSummaryWidth];
    groups[k] = box_of_row(row);
    counts[k] = static_cast<int>(k / kPrimitiveGroups) == rank ? 0.0 : row[6];
    if (counts[k] > 0.0) {
      for (int j = 0; j < 6; ++j) magnitude = std::max(magnitude, std::fabs(row[j]));
    }
  }
  for (std::size_t i = 0; i < 3 * nodes; ++i) magnitude = std::max(magnitude, std::fabs(coords[i]));

  // What a node group wants of one rank.
  struct Want {
    Box box;
    double reach = 0.0;
    std::vector<std::uint32_t> nodes;       // those whose own reach meets a group of the rank
    std::vector<double> within;             // estimated primitives within reach, per group
  };
  std::vector<std::vector<Want>> wants(static_cast<std::size_t>(rank_count));
  // The other ranks' points on the interface, as segments of no length, in
  // a tree: the nearest one bounds a node's distance from above.
  SurfacePrimitives points;
  points.corners_per_primitive = 2;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!(counts[g] > 0.0)) continue;
    const double* point = &summaries[g * kSummaryWidth + 7];
    points.corners.insert(points.corners.end(), point, point + 3);
    points.corners.insert(points.corners.end(), point, point + 3);
  }
  const WideTree point_tree = build_wide_tree(points, 1);
  std::vector<double> reach(nodes);
  std::vector<int> last_marked(nodes, -1);
  for (std::size_t first = 0; first < nodes; first += kNodesPerGroup) {
    const std::size_t end = std::min(nodes, first + kNodesPerGroup);
    Box node_box;
    for (std::size_t k = first; k < end; ++k) node_box.add(coords + 3 * static_cast<std::size_t>(order[k]));
    double group_reach = 0.0;
    std::int64_t hint = -1;
    for (std::size_t k = first; k < end; ++k) {
      const std::size_t i = order[k];
      const double remote_squared =
          point_tree.leaves.empty()
              ? kInfinity
              : closest_squared_distance(point_tree, coords + 3 * i,
                                         std::min(own_squared[i], band * band), hint, &hint);
      const double bound = std::sqrt(std::min(own_squared[i], remote_squared));
      reach[i] = widened(std::min(bound, band), magnitude);
      group_reach = std::max(group_reach, reach[i]);
    }
    for (int q = 0; q < rank_count; ++q) {
      if (q == rank) continue;
      Want want;
      for (int b = 0; b < kPrimitiveGroups; ++b) {
        const std::size_t g = static_cast<std::size_t>(q) * kPrimitiveGroups + b;
        if (!(counts[g] > 0.0) || !(gap_squared(node_box, groups[g]) <= group_reach * group_reach)) {
          continue;
        }
        if (want.within.empty()) {
          want.box = node_box;
          want.reach = group_reach;
          want.within.assign(kPrimitiveGroups, 0.0);
        }
        want.within[b] = estimated_within(node_box, group_reach, groups[g], counts[g]);
        for (std::size_t k = first; k < end; ++k) {
          const std::size_t i = order[k];
          if (last_marked[i] == q || !(gap_squared(coords + 3 * i, groups[g]) <= reach[i] * reach[i])) {
            continue;
          }
          last_marked[i] = q;
          want.nodes.push_back(static_cast<std::uint32_t>(i));
        }
      }
      if (!want.nodes.empty()) wants[q].push_back(std::move(want));
    }
  }

  for (int q = 0; q < rank_count; ++q) {
    std::vector<Want>& list = wants[q];
    if (list.empty()) continue;
    // Farthest reach first: the first k go as queries, the rest fetch.
    std::sort(list.begin(), list.end(),
              [](const Want& a, const Want& b) { return a.reach > b.reach; });
    std::vector<double> fetched(kPrimitiveGroups, 0.0);
    for (const Want& w : list) {
      for (int b = 0; b < kPrimitiveGroups; ++b) fetched[b] += w.within[b];
    }
    const auto fetch_bytes = [&](const std::vector<double>& estimate) {
      double rows = 0.0;
      for (int b = 0; b < kPrimitiveGroups; ++b) {
        rows += std::min(estimate[b], counts[static_cast<std::size_t>(q) * kPrimitiveGroups + b]);
      }
      return rows * static_cast<double>(row_bytes);
    };
    double query_bytes_so_far = 0.0;
    double best_cost = fetch_bytes(fetched);
    std::size_t best_queries = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
      query_bytes_so_far += static_cast<double>(list[k].nodes.size()) * static_cast<double>(query_bytes);
      for (int b = 0; b < kPrimitiveGroups; ++b) fetched[b] -= list[k].within[b];
      const double cost = query_bytes_so_far + fetch_bytes(fetched);
      if (cost < best_cost) {
        best_cost = cost;
        best_queries = k + 1;
      }
    }
    // Asking costs bytes too: where the boxes to send, or the queries, would
    // weigh more than the rank's whole interface, ask for all of it.
    double total = 0.0;
    for (int b = 0; b < kPrimitiveGroups; ++b) total += counts[static_cast<std::size_t>(q) * kPrimitiveGroups + b];
    const double box_bytes =
        static_cast<double>(list.size() - best_queries) * kReachWidth * sizeof(double);
    if (best_cost + box_bytes > total * static_cast<double>(row_bytes)) {
      std::vector<double>& reaches = requests.reaches[q];
      reaches.insert(reaches.end(), {-kInfinity, -kInfinity, -kInfinity, kInfinity, kInfinity,
                                     kInfinity, kInfinity});
      continue;
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
      const Want& w = list[k];
      if (k < best_queries) {
        for (std::uint32_t i : w.nodes) {
          const double* p = coords + 3 * static_cast<std::size_t>(i);
          requests.queries[q].insert(requests.queries[q].end(),
                                     {p[0], p[1], p[2], reach[i] * reach[i]});
          requests.query_nodes[q].push_back(i);
        }
      } else {
        std::vector<double>& reaches = requests.reaches[q];
        reaches.insert(reaches.end(), w.box.lower, w.box.lower + 3);
        reaches.insert(reaches.end(), w.box.upper, w.box.upper + 3);
        reaches.push_back(w.reach);
      }
    }
  }
  return requests;
}

// The rows of the rank's own primitives that come within the reach of any
// of a requester's node boxes (kReachWidth doubles each), each row once.
void rows_within_reach(const OwnPrimitives& own, const double* reaches, std::size_t count,
                       std::vector<double>* rows) {
  const std::size_t width = own.rows.width;
  const int corners = own.rows.corners_per_primitive;
  std::vector<Box> boxes(count);
  std::vector<double> reach(count);
  for (std::size_t k = 0; k < count; ++k) {
    boxes[k] = box_of_row(reaches + k * kReachWidth);
    reach[k] = reaches[k * kReachWidth + 6];
  }
  std::vector<std::size_t> near;
  for (int g = 0; g < kPrimitiveGroups; ++g) {
    const std::size_t first = own.group_first[g], end = own.group_first[g + 1];
    if (first == end) continue;
    Box group;
    for (std::size_t p = first; p < end; ++p) {
      for (int c = 0; c < corners; ++c) group.add(&own.rows.values[p * width + 3 * c]);
    }
    // The boxes that reach the group, then each primitive against those.
    near.clear();
    for (std::size_t k = 0; k < count; ++k) {
      if (gap_squared(group, boxes[k]) <= reach[k] * reach[k]) near.push_back(k);
    }
    if (near.empty()) continue;
    for (std::size_t p = first; p < end; ++p) {
      const double* row = &own.rows.values[p * width];
      Box box;
      for (int c = 0; c < corners; ++c) box.add(row + 3 * c);
      for (std::size_t k : near) {
        if (gap_squared(box, boxes[k]) <= reach[k] * reach[k]) {
          rows->insert(rows->end(), row, row + width);
          break;
        }
      }
    }
  }
}

// The answers this rank gives to the queries it received, kQueryWidth per
// query in, answer_width per answer out.
std::vector<double> answer_queries(const OwnPrimitives& own, int rank, const TravelLayout& layout,
                                   const std::vector<double>& queries, int thread_count) {
  const int corners = own.rows.corners_per_primitive;
  const std::size_t width = answer_width(corners, layout.field_count);
  const std::size_t count = queries.size() / kQueryWidth;
  std::vector<double> answers(count * width, 0.0);
  const std::size_t fields = static_cast<std::size_t>(layout.field_count);
  const std::size_t per_primitive = 3 * static_cast<std::size_t>(corners);
  constexpr std::size_t kQueriesPerRun = 256;
  const std::size_t runs = (count + kQueriesPerRun - 1) / kQueriesPerRun;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kQueriesPerRun);
    for (std::size_t a = run * kQueriesPerRun; a < end; ++a) {
      const double* query = &queries[a * kQueryWidth];
      double* answer = &answers[a * width];
      std::int64_t nearest = -1;
      const double squared = own.tree.leaves.empty()
                                 ? kInfinity
                                 : closest_squared_distance(own.tree, query, query[3], -1, &nearest);
      answer[0] = squared;
      if (nearest < 0) {
        answer[0] = kInfinity;
        continue;
      }
      const std::size_t j = static_cast<std::size_t>(nearest);
      const PrimitivePoint at = closest_point_on_primitive(own.tree, j, query);
      std::copy_n(at.point, 3, answer + 1);
      std::copy_n(&own.tree.corners[j * per_primitive], per_primitive, answer + 4);
      if (!own.tree.element_keys.empty()) {
        std::copy_n(&own.tree.element_keys[3 * j], 3, answer + 4 + per_primitive);
      }
      const std::size_t source = own.tree.source[j];
      double* rest = answer + 4 + per_primitive + 3;
      rest[0] = rank;
      rest[1] = own.primitives.elements.empty() ? -1.0 : own.primitives.elements[source];
      for (std::size_t f = 0; f < fields; ++f) {
        rest[2 + f] = interpolated_value(
            at, &own.primitives.corner_values[source * static_cast<std::size_t>(corners) * fields + f],
            fields, corners);
      }
    }
    return true;
  });
  return answers;
}

// The best answer each node received, or null.
std::vector<const double*> best_answers(std::size_t nodes, const Requests& requests,
                                        const std::vector<double>& answers,
                                        const std::vector<int>& answer_offsets, std::size_t width,
                                        int corners) {
  std::vector<const double*> best(nodes, nullptr);
  const std::size_t per_primitive = 3 * static_cast<std::size_t>(corners);
  for (std::size_t q = 0; q < requests.query_nodes.size(); ++q) {
    const std::vector<std::uint32_t>& asked = requests.query_nodes[q];
    for (std::size_t k = 0; k < asked.size(); ++k) {
      const double* answer =
          &answers[(static_cast<std::size_t>(answer_offsets[q]) + k) * width];
      if (!(answer[0] < kInfinity)) continue;
      const double*& current = best[asked[k]];
      if (!current || answer[0] < current[0] ||
          (answer[0] == current[0] &&
           precedes(answer + 4, answer + 4 + per_primitive, current + 4,
                   current + 4 + per_primitive, per_primitive))) {
        current = answer;
      }
    }
  }
  return best;
}

// Node i's results from an answer of another rank, by the rule the node loop
// writes its own with.
void write_answer(const ReinitCall& part, const DistanceTask& task, const ResultRule& rule,
                  std::size_t i, const double* answer, int corners) {
  part.out_distance[i] = rule.result(answer[0], part.node_phi[i]);
  const InterfaceOutputs& out = part.outputs;
  if (!out.any()) return;
  const double distance = std::sqrt(answer[0]);
  const bool within = rule.search_bound > 0.0 ? distance < rule.search_bound : true;
  const std::size_t nodes = task.node_count;
  const double* rest = answer + 4 + 3 * static_cast<std::size_t>(corners) + 3;
  if (out.closest_points) {
    for (int d = 0; d < 3; ++d) {
      out.closest_points[3 * i + d] = within ? task.length_unit.to_caller(answer[1 + d], 0.0)
                                             : std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (out.nearest_elements) out.nearest_elements[i] = within ? static_cast<int>(rest[1]) : -1;
  if (out.nearest_ranks) out.nearest_ranks[i] = within ? static_cast<int>(rest[0]) : -1;
  for (int f = 0; f < out.field_count; ++f) {
    const std::size_t at = static_cast<std::size_t>(f) * nodes + i;
    out.extended_fields[at] = within ? rest[2 + f] : out.fields[at];
  }
}

// The rank's distances: its tree of its own and the fetched primitives
// searched for every node, then each answer from another rank that is
// nearer (or as near with corners that come first) taken instead.
int final_distances(const ReinitCall& part, const UnitSizedMesh& unit, SurfacePrimitives all,
                    const std::vector<const double*>& best, int corners) {
  const DistanceTask task = distance_task(part, unit);
  const ResultRule rule(task);
  const std::size_t nodes = task.node_count;
  WideTree tree = build_wide_tree(all, part.thread_count);
  std::vector<double>().swap(all.corners);
  if (tree.leaves.empty() && !(rule.search_bound > 0.0)) {
    // Every primitive is another rank's: the answers are the results.
    for (std::size_t i = 0; i < nodes; ++i) {
      if (!best[i]) {
        write_message(task.message,
                      "node %lld: no point of the iso-surface lies at a finite squared distance",
                      static_cast<long long>(i));
        return THARNWICK_GEOMETRY_FAILURE;
      }
      write_answer(part, task, rule, i, best[i], corners);
    }
    return THARNWICK_SUCCESS;
  }
  InterfaceExtension extension;
  if (part.outputs.any()) {
    extension = interface_extension(tree, part.outputs, nodes, all);
  }
  enter_progress_span(part.progress, kDistributedProgress.exchanged, 1.0);
  const int code = distances_and_interface_points(
      tree, task, extension.wanted() ? &extension : nullptr, part.dimension, part.thread_count);
  if (code != THARNWICK_SUCCESS) return code;
  const std::size_t per_primitive = 3 * static_cast<std::size_t>(corners);
  for (std::size_t i = 0; i < nodes; ++i) {
    const double* answer = best[i];
    if (!answer) continue;
    std::int64_t nearest = -1;
    const double own = closest_squared_distance(tree, task.node_coords + 3 * i, answer[0], -1,
                                                &nearest);
    const std::size_t j = static_cast<std::size_t>(std::max<std::int64_t>(nearest, 0));
    const bool answer_wins =
        nearest < 0 || answer[0] < own ||
        (answer[0] == own &&
         precedes(answer + 4, answer + 4 + per_primitive, &tree.corners[j * per_primitive],
                  tree.element_keys.empty() ? nullptr : &tree.element_keys[3 * j], per_primitive));
    if (answer_wins) write_answer(part, task, rule, i, answer, corners);
  }
  return THARNWICK_SUCCESS;
}

}  // namespace

int search_distributed(MPI_Comm comm, int rank, const ReinitCall& part, const UnitSizedMesh& unit,
                       const TravelLayout& layout, PackedPrimitives own, int* own_code) {
  *own_code = THARNWICK_SUCCESS;
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return kMpiOperationFailed;
  const std::size_t ranks = static_cast<std::size_t>(rank_count);
  const int corners = own.corners_per_primitive;
  const std::size_t row_width = own.width;
  const std::size_t nodes = part.node_count > 0 ? static_cast<std::size_t>(part.node_count) : 0;
  const double* coords = nodes > 0 ? unit.node_coords : nullptr;
  const double band = part.max_distance > 0.0 ? unit.length_unit.search_bound(part.max_distance)
                                              : kInfinity;

  // The own primitives grouped, the summaries of every rank, the own
  // distances; the ranks agree on the code before the summaries travel.
  int code = THARNWICK_SUCCESS;
  OwnPrimitives mine;
  std::vector<double> summary, gathered;
  std::vector<std::uint32_t> order;
  std::vector<double> own_squared;
  try {
    summary.assign(kPrimitiveGroups * kSummaryWidth, 0.0);
    group_own_primitives(std::move(own), part.dimension, part.thread_count, &mine,
                         summary.data());
    gathered.resize(ranks * summary.size());
    order = spatial_node_order(part.dimension, nodes, coords, part.thread_count);
    const double band_squared = band < kInfinity ? band * band * (1.0 + 1e-9) : kInfinity;
    // With a clamp the clamp bounds every node already, and the own
    // distances would seldom be tighter: they are measured unclamped only.
    if (band < kInfinity) {
      own_squared.assign(nodes, kInfinity);
    } else {
      ensure_own_tree(&mine, layout, part.thread_count);
      enter_progress_span(part.progress, kDistributedProgress.contoured,
                          kDistributedProgress.bounded);
      own_squared = own_squared_bounds(mine.tree, order, coords, band_squared, part.thread_count,
                                       part.progress);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  if (code == THARNWICK_SUCCESS) {
    code = progress_after(part.progress, part.message, kDistributedProgress.bounded,
                          "while bounding the distances by the rank's own interface");
  }
  *own_code = code;
  {
    int agreed = THARNWICK_SUCCESS;
    if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
    if (agreed != THARNWICK_SUCCESS) return agreed;
  }
  if (MPI_Allgather(summary.data(), kPrimitiveGroups * kSummaryWidth, MPI_DOUBLE,
                    gathered.data(), kPrimitiveGroups * kSummaryWidth, MPI_DOUBLE, comm) !=
      MPI_SUCCESS) {
    return kMpiOperationFailed;
  }

  const std::size_t answer_doubles = answer_width(corners, layout.field_count);
  // Every allocation is made within a try, so that a rank that runs out of
  // memory still takes part in every collective operation the others make.
  Requests requests;
  std::vector<std::int64_t> outgoing_counts, incoming_counts, rows_sent, rows_received;
  try {
    outgoing_counts.assign(3 * ranks, 0);
    incoming_counts.assign(3 * ranks, 0);
    rows_sent.assign(2 * ranks, 0);
    rows_received.assign(2 * ranks, 0);
    requests = plan_requests(rank, rank_count, gathered, order, coords, own_squared, band,
                             row_width * sizeof(double),
                             (kQueryWidth + answer_doubles) * sizeof(double));
    std::vector<double>().swap(own_squared);
    for (std::size_t q = 0; q < ranks; ++q) {
      outgoing_counts[3 * q + 1] = static_cast<std::int64_t>(requests.reaches[q].size() / kReachWidth);
      outgoing_counts[3 * q + 2] = static_cast<std::int64_t>(requests.queries[q].size() / kQueryWidth);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  // Without its count tables a rank can only tell the others its failure.
  int agreed = THARNWICK_SUCCESS;
  if (!agree_on_code(comm, outgoing_counts.size() == 3 * ranks && rows_received.size() == 2 * ranks
                               ? THARNWICK_SUCCESS
                               : THARNWICK_STAGE_FAILURE,
                     &agreed)) {
    return kMpiOperationFailed;
  }
  if (agreed != THARNWICK_SUCCESS) return agreed;
  // The counts travel with the sender's code.
  for (std::size_t q = 0; q < ranks; ++q) outgoing_counts[3 * q] = code;
  if (MPI_Alltoall(outgoing_counts.data(), 3, MPI_INT64_T, incoming_counts.data(), 3,
                   MPI_INT64_T, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  for (std::size_t q = 0; q < ranks; ++q) {
    agreed = smallest_failure(agreed, static_cast<int>(incoming_counts[3 * q]));
  }
  if (agreed != THARNWICK_SUCCESS) return agreed;

  // The requests themselves: node boxes with their reach, and queries.
  std::vector<double> reach_list, asked_reaches;
  std::vector<double> query_list, asked_queries;
  std::vector<int> send_counts, send_offsets, receive_counts, receive_offsets;
  std::vector<int> query_send_counts, query_send_offsets, query_receive_counts, query_receive_offsets;
  try {
    std::vector<std::int64_t> sent(ranks), received(ranks), sent_queries(ranks), received_queries(ranks);
    for (std::size_t q = 0; q < ranks; ++q) {
      sent[q] = outgoing_counts[3 * q + 1];
      received[q] = incoming_counts[3 * q + 1];
      sent_queries[q] = outgoing_counts[3 * q + 2];
      received_queries[q] = incoming_counts[3 * q + 2];
      reach_list.insert(reach_list.end(), requests.reaches[q].begin(), requests.reaches[q].end());
      std::vector<double>().swap(requests.reaches[q]);
      query_list.insert(query_list.end(), requests.queries[q].begin(), requests.queries[q].end());
      std::vector<double>().swap(requests.queries[q]);
    }
    code = smallest_failure(set_counts(sent, send_counts, send_offsets),
                            set_counts(received, receive_counts, receive_offsets));
    code = smallest_failure(code, set_counts(sent_queries, query_send_counts, query_send_offsets));
    code = smallest_failure(code,
                            set_counts(received_queries, query_receive_counts, query_receive_offsets));
    if (code == THARNWICK_SUCCESS) {
      asked_reaches.resize(
          static_cast<std::size_t>(receive_offsets.back() + receive_counts.back()) * kReachWidth);
      asked_queries.resize(
          static_cast<std::size_t>(query_receive_offsets.back() + query_receive_counts.back()) *
          kQueryWidth);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  RowType reach_type, query_type;
  if (!reach_type.make(kReachWidth, "tharnwick reach") ||
      !query_type.make(kQueryWidth, "tharnwick query")) {
    return kMpiOperationFailed;
  }
  if (MPI_Alltoallv(reach_list.data(), send_counts.data(), send_offsets.data(), reach_type.type,
                    asked_reaches.data(), receive_counts.data(), receive_offsets.data(),
                    reach_type.type, comm) != MPI_SUCCESS ||
      MPI_Alltoallv(query_list.data(), query_send_counts.data(), query_send_offsets.data(),
                    query_type.type, asked_queries.data(), query_receive_counts.data(),
                    query_receive_offsets.data(), query_type.type, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  std::vector<double>().swap(reach_list);
  std::vector<double>().swap(query_list);

  // Served: the rows within reach of each requester's node boxes, and the
  // answers; the row counts go first, with the sender's code.
  std::vector<double> rows_out, rows_in, answers_out, answers_in;
  std::vector<int> row_send_counts, row_send_offsets, row_receive_counts, row_receive_offsets;
  code = THARNWICK_SUCCESS;
  try {
    for (std::size_t q = 0; q < ranks; ++q) {
      const std::size_t before = rows_out.size();
      rows_within_reach(mine, asked_reaches.data() + static_cast<std::size_t>(receive_offsets[q]) * kReachWidth,
                        static_cast<std::size_t>(receive_counts[q]), &rows_out);
      rows_sent[2 * q + 1] = static_cast<std::int64_t>((rows_out.size() - before) / row_width);
    }
    std::vector<double>().swap(asked_reaches);
    if (!asked_queries.empty()) ensure_own_tree(&mine, layout, part.thread_count);
    answers_out = answer_queries(mine, rank, layout, asked_queries, part.thread_count);
    std::vector<double>().swap(asked_queries);
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  for (std::size_t q = 0; q < ranks; ++q) rows_sent[2 * q] = code;
  if (MPI_Alltoall(rows_sent.data(), 2, MPI_INT64_T, rows_received.data(), 2, MPI_INT64_T,
                   comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  for (std::size_t q = 0; q < ranks; ++q) {
    agreed = smallest_failure(agreed, static_cast<int>(rows_received[2 * q]));
  }
  if (agreed != THARNWICK_SUCCESS) return agreed;
  try {
    std::vector<std::int64_t> row_sent(ranks), row_received(ranks);
    for (std::size_t q = 0; q < ranks; ++q) {
      row_sent[q] = rows_sent[2 * q + 1];
      row_received[q] = rows_received[2 * q + 1];
    }
    code = smallest_failure(set_counts(row_sent, row_send_counts, row_send_offsets),
                            set_counts(row_received, row_receive_counts, row_receive_offsets));
    if (code == THARNWICK_SUCCESS) {
      rows_in.resize(static_cast<std::size_t>(row_receive_offsets.back() + row_receive_counts.back()) *
                     row_width);
      answers_in.resize(
          static_cast<std::size_t>(query_send_offsets.back() + query_send_counts.back()) *
          answer_doubles);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  RowType row_type, answer_type;
  if (!row_type.make(row_width, "tharnwick primitive") ||
      !answer_type.make(answer_doubles, "tharnwick answer")) {
    return kMpiOperationFailed;
  }
  if (MPI_Alltoallv(rows_out.data(), row_send_counts.data(), row_send_offsets.data(),
                    row_type.type, rows_in.data(), row_receive_counts.data(),
                    row_receive_offsets.data(), row_type.type, comm) != MPI_SUCCESS ||
      MPI_Alltoallv(answers_out.data(), query_receive_counts.data(), query_receive_offsets.data(),
                    answer_type.type, answers_in.data(), query_send_counts.data(),
                    query_send_offsets.data(), answer_type.type, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  std::vector<double>().swap(rows_out);
  std::vector<double>().swap(answers_out);

  // The rank's own and fetched primitives in one tree, the answers weighed
  // against it.
  try {
    code = progress_after(part.progress, part.message, kDistributedProgress.exchanged,
                          "after the exchange");
    if (code == THARNWICK_SUCCESS && nodes > 0) {
      mine.rows.values.insert(mine.rows.values.end(), rows_in.begin(), rows_in.end());
      std::vector<double>().swap(rows_in);
      SurfacePrimitives all = unpack_primitives(std::move(mine.rows), layout);
      all.corners_per_primitive = corners;
      mine.tree = WideTree();
      const std::vector<const double*> best =
          best_answers(nodes, requests, answers_in, query_send_offsets, answer_doubles, corners);
      code = final_distances(part, unit, std::move(all), best, corners);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
    write_message(part.message, "out of memory while computing distances");
  }
  // 1 before the agreement, so that a cancel there is every rank's.
  if (code == THARNWICK_SUCCESS) {
    code = progress_after(part.progress, part.message, 1.0, "after computing every distance");
  }
  *own_code = code;
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  return agreed;
}

}  // namespace tharnwick
