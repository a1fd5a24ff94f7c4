// The distributed search (distributed_search.h).
#include "distributed_search.h"

#include "reinit/band_nodes.h"
#include "reinit/distance_evaluation.h"
#include "reinit/interface_extension.h"
#include "reinit/node_order.h"
#include "reinit/parallel_runs.h"
#include "reinit/pipeline.h"
#include "reinit/plan_pipeline.h"
#include "reinit/primitive_distance.h"
#include "reinit/surface_sign.h"
#include "reinit/wide_tree.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A summary row: lower x y z, upper x y z, primitive count, a corner of a
// primitive of the group (the one nearest the box's middle): a point on the
// interface, which bounds the distance of every node from above; and a slab
// that holds the group's corners, a unit normal and the least and largest
// offset along it. The box of a patch that lies across the axes is far
// thicker than the patch, the slab about as thin as the patch is curved: at
// 16 ranks (blocks, 10^6-node sphere) the box alone let a node near the
// boundary between two ranks' patches reach several groups of the other's.
constexpr int kPlateWidth = 15;  // three axes, then low and high along each
constexpr int kSummaryPoint = 7;
constexpr int kSummaryPlate = 10;
constexpr int kSummaryWidth = kSummaryPlate + kPlateWidth;
// With a clamp every reach is at most the clamp, about a cell or a few:
// the boxes are tight enough at that scale, and the oriented boxes would
// double what the summaries weigh (16 ranks, blocks, 10^6-node sphere:
// 0.20 MB of 0.66 received at most, against 0.09 of 0.59), so a clamped call
// leaves them out.
int summary_width(bool clamped) { return clamped ? kSummaryPlate : kSummaryWidth; }

// The summaries travel in single precision (a third of what a rank received
// at most, at 16 ranks, in double), every number rounded the way that keeps
// it a bound: the box and the oriented box's offsets outward, the count
// exactly (below 2^24), the axes as they were taken (write_group_plate), and
// the point to nearest, which leaves it within summary_point_rounding of the
// interface, magnitude the largest coordinate magnitude.
double summary_point_rounding(double magnitude) {
  return std::sqrt(3.0) * (FLT_EPSILON * magnitude + FLT_MIN);
}

float float_toward(double v, bool up) {
  float f = static_cast<float>(v);
  if (up ? static_cast<double>(f) < v : static_cast<double>(f) > v) {
    f = std::nextafter(f, up ? std::numeric_limits<float>::infinity()
                             : -std::numeric_limits<float>::infinity());
  }
  return f;
}

void round_summary_row(const double* row, int width, float* out) {
  for (int j = 0; j < width; ++j) {
    const bool lower_bound = j < 3 || (j >= kSummaryPlate + 9 && (j - kSummaryPlate - 9) % 2 == 0);
    const bool upper_bound = (j >= 3 && j < 6) || (j >= kSummaryPlate + 9 && (j - kSummaryPlate - 9) % 2 == 1);
    out[j] = lower_bound ? float_toward(row[j], false)
             : upper_bound ? float_toward(row[j], true)
                           : static_cast<float>(row[j]);
  }
}

// Nodes are bounded by groups of about this many (NodeGroups), so that a
// group's box is compact whatever the rank's part looks like. Each
// group that fetches sends its box: with 32 the boxes weighed as much as a
// third of what a rank received (16 ranks, blocks, 10^6-node sphere: 0.63 of
// 3.2 MB at most), with 64 half that, for a few more primitives fetched.
constexpr std::size_t kNodesPerGroup = 64;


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

// The node groups: the nodes by cubes of a grid over their bounding box,
// each cube about kNodesPerGroup nodes, the cubes in lexicographic order
// (neighbours along x next to each other). Runs of the node order would be
// shorter to make, but a run that crosses a jump of its Morton curve has a
// box far larger than its nodes need (at 16 ranks, blocks, 10^6-node
// sphere: boxes 0.24 wide where the nodes lie 0.02 apart).
struct NodeGroups {
  std::vector<std::uint32_t> nodes;  // group after group
  std::vector<std::size_t> first;    // per group, and one past the last
  std::size_t count() const { return first.empty() ? 0 : first.size() - 1; }
};

NodeGroups group_nodes(int dimension, std::size_t node_count, const double* coords) {
  NodeGroups groups;
  groups.first.push_back(0);
  if (node_count == 0) return groups;
  Box box;
  for (std::size_t i = 0; i < node_count; ++i) box.add(coords + 3 * i);
  const int axes = dimension == 2 ? 2 : 3;
  double volume = 1.0;
  int spread = 0;
  for (int d = 0; d < axes; ++d) {
    const double extent = box.upper[d] - box.lower[d];
    if (extent > 0.0) {
      volume *= extent;
      ++spread;
    }
  }
  double cells[3] = {1.0, 1.0, 1.0};
  if (spread > 0 && std::isfinite(volume)) {
    const double side = std::pow(volume * static_cast<double>(kNodesPerGroup) /
                                     static_cast<double>(node_count),
                                 1.0 / spread);
    for (int d = 0; d < axes; ++d) {
      const double extent = box.upper[d] - box.lower[d];
      if (extent > 0.0 && side > 0.0) cells[d] = std::min(1024.0, std::max(1.0, std::ceil(extent / side)));
    }
  }
  // A box much thinner along one axis than the cubes (nodes on a plane of a
  // 3-D mesh) would make far more cubes than nodes: at most 8 a group's
  // worth of nodes, the most numerous side halved until then.
  const double most_cubes = 8.0 * static_cast<double>(node_count) + 64.0;
  while (cells[0] * cells[1] * cells[2] > most_cubes) {
    const int widest = cells[0] >= cells[1] ? (cells[0] >= cells[2] ? 0 : 2) : (cells[1] >= cells[2] ? 1 : 2);
    cells[widest] = std::max(1.0, std::ceil(cells[widest] / 2.0));
  }
  // A counting sort by cube, each cube's nodes in index order.
  const std::size_t cubes = static_cast<std::size_t>(cells[0]) * static_cast<std::size_t>(cells[1]) *
                            static_cast<std::size_t>(cells[2]);
  std::vector<std::uint32_t> cube_of(node_count);
  std::vector<std::size_t> starts(cubes + 1, 0);
  for (std::size_t i = 0; i < node_count; ++i) {
    std::size_t key = 0;
    for (int d = 2; d >= 0; --d) {
      const double extent = box.upper[d] - box.lower[d];
      double cell = extent > 0.0 ? std::floor((coords[3 * i + d] - box.lower[d]) / extent * cells[d]) : 0.0;
      cell = std::min(cells[d] - 1.0, std::max(0.0, cell));
      key = key * static_cast<std::size_t>(cells[d]) + static_cast<std::size_t>(cell);
    }
    cube_of[i] = static_cast<std::uint32_t>(key);
    ++starts[key + 1];
  }
  for (std::size_t c = 0; c < cubes; ++c) starts[c + 1] += starts[c];
  groups.nodes.resize(node_count);
  {
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < node_count; ++i) {
      groups.nodes[next[cube_of[i]]++] = static_cast<std::uint32_t>(i);
    }
  }
  // A group for each cube with nodes, cut every 2 * kNodesPerGroup nodes.
  for (std::size_t c = 0; c < cubes; ++c) {
    for (std::size_t k = starts[c]; k < starts[c + 1]; k += 2 * kNodesPerGroup) {
      if (k > 0) groups.first.push_back(k);
    }
  }
  groups.first.push_back(node_count);
  return groups;
}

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

// A committed datatype of `width` doubles (or floats), named so that a
// profiling layer can tell what travels, and freed when it goes out of
// scope.
struct RowType {
  MPI_Datatype type = MPI_DATATYPE_NULL;
  ~RowType() {
    if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
  }
  bool make(std::size_t width, const char* name, MPI_Datatype element = MPI_DOUBLE) {
    if (MPI_Type_contiguous(static_cast<int>(width), element, &type) != MPI_SUCCESS) {
      return false;
    }
    MPI_Type_set_name(type, const_cast<char*>(name));
    return MPI_Type_commit(&type) == MPI_SUCCESS;
  }
};

// The answer to a query (distributed_search.h, AnswerLayout). Which
// primitive it was stays with the answering rank: its corners and key,
// which decide exact ties, travel only when a tie asks.

// What decides an exact tie between two primitives: the corners, then the
// element's key (zeros where the primitives carry none).
std::size_t tie_width(int corners) { return 3 * static_cast<std::size_t>(corners) + 3; }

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
  std::vector<std::size_t> group_first;  // one per group, and one past the last
  SurfacePrimitives primitives;          // rows unpacked, in the same order
  WideTree tree;
  bool tree_made = false;                // primitives and tree filled
};

// The oriented box of primitives first to end of rows (kSummaryWidth's):
// its axes the normal their normals sum to (each turned to agree with the
// first; a segment's normal is its direction's perpendicular in the x-y
// plane) and two perpendiculars of it, then the least and largest offset of
// their corners along each axis, widened by their rounding. No normal (a sum
// of zero): the box holds everything.
void write_group_plate(const PackedPrimitives& rows, std::size_t first, std::size_t end,
                       double* plate) {
  const int corners = rows.corners_per_primitive;
  const std::size_t width = rows.width;
  double sum[3] = {0.0, 0.0, 0.0};
  double first_normal[3] = {0.0, 0.0, 0.0};
  bool have_first = false;
  for (std::size_t p = first; p < end; ++p) {
    const double* c = &rows.values[p * width];
    double n[3];
    if (corners == 2) {
      n[0] = -(c[4] - c[1]);
      n[1] = c[3] - c[0];
      n[2] = 0.0;
    } else {
      const double u[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
      const double v[3] = {c[6] - c[0], c[7] - c[1], c[8] - c[2]};
      n[0] = u[1] * v[2] - u[2] * v[1];
      n[1] = u[2] * v[0] - u[0] * v[2];
      n[2] = u[0] * v[1] - u[1] * v[0];
    }
    if (!have_first && (n[0] != 0.0 || n[1] != 0.0 || n[2] != 0.0)) {
      std::copy_n(n, 3, first_normal);
      have_first = true;
    }
    const double agree = n[0] * first_normal[0] + n[1] * first_normal[1] + n[2] * first_normal[2];
    for (int d = 0; d < 3; ++d) sum[d] += agree < 0.0 ? -n[d] : n[d];
  }
  std::fill_n(plate, kPlateWidth, 0.0);
  plate[9] = -kInfinity;  // holds everything
  const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  if (!(length > 0.0) || !std::isfinite(length)) return;
  double* axes = plate;
  for (int d = 0; d < 3; ++d) axes[d] = static_cast<float>(sum[d] / length);
  // The first perpendicular: the normal crossed with the axis it leans on
  // least, the second: the normal crossed with the first.
  int least = 0;
  for (int d = 1; d < 3; ++d) {
    if (std::fabs(axes[d]) < std::fabs(axes[least])) least = d;
  }
  double e[3] = {0.0, 0.0, 0.0};
  e[least] = 1.0;
  double t[3] = {axes[1] * e[2] - axes[2] * e[1], axes[2] * e[0] - axes[0] * e[2],
                 axes[0] * e[1] - axes[1] * e[0]};
  const double t_length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  for (int d = 0; d < 3; ++d) axes[3 + d] = static_cast<float>(t[d] / t_length);
  // The axes travel in single precision: the offsets are taken along them
  // as rounded, so that they hold for the axes as received.
  axes[6] = static_cast<float>(axes[1] * axes[5] - axes[2] * axes[4]);
  axes[7] = static_cast<float>(axes[2] * axes[3] - axes[0] * axes[5]);
  axes[8] = static_cast<float>(axes[0] * axes[4] - axes[1] * axes[3]);
  double low[3] = {kInfinity, kInfinity, kInfinity}, high[3] = {-kInfinity, -kInfinity, -kInfinity};
  double magnitude = 0.0;
  for (std::size_t p = first; p < end; ++p) {
    for (int c = 0; c < corners; ++c) {
      const double* x = &rows.values[p * width + 3 * c];
      for (int k = 0; k < 3; ++k) {
        const double offset = axes[3 * k] * x[0] + axes[3 * k + 1] * x[1] + axes[3 * k + 2] * x[2];
        low[k] = std::min(low[k], offset);
        high[k] = std::max(high[k], offset);
      }
      for (int d = 0; d < 3; ++d) magnitude = std::max(magnitude, std::fabs(x[d]));
    }
  }
  // Each offset, and a node's later, is within 4 units in the last place of
  // the largest coordinate times the axis's 1-norm (at most sqrt 3).
  const double rounding = 16.0 * DBL_EPSILON * magnitude;
  for (int k = 0; k < 3; ++k) {
    plate[9 + 2 * k] = low[k] - rounding;
    plate[10 + 2 * k] = high[k] + rounding;
  }
}

// A lower bound of the squared distance from any point of the box (lower,
// upper; a point when they are the same) to any point of the oriented box,
// magnitude the largest coordinate magnitude of the box: along each axis the
// gap between the two projections, less its rounding; the axes are unit and
// perpendicular to within their rounding to single precision, which the
// last factor covers (the sum of the squared projections of a vector on
// them is within 1e-6 of its squared length).
double plate_gap_squared(const double lower[3], const double upper[3], const double* plate,
                         double magnitude) {
  if (!plate || !(plate[9] > -kInfinity)) return 0.0;
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double* a = plate + 3 * k;
    double least = 0.0, largest = 0.0;
    for (int d = 0; d < 3; ++d) {
      least += a[d] * (a[d] > 0.0 ? lower[d] : upper[d]);
      largest += a[d] * (a[d] > 0.0 ? upper[d] : lower[d]);
    }
    const double gap = std::max({plate[9 + 2 * k] - largest, least - plate[10 + 2 * k], 0.0});
    const double safe = std::max(0.0, gap - 16.0 * DBL_EPSILON * magnitude);
    sum += safe * safe;
  }
  return sum * (1.0 - 1e-5);
}

double plate_gap_squared(const double p[3], const double* plate, double magnitude) {
  return plate_gap_squared(p, p, plate, magnitude);
}

double plate_gap_squared(const Box& box, const double* plate, double magnitude) {
  return plate_gap_squared(box.lower, box.upper, plate, magnitude);
}

// Sorts the rank's primitives along the node order of their centroids and
// cuts them into groups; summary receives each group's row.
void group_own_primitives(PackedPrimitives own, int dimension, int thread_count, int groups,
                          int width_of_summary, OwnPrimitives* out, double* summary) {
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

  out->group_first.assign(static_cast<std::size_t>(groups) + 1, count);
  for (int g = 0; g <= groups; ++g) {
    out->group_first[g] = count * static_cast<std::size_t>(g) / static_cast<std::size_t>(groups);
  }
  for (int g = 0; g < groups; ++g) {
    Box box;
    for (std::size_t p = out->group_first[g]; p < out->group_first[g + 1]; ++p) {
      for (int c = 0; c < corners; ++c) box.add(&out->rows.values[p * width + 3 * c]);
    }
    double* row = summary + static_cast<std::size_t>(width_of_summary) * g;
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
          std::copy_n(x, 3, row + kSummaryPoint);
        }
      }
    }
    if (width_of_summary == kSummaryWidth) {
      write_group_plate(out->rows, out->group_first[g], out->group_first[g + 1], row + kSummaryPlate);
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


// A node group as another rank receives it, to send back its primitives
// that come within reach of one of its nodes: the box of the nodes, their
// largest reach, and a plane over them that bounds every node's reach from
// above, reach(x) <= offset + slope . x. The plane follows the distance,
// which grows across a group by up to the group's width: a primitive that
// no node can reach under it, though within the largest reach of the box,
// is left out. The row travels in single precision, every number rounded
// the way that keeps it a bound (the box outward, the reach and the plane's
// offset up, the offset taken for the slope as rounded): 44 bytes instead of
// 88, for bounds looser by 6e-8 of the mesh's size.
constexpr int kReachWidth = 11;

float float_below(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

float float_above(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

struct NodeReach {
  Box box;
  double reach = kInfinity;
  double offset = kInfinity;
  double slope[3] = {0.0, 0.0, 0.0};
};

NodeReach reach_of_row(const float* row) {
  NodeReach r;
  for (int d = 0; d < 3; ++d) {
    r.box.lower[d] = row[d];
    r.box.upper[d] = row[3 + d];
    r.slope[d] = row[8 + d];
  }
  r.reach = row[6];
  r.offset = row[7];
  return r;
}

// The slope is rounded already (fit_reach_plane): it travels exactly.
void append_reach_row(const NodeReach& r, std::vector<float>* rows) {
  for (int d = 0; d < 3; ++d) rows->push_back(float_below(r.box.lower[d]));
  for (int d = 0; d < 3; ++d) rows->push_back(float_above(r.box.upper[d]));
  rows->insert(rows->end(), {float_above(r.reach), float_above(r.offset),
                             static_cast<float>(r.slope[0]), static_cast<float>(r.slope[1]),
                             static_cast<float>(r.slope[2])});
}

// The plane over a group's reaches: the least-squares slope of reach over
// the node coordinates, at most 1 long (the distance changes no faster),
// lifted so that it lies on or above every node's reach. Any slope gives a
// valid bound; the fit only makes it tight.
void fit_reach_plane(const double* coords, const std::uint32_t* nodes, std::size_t count,
                     const double* reach, NodeReach* out) {
  double mean[3] = {0.0, 0.0, 0.0}, mean_reach = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    for (int d = 0; d < 3; ++d) mean[d] += coords[3 * static_cast<std::size_t>(nodes[k]) + d];
    mean_reach += reach[nodes[k]];
  }
  for (double& m : mean) m /= static_cast<double>(count);
  mean_reach /= static_cast<double>(count);
  double c[3][3] = {}, b[3] = {};
  for (std::size_t k = 0; k < count; ++k) {
    const double* x = coords + 3 * static_cast<std::size_t>(nodes[k]);
    const double dr = reach[nodes[k]] - mean_reach;
    for (int i = 0; i < 3; ++i) {
      b[i] += (x[i] - mean[i]) * dr;
      for (int j = 0; j < 3; ++j) c[i][j] += (x[i] - mean[i]) * (x[j] - mean[j]);
    }
  }
  // A flat or straight group (2-D meshes, a line of nodes) has a singular
  // matrix: a small ridge keeps the solve defined.
  const double ridge = 1e-9 * (c[0][0] + c[1][1] + c[2][2]) + DBL_MIN;
  for (int i = 0; i < 3; ++i) c[i][i] += ridge;
  const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                     c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                     c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
  double g[3] = {0.0, 0.0, 0.0};
  if (std::isfinite(det) && det > 0.0) {
    for (int col = 0; col < 3; ++col) {
      double m[3][3];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = j == col ? b[i] : c[i][j];
      }
      g[col] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
               det;
    }
  }
  const double length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  if (!(length <= 1.0)) {
    for (double& v : g) v = length > 0.0 && std::isfinite(length) ? v / length : 0.0;
  }
  // The slope as it travels, so that the offset below holds for it.
  for (double& v : g) v = static_cast<float>(v);
  double offset = -kInfinity;
  for (std::size_t k = 0; k < count; ++k) {
    const double* x = coords + 3 * static_cast<std::size_t>(nodes[k]);
    offset = std::max(offset, reach[nodes[k]] - (g[0] * x[0] + g[1] * x[1] + g[2] * x[2]));
  }
  std::copy_n(g, 3, out->slope);
  out->offset = offset;
}

// Smallest of c . x over the box.
double smallest_over(const double c[3], const Box& b) {
  double sum = 0.0;
  for (int d = 0; d < 3; ++d) sum += c[d] * (c[d] > 0.0 ? b.lower[d] : b.upper[d]);
  return sum;
}

// Whether a node of the group may reach a point of the target box. A node
// x reaches y only if |x - y| <= offset + slope . x; for every unit u,
// |x - y| >= u . (x - y), so the smallest of (u - slope) . x - u . y over
// the two boxes bounds |x - y| - slope . x from below, and above offset
// nothing in the target is reached. Two directions are tried: from the
// target to the nodes, and the slope's own. The box test with the largest
// reach comes first.
bool may_reach(const NodeReach& r, const Box& target, double magnitude) {
  if (!(gap_squared(r.box, target) <= r.reach * r.reach)) return false;
  if (!(r.offset < kInfinity) || !(r.reach < kInfinity)) return true;
  const double tolerance = 1e-9 * (std::fabs(r.offset) + r.reach + magnitude);
  double towards[3];
  double length = 0.0;
  for (int d = 0; d < 3; ++d) {
    towards[d] = 0.5 * ((r.box.lower[d] + r.box.upper[d]) - (target.lower[d] + target.upper[d]));
    length += towards[d] * towards[d];
  }
  length = std::sqrt(length);
  const double* directions[2] = {towards, r.slope};
  for (int k = 0; k < 2; ++k) {
    double u[3];
    const double scale = k == 0 ? (length > 0.0 ? 1.0 / length : 0.0) : 1.0;
    for (int d = 0; d < 3; ++d) u[d] = directions[k][d] * scale;
    double nodes_side[3], target_side[3];
    for (int d = 0; d < 3; ++d) {
      nodes_side[d] = u[d] - r.slope[d];
      target_side[d] = -u[d];
    }
    const double lowest = smallest_over(nodes_side, r.box) + smallest_over(target_side, target);
    if (lowest > r.offset + tolerance) return false;
  }
  return true;
}

// What this rank asks of each other rank.
struct Requests {
  std::vector<std::vector<float>> reaches;  // per rank: kReachWidth per node group
  std::vector<std::vector<double>> queries;  // per rank: kQueryWidth per node
  std::vector<std::vector<std::uint32_t>> query_nodes;  // per rank: the nodes asked about
};

// About how many of a group's primitives lie within the region: its count
// times the share of its box that the region covers along the box's
// `spread` widest sides (the primitives lie on a curve or a surface, not
// throughout the box), or none where the region misses the box.
double estimated_within(const Box& region, const Box& group, double count, int spread) {
  int sides[3] = {0, 1, 2};
  std::sort(sides, sides + 3, [&](int a, int b) {
    return group.upper[a] - group.lower[a] > group.upper[b] - group.lower[b];
  });
  double share = 1.0;
  for (int k = 0; k < 3; ++k) {
    const int d = sides[k];
    const double low = std::max(group.lower[d], region.lower[d]);
    const double high = std::min(group.upper[d], region.upper[d]);
    if (high < low) return 0.0;
    const double extent = group.upper[d] - group.lower[d];
    if (k < spread && extent > 0.0) share *= (high - low) / extent;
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
                       const NodeGroups& node_groups, const double* coords,
                       const std::vector<double>& own_squared, double band, int corners,
                       std::size_t row_bytes, std::size_t query_bytes, int groups_a_rank,
                       int width_of_summary, const std::vector<char>& fetch_whole,
                       NodeGroupBoxes* kept) {
  static_assert(kMostPrimitiveGroups <= 64, "a node group marks the groups it reaches in 64 bits");
  auto whole = [&](int q) { return !fetch_whole.empty() && q != rank && fetch_whole[q] != 0; };
  Requests requests;
  requests.reaches.resize(static_cast<std::size_t>(rank_count));
  requests.queries.resize(static_cast<std::size_t>(rank_count));
  requests.query_nodes.resize(static_cast<std::size_t>(rank_count));
  const std::size_t nodes = node_groups.nodes.size();
  const std::vector<std::uint32_t>& order = node_groups.nodes;
  if (nodes == 0) return requests;

  std::vector<Box> groups;        // rank_count * groups_a_rank, by rank
  std::vector<double> counts;
  groups.resize(static_cast<std::size_t>(rank_count) * groups_a_rank);
  counts.resize(groups.size());
  double magnitude = 0.0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const double* row = &summaries[k * width_of_summary];
    groups[k] = box_of_row(row);
    counts[k] = static_cast<int>(k / groups_a_rank) == rank ? 0.0 : row[6];
    if (counts[k] > 0.0) {
      for (int j = 0; j < 6; ++j) magnitude = std::max(magnitude, std::fabs(row[j]));
    }
  }
  // The node groups' boxes and the nodes' magnitude, from a plan or read.
  const bool boxes_kept = kept && kept->made;
  if (kept && !boxes_kept) {
    kept->boxes.clear();
    kept->coordinate_magnitude = 0.0;
    for (std::size_t i = 0; i < 3 * nodes; ++i) {
      kept->coordinate_magnitude = std::max(kept->coordinate_magnitude, std::fabs(coords[i]));
    }
  }
  if (kept) {
    magnitude = std::max(magnitude, kept->coordinate_magnitude);
  } else {
    for (std::size_t i = 0; i < 3 * nodes; ++i) magnitude = std::max(magnitude, std::fabs(coords[i]));
  }

  // What a node group wants of one rank.
  struct Want {
    NodeReach reach;
    std::uint64_t touched = 0;              // the groups of the rank it may reach, a bit each
    std::vector<std::uint32_t> nodes;       // those whose own reach meets a group of the rank
  };
  std::vector<std::vector<Want>> wants(static_cast<std::size_t>(rank_count));
  // The other ranks' points on the interface, as segments of no length, in
  // a tree: the nearest one bounds a node's distance from above.
  SurfacePrimitives points;
  points.corners_per_primitive = 2;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!(counts[g] > 0.0)) continue;
    const double* point = &summaries[g * width_of_summary + kSummaryPoint];
    points.corners.insert(points.corners.end(), point, point + 3);
    points.corners.insert(points.corners.end(), point, point + 3);
  }
  // Where every other rank is fetched whole the bounds decide nothing.
  bool any_partial = false;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    any_partial = any_partial || (counts[g] > 0.0 && !whole(static_cast<int>(g / groups_a_rank)));
  }
  if (!any_partial) points.corners.clear();
  const WideTree point_tree = build_wide_tree(points, 1);
  const double point_rounding = summary_point_rounding(magnitude);
  std::vector<double> reach(nodes);
  std::vector<int> last_marked(nodes, -1);
  for (std::size_t group_index = 0; group_index < node_groups.count(); ++group_index) {
    const std::size_t first = node_groups.first[group_index], end = node_groups.first[group_index + 1];
    Box node_box;
    if (boxes_kept) {
      node_box = box_of_row(&kept->boxes[6 * group_index]);
    } else {
      for (std::size_t k = first; k < end; ++k) node_box.add(coords + 3 * static_cast<std::size_t>(order[k]));
      if (kept) {
        kept->boxes.insert(kept->boxes.end(), node_box.lower, node_box.lower + 3);
        kept->boxes.insert(kept->boxes.end(), node_box.upper, node_box.upper + 3);
      }
    }
    NodeReach group;
    group.box = node_box;
    group.reach = 0.0;
    std::int64_t hint = -1;
    for (std::size_t k = first; k < end; ++k) {
      const std::size_t i = order[k];
      // With a clamp the other ranks' points seldom come nearer than it, and
      // searching them for every node cost 10 % of a clamped call at 8 ranks
      // (blocks, 10^6-node sphere) for 2 % fewer bytes at 16.
      const double remote_squared =
          point_tree.leaves.empty() || band < kInfinity
              ? kInfinity
              : closest_squared_distance(point_tree, coords + 3 * i,
                                         std::min(own_squared[i], band * band), hint, &hint);
      const double bound = std::min(std::sqrt(own_squared[i]),
                                    std::sqrt(remote_squared) + point_rounding);
      reach[i] = widened(std::min(bound, band), magnitude);
      group.reach = std::max(group.reach, reach[i]);
    }
    fit_reach_plane(coords, &order[first], end - first, reach.data(), &group);
    for (int q = 0; q < rank_count; ++q) {
      if (q == rank || whole(q)) continue;
      Want want;
      for (int b = 0; b < groups_a_rank; ++b) {
        const std::size_t g = static_cast<std::size_t>(q) * groups_a_rank + b;
        const double* plate = width_of_summary == kSummaryWidth
                                  ? &summaries[g * kSummaryWidth + kSummaryPlate]
                                  : nullptr;
        if (!(counts[g] > 0.0) || !may_reach(group, groups[g], magnitude) ||
            !(plate_gap_squared(group.box, plate, magnitude) <= group.reach * group.reach)) {
          continue;
        }
        want.reach = group;
        want.touched |= std::uint64_t{1} << b;
        for (std::size_t k = first; k < end; ++k) {
          const std::size_t i = order[k];
          if (last_marked[i] == q || !(gap_squared(coords + 3 * i, groups[g]) <= reach[i] * reach[i]) ||
              !(plate_gap_squared(coords + 3 * i, plate, magnitude) <= reach[i] * reach[i])) {
            continue;
          }
          last_marked[i] = q;
          want.nodes.push_back(static_cast<std::uint32_t>(i));
        }
      }
      if (!want.nodes.empty()) wants[q].push_back(std::move(want));
    }
  }

  if (kept) kept->made = true;

  for (int q = 0; q < rank_count; ++q) {
    if (whole(q)) {
      NodeReach everything;
      std::fill_n(everything.box.lower, 3, -kInfinity);
      std::fill_n(everything.box.upper, 3, kInfinity);
      append_reach_row(everything, &requests.reaches[q]);
      continue;
    }
    std::vector<Want>& list = wants[q];
    if (list.empty()) continue;
    // Unclamped, the node groups that may reach the most of the rank's
    // groups first (nodes nearly equidistant from much of its interface, as
    // near a sphere's centre), then the farthest reach; clamped, the
    // farthest reach alone (every reach is about the clamp, and counting
    // the groups reached sent twice the bytes on slabs). The first k go as
    // queries, the rest fetch.
    const bool by_groups_reached = !(band < kInfinity);
    std::sort(list.begin(), list.end(), [by_groups_reached](const Want& a, const Want& b) {
      if (by_groups_reached) {
        const std::size_t reached_a = std::bitset<64>(a.touched).count();
        const std::size_t reached_b = std::bitset<64>(b.touched).count();
        if (reached_a != reached_b) return reached_a > reached_b;
      }
      return a.reach.reach > b.reach.reach;
    });
    // The rows the node groups from k on would fetch, for every k: the
    // groups' boxes grown by their reach, united per group of the rank, and
    // each union's share of that group's primitives.
    const int spread = corners - 1;
    std::vector<double> fetch_rows(list.size() + 1, 0.0);
    std::vector<Box> united(groups_a_rank);
    for (std::size_t k = list.size(); k-- > 0;) {
      const NodeReach& r = list[k].reach;
      double rows = 0.0;
      for (int b = 0; b < groups_a_rank; ++b) {
        const std::size_t g = static_cast<std::size_t>(q) * groups_a_rank + b;
        if (list[k].touched & (std::uint64_t{1} << b)) {
          for (int d = 0; d < 3; ++d) {
            united[b].lower[d] = std::min(united[b].lower[d], r.box.lower[d] - r.reach);
            united[b].upper[d] = std::max(united[b].upper[d], r.box.upper[d] + r.reach);
          }
        }
        if (united[b].lower[0] <= united[b].upper[0]) {
          rows += estimated_within(united[b], groups[g], counts[g], spread);
        }
      }
      fetch_rows[k] = rows;
    }
    double query_bytes_so_far = 0.0;
    double best_cost = fetch_rows[0] * static_cast<double>(row_bytes);
    std::size_t best_queries = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
      query_bytes_so_far += static_cast<double>(list[k].nodes.size()) * static_cast<double>(query_bytes);
      const double cost = query_bytes_so_far + fetch_rows[k + 1] * static_cast<double>(row_bytes);
      if (cost < best_cost) {
        best_cost = cost;
        best_queries = k + 1;
      }
    }
    // Asking costs bytes too: where the boxes to send weigh a quarter of the
    // rank's whole interface or more, the rows they would fetch save too
    // little (the estimate of those is a box share, often too high, so it
    // does not count here), and where even that estimate is nearly all of
    // it (a scattered part, whose nodes lie everywhere), the boxes would
    // save nothing: ask for all of it instead. So too where the queries and
    // rows chosen would weigh as much as all of it: a scattered part's
    // nodes, each reaching few of the rank's groups, went as queries, 11 MB
    // received a rank at 16 ranks against 4.7 for everything.
    double total = 0.0;
    for (int b = 0; b < groups_a_rank; ++b) total += counts[static_cast<std::size_t>(q) * groups_a_rank + b];
    const double box_bytes =
        static_cast<double>(list.size() - best_queries) * kReachWidth * sizeof(float);
    const double everything_bytes = total * static_cast<double>(row_bytes);
    if (box_bytes >= 0.25 * everything_bytes || best_cost + box_bytes >= everything_bytes ||
        (box_bytes > 0.0 && fetch_rows[best_queries] >= 0.95 * total)) {
      NodeReach everything;
      std::fill_n(everything.box.lower, 3, -kInfinity);
      std::fill_n(everything.box.upper, 3, kInfinity);
      append_reach_row(everything, &requests.reaches[q]);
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
        append_reach_row(w.reach, &requests.reaches[q]);
      }
    }
  }
  return requests;
}

// The rows of the rank's own primitives that come within the reach of any
// of a requester's node boxes (kReachWidth doubles each), each row once.
void rows_within_reach(const OwnPrimitives& own, double own_magnitude, const float* reaches,
                       std::size_t count,
                       std::vector<double>* rows) {
  const std::size_t width = own.rows.width;
  const int corners = own.rows.corners_per_primitive;
  std::vector<NodeReach> asked(count);
  double magnitude = own_magnitude;
  for (std::size_t k = 0; k < count; ++k) {
    asked[k] = reach_of_row(reaches + k * kReachWidth);
    for (int d = 0; d < 3; ++d) {
      for (double v : {asked[k].box.lower[d], asked[k].box.upper[d]}) {
        if (std::fabs(v) < kInfinity) magnitude = std::max(magnitude, std::fabs(v));
      }
    }
  }
  std::vector<std::size_t> near;
  for (std::size_t g = 0; g + 1 < own.group_first.size(); ++g) {
    const std::size_t first = own.group_first[g], end = own.group_first[g + 1];
    if (first == end) continue;
    Box group;
    for (std::size_t p = first; p < end; ++p) {
      for (int c = 0; c < corners; ++c) group.add(&own.rows.values[p * width + 3 * c]);
    }
    // The boxes that reach the group, then each primitive against those.
    near.clear();
    for (std::size_t k = 0; k < count; ++k) {
      if (may_reach(asked[k], group, magnitude)) near.push_back(k);
    }
    if (near.empty()) continue;
    for (std::size_t p = first; p < end; ++p) {
      const double* row = &own.rows.values[p * width];
      Box box;
      for (int c = 0; c < corners; ++c) box.add(row + 3 * c);
      for (std::size_t k : near) {
        if (may_reach(asked[k], box, magnitude)) {
          rows->insert(rows->end(), row, row + width);
          break;
        }
      }
    }
  }
}

// The corners and key of primitive j of the tree, tie_width doubles.
void write_tie_row(const WideTree& tree, std::size_t j, int corners, double* row) {
  const std::size_t per_primitive = 3 * static_cast<std::size_t>(corners);
  std::copy_n(&tree.corners[j * per_primitive], per_primitive, row);
  if (tree.element_keys.empty()) {
    std::fill_n(row + per_primitive, 3, 0.0);
  } else {
    std::copy_n(&tree.element_keys[3 * j], 3, row + per_primitive);
  }
}

// The answers this rank gives to the queries it received, kQueryWidth per
// query in, answer_width per answer out; kept receives each answer's
// primitive's corners and key (tie_width doubles), for the ties asked later.
std::vector<double> answer_queries(const OwnPrimitives& own, int rank, const TravelLayout& layout,
                                   const std::vector<double>& queries, int thread_count,
                                   std::vector<double>* kept) {
  const int corners = own.rows.corners_per_primitive;
  const std::size_t width = answer_width(layout);
  const std::size_t count = queries.size() / kQueryWidth;
  std::vector<double> answers(count * width, 0.0);
  kept->assign(count * tie_width(corners), 0.0);
  const std::size_t fields = static_cast<std::size_t>(layout.field_count);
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
      write_tie_row(own.tree, j, corners, &(*kept)[a * tie_width(corners)]);
      if (!layout.answers_with_outputs) continue;
      const PrimitivePoint at = closest_point_on_primitive(own.tree, j, query);
      std::copy_n(at.point, 3, answer + 1);
      const std::size_t source = own.tree.source[j];
      double* rest = answer + 4;
      rest[0] = rank;
      rest[1] = own.primitives.elements.empty() ? -1.0 : own.primitives.elements[source];
      for (std::size_t f = 0; f < fields; ++f) {
        rest[2 + f] = interpolated_value(
            at, &own.primitives.corner_values[source * static_cast<std::size_t>(corners) * fields + f],
            fields, corners);
      }
      if (layout.with_face_normals) {
        face_normal(corners == 2 ? 2 : 3, &own.tree.corners[j * 3 * static_cast<std::size_t>(corners)],
                    rest + 2 + fields);
      }
    }
    return true;
  });
  return answers;
}

// The node of the group nearest the middle of its box: the group's sample.
std::size_t group_sample(const NodeGroups& groups, std::size_t g, const double* coords, Box* box) {
  const std::size_t first = groups.first[g], end = groups.first[g + 1];
  *box = Box();
  for (std::size_t k = first; k < end; ++k) box->add(coords + 3 * static_cast<std::size_t>(groups.nodes[k]));
  double middle[3];
  for (int d = 0; d < 3; ++d) middle[d] = 0.5 * (box->lower[d] + box->upper[d]);
  std::size_t sample = groups.nodes[first];
  double nearest_middle = kInfinity;
  for (std::size_t k = first; k < end; ++k) {
    const double* p = coords + 3 * static_cast<std::size_t>(groups.nodes[k]);
    const double squared = (p[0] - middle[0]) * (p[0] - middle[0]) +
                           (p[1] - middle[1]) * (p[1] - middle[1]) +
                           (p[2] - middle[2]) * (p[2] - middle[2]);
    if (squared < nearest_middle) {
      nearest_middle = squared;
      sample = groups.nodes[k];
    }
  }
  return sample;
}

double squared_distance_to(const WideTree& tree, std::int64_t primitive, const double p[3]) {
  const std::size_t per_primitive = 3 * static_cast<std::size_t>(tree.corners_per_primitive);
  const double* c = &tree.corners[static_cast<std::size_t>(primitive) * per_primitive];
  return tree.corners_per_primitive == 2 ? squared_distance_to_segment(p, c, c + 3)
                                         : squared_distance_to_triangle(p, c, c + 3, c + 6);
}

// An upper bound of each node's squared distance to the rank's own
// primitives, from one search a node group, at its sample: the smaller of
// the sample's distance plus the step to it and the distance to the
// sample's nearest primitive. Only the groups that may reach another rank's
// primitives need more (refine_own_bounds), once the summaries are known.
std::vector<double> coarse_own_bounds(const WideTree& tree, const NodeGroups& groups,
                                      const double* coords, int thread_count,
                                      CallProgress* progress) {
  std::vector<double> squared(groups.nodes.size() > 0 ? groups.nodes.size() : 0, kInfinity);
  if (tree.leaves.empty()) return squared;
  constexpr std::size_t kGroupsPerRun = 16;
  const std::size_t runs = (groups.count() + kGroupsPerRun - 1) / kGroupsPerRun;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    std::int64_t hint = -1;
    const std::size_t end_group = std::min(groups.count(), (run + 1) * kGroupsPerRun);
    for (std::size_t g = run * kGroupsPerRun; g < end_group; ++g) {
      Box box;
      const std::size_t sample = group_sample(groups, g, coords, &box);
      const double* s = coords + 3 * sample;
      std::int64_t nearest = -1;
      const double at_sample = closest_squared_distance(tree, s, kInfinity, hint, &nearest);
      if (nearest < 0) continue;
      hint = nearest;
      const double distance = std::sqrt(at_sample);
      for (std::size_t k = groups.first[g]; k < groups.first[g + 1]; ++k) {
        const std::size_t i = groups.nodes[k];
        const double* p = coords + 3 * i;
        if (i == sample) {
          squared[i] = at_sample;
          continue;
        }
        const double carried =
            (distance + std::hypot(p[0] - s[0], p[1] - s[1], p[2] - s[2])) * (1.0 + 1e-12);
        squared[i] = std::min(carried * carried, squared_distance_to(tree, nearest, p) * (1.0 + 1e-9));
      }
    }
    return true;
  }, progress);
  return squared;
}

// The own bounds of the groups whose largest bound reaches another rank's
// group (its box and oriented box), measured at every eighth node of the
// group, each search bounded by the coarse bound, the nodes between as the
// fast node loop carries its bound: the smaller of the measured distance
// plus the step and the distance to the measured node's nearest primitive.
// The other groups reach nothing of another rank's however loose their
// bounds: searching them cost a third of a rank's time at 2 ranks (blocks,
// 10^6-node sphere), for none of what it received.
void refine_own_bounds(const WideTree& tree, const NodeGroups& groups, const double* coords,
                       const std::vector<Box>& boxes, const std::vector<const double*>& plates,
                       double magnitude, int thread_count, std::vector<double>* own_squared) {
  if (tree.leaves.empty() || boxes.empty()) return;
  constexpr std::size_t kStride = 8;
  constexpr std::size_t kGroupsPerRun = 16;
  const std::size_t runs = (groups.count() + kGroupsPerRun - 1) / kGroupsPerRun;
  std::vector<double>& squared = *own_squared;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t end_group = std::min(groups.count(), (run + 1) * kGroupsPerRun);
    for (std::size_t g = run * kGroupsPerRun; g < end_group; ++g) {
      const std::size_t first = groups.first[g], end = groups.first[g + 1];
      Box box;
      double largest = 0.0;
      for (std::size_t k = first; k < end; ++k) {
        const std::size_t i = groups.nodes[k];
        box.add(coords + 3 * i);
        largest = std::max(largest, squared[i]);
      }
      const double reach = widened(std::sqrt(largest), magnitude);
      bool reaches = false;
      for (std::size_t b = 0; b < boxes.size() && !reaches; ++b) {
        reaches = gap_squared(box, boxes[b]) <= reach * reach &&
                  plate_gap_squared(box, plates[b], magnitude) <= reach * reach;
      }
      if (!reaches) continue;
      const double* previous = nullptr;
      double previous_distance = kInfinity;
      std::int64_t previous_nearest = -1;
      for (std::size_t k = first; k < end; ++k) {
        const std::size_t i = groups.nodes[k];
        const double* p = coords + 3 * i;
        if (previous && (k - first) % kStride != 0) {
          const double carried =
              (previous_distance + std::hypot(p[0] - previous[0], p[1] - previous[1],
                                              p[2] - previous[2])) *
              (1.0 + 1e-12);
          squared[i] = std::min({squared[i], carried * carried,
                                 squared_distance_to(tree, previous_nearest, p) * (1.0 + 1e-9)});
          continue;
        }
        std::int64_t nearest = -1;
        const double measured = closest_squared_distance(tree, p, squared[i] * (1.0 + 1e-9),
                                                         previous_nearest, &nearest);
        if (nearest < 0) continue;  // kept: nothing nearer than the coarse bound
        squared[i] = measured;
        previous = p;
        previous_distance = std::sqrt(measured);
        previous_nearest = nearest;
      }
    }
    return true;
  });
}

// The second round of bounds, unclamped: each node group whose nodes may
// reach another rank's groups sends one node, its sample (the one nearest the
// group's middle), to the ranks whose groups come within the sample's bound,
// and each answers with the closest point of its own primitives to it, which
// lies on the interface. The nodes of the group and of the groups on either
// side along the order are then bounded by their distance to the nearest of
// those points. A node far from the interface has nearly its sample's
// nearest point, so its bound is tight to the second order of the step
// between them, where the summaries' points (64 a rank) leave it loose by
// their spacing; and a node's bound sets how wide a cap of the interface it
// can reach, hence what travels for it. Queries and answers travel in single
// precision: the reach rounded up, the answer's point at its rounding's
// distance from the interface, which every bound adds.
constexpr int kSampleQueryWidth = 4;   // x y z, the reach
constexpr int kSampleAnswerWidth = 3;  // the closest point x y z, NaN for none within reach

// What the sample round asks: per rank the queries and the node group each
// came from.
struct SampleQueries {
  std::vector<std::vector<float>> rows;
  std::vector<std::vector<std::uint32_t>> groups;
  std::vector<char> whole;  // per rank: its interface is fetched whole
};

SampleQueries sample_queries(int rank, int rank_count, const std::vector<double>& summaries,
                             int groups_a_rank, const NodeGroups& node_groups,
                             const double* coords, const std::vector<double>& own_squared,
                             std::size_t row_bytes) {
  const std::vector<std::uint32_t>& order = node_groups.nodes;
  SampleQueries asked;
  asked.rows.resize(static_cast<std::size_t>(rank_count));
  asked.groups.resize(static_cast<std::size_t>(rank_count));
  asked.whole.assign(static_cast<std::size_t>(rank_count), 0);
  const std::size_t nodes = order.size();
  if (nodes == 0) return asked;
  std::vector<Box> boxes;
  std::vector<const double*> plates;
  std::vector<int> owner;
  SurfacePrimitives points;
  points.corners_per_primitive = 2;
  double magnitude = 0.0;
  for (std::size_t g = 0; g < static_cast<std::size_t>(rank_count) * groups_a_rank; ++g) {
    const double* row = &summaries[g * kSummaryWidth];
    const int q = static_cast<int>(g / groups_a_rank);
    if (q == rank || !(row[6] > 0.0)) continue;
    boxes.push_back(box_of_row(row));
    owner.push_back(q);
    points.corners.insert(points.corners.end(), row + kSummaryPoint, row + kSummaryPoint + 3);
    points.corners.insert(points.corners.end(), row + kSummaryPoint, row + kSummaryPoint + 3);
    plates.push_back(row + kSummaryPlate);
    for (int j = 0; j < 6; ++j) magnitude = std::max(magnitude, std::fabs(row[j]));
  }
  if (boxes.empty()) return asked;
  for (std::size_t i = 0; i < 3 * nodes; ++i) magnitude = std::max(magnitude, std::fabs(coords[i]));
  const WideTree point_tree = build_wide_tree(points, 1);
  std::vector<char> reached(static_cast<std::size_t>(rank_count));
  std::vector<double> nearest_gap(static_cast<std::size_t>(rank_count));
  for (std::size_t group_index = 0; group_index < node_groups.count(); ++group_index) {
    const std::size_t first = node_groups.first[group_index], end = node_groups.first[group_index + 1];
    Box box;
    for (std::size_t k = first; k < end; ++k) box.add(coords + 3 * static_cast<std::size_t>(order[k]));
    double middle[3];
    for (int d = 0; d < 3; ++d) middle[d] = 0.5 * (box.lower[d] + box.upper[d]);
    std::size_t sample = order[first];
    double nearest_middle = kInfinity;
    for (std::size_t k = first; k < end; ++k) {
      const double* p = coords + 3 * static_cast<std::size_t>(order[k]);
      const double squared = (p[0] - middle[0]) * (p[0] - middle[0]) +
                             (p[1] - middle[1]) * (p[1] - middle[1]) +
                             (p[2] - middle[2]) * (p[2] - middle[2]);
      if (squared < nearest_middle) {
        nearest_middle = squared;
        sample = order[k];
      }
    }
    const double* s = coords + 3 * sample;
    const double bound = widened(
        std::min(std::sqrt(own_squared[sample]),
                 std::sqrt(closest_squared_distance(point_tree, s, own_squared[sample])) +
                     summary_point_rounding(magnitude)),
        magnitude);
    // Every node of the group lies within the box's farthest corner of the
    // sample, so the group reaches nothing the sample's bound grown by that
    // does not.
    double farthest = 0.0;
    for (int d = 0; d < 3; ++d) {
      const double side = std::max(s[d] - box.lower[d], box.upper[d] - s[d]);
      farthest += side * side;
    }
    const double group_reach = bound + std::sqrt(farthest) * (1.0 + 1e-12);
    bool group_reaches = false;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      if (gap_squared(box, boxes[b]) <= group_reach * group_reach &&
          plate_gap_squared(box, plates[b], magnitude) <= group_reach * group_reach) {
        group_reaches = true;
        break;
      }
    }
    if (!group_reaches) continue;
    std::fill(reached.begin(), reached.end(), 0);
    std::fill(nearest_gap.begin(), nearest_gap.end(), kInfinity);
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const double gap = std::max(gap_squared(s, boxes[b]), plate_gap_squared(s, plates[b], magnitude));
      if (gap <= bound * bound) {
        reached[owner[b]] = 1;
        nearest_gap[owner[b]] = std::min(nearest_gap[owner[b]], gap);
      }
    }
    // A rank whose nearest group's distance from below comes within 5 % of
    // the sample's bound cannot tighten it by much: a droplet's summary
    // points bound the far nodes nearly exactly, and its owner received
    // 0.25 MB of samples at 16 ranks for nothing (0.05 with this).
    for (int q = 0; q < rank_count; ++q) {
      if (reached[q] && bound - std::sqrt(nearest_gap[q]) < 0.05 * bound) reached[q] = 0;
    }
    // The reach as it travels covers the sample's rounding to single
    // precision too.
    double rounding = 0.0;
    for (int d = 0; d < 3; ++d) {
      const double off = static_cast<double>(static_cast<float>(s[d])) - s[d];
      rounding += off * off;
    }
    const float reach = float_above(bound + 2.0 * std::sqrt(rounding));
    for (int q = 0; q < rank_count; ++q) {
      if (!reached[q]) continue;
      asked.rows[q].insert(asked.rows[q].end(), {static_cast<float>(s[0]), static_cast<float>(s[1]),
                                                 static_cast<float>(s[2]), reach});
      asked.groups[q].push_back(static_cast<std::uint32_t>(group_index));
    }
  }
  // A rank asked more samples than a quarter of its interface weighs is
  // better fetched whole, as a part whose nodes lie everywhere (scattered)
  // will: its samples alone weighed 6 MB a rank at 16 ranks, against 4.7
  // for everything.
  std::vector<double> interface_bytes(static_cast<std::size_t>(rank_count), 0.0);
  for (std::size_t g = 0; g < static_cast<std::size_t>(rank_count) * groups_a_rank; ++g) {
    interface_bytes[g / groups_a_rank] += summaries[g * kSummaryWidth + 6] * static_cast<double>(row_bytes);
  }
  for (int q = 0; q < rank_count; ++q) {
    const double sample_bytes = static_cast<double>(asked.groups[q].size()) *
                                (kSampleQueryWidth + kSampleAnswerWidth) * sizeof(float);
    if (sample_bytes > 0.25 * interface_bytes[q]) {
      std::vector<float>().swap(asked.rows[q]);
      std::vector<std::uint32_t>().swap(asked.groups[q]);
      asked.whole[q] = 1;
    }
  }
  return asked;
}

// The answers to the sample queries received, kSampleQueryWidth floats each
// in, kSampleAnswerWidth out.
std::vector<float> answer_sample_queries(const OwnPrimitives& own, const std::vector<float>& queries,
                                         int thread_count) {
  const std::size_t count = queries.size() / kSampleQueryWidth;
  std::vector<float> answers(count * kSampleAnswerWidth, std::numeric_limits<float>::quiet_NaN());
  if (own.tree.leaves.empty()) return answers;
  constexpr std::size_t kQueriesPerRun = 256;
  const std::size_t runs = (count + kQueriesPerRun - 1) / kQueriesPerRun;
  for_each_run(thread_count, runs, 4, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kQueriesPerRun);
    for (std::size_t a = run * kQueriesPerRun; a < end; ++a) {
      const float* query = &queries[a * kSampleQueryWidth];
      const double p[3] = {query[0], query[1], query[2]};
      const double reach = query[3];
      std::int64_t nearest = -1;
      closest_squared_distance(own.tree, p, reach * reach, -1, &nearest);
      if (nearest < 0) continue;
      const PrimitivePoint at = closest_point_on_primitive(own.tree, static_cast<std::size_t>(nearest), p);
      for (int d = 0; d < 3; ++d) answers[a * kSampleAnswerWidth + d] = static_cast<float>(at.point[d]);
    }
    return true;
  });
  return answers;
}

// Each node of the answered groups and of their neighbours along the order
// bounded by its distance to the answers' points: each point lies within its
// rounding to single precision of the interface.
void bound_by_sample_answers(const SampleQueries& asked, const std::vector<float>& answers,
                             const std::vector<int>& offsets, const NodeGroups& node_groups,
                             const double* coords, std::vector<double>* own_squared) {
  const std::vector<std::uint32_t>& order = node_groups.nodes;
  const std::size_t group_count = node_groups.count();
  // The points per group, in one list.
  std::vector<std::uint32_t> first_point(group_count + 1, 0);
  for (std::size_t q = 0; q < asked.groups.size(); ++q) {
    for (std::size_t k = 0; k < asked.groups[q].size(); ++k) {
      const float* a = &answers[(static_cast<std::size_t>(offsets[q]) + k) * kSampleAnswerWidth];
      if (a[0] == a[0]) ++first_point[asked.groups[q][k] + 1];
    }
  }
  for (std::size_t g = 0; g < group_count; ++g) first_point[g + 1] += first_point[g];
  std::vector<double> points(4 * static_cast<std::size_t>(first_point[group_count]));
  std::vector<std::uint32_t> filled(first_point.begin(), first_point.end() - 1);
  for (std::size_t q = 0; q < asked.groups.size(); ++q) {
    for (std::size_t k = 0; k < asked.groups[q].size(); ++k) {
      const float* a = &answers[(static_cast<std::size_t>(offsets[q]) + k) * kSampleAnswerWidth];
      if (!(a[0] == a[0])) continue;
      double* p = &points[4 * static_cast<std::size_t>(filled[asked.groups[q][k]]++)];
      double largest = 0.0;
      for (int d = 0; d < 3; ++d) {
        p[d] = a[d];
        largest = std::max(largest, std::fabs(p[d]));
      }
      // How far the point may lie from the interface: half a unit in the
      // last place of its largest coordinate on each axis, doubled.
      p[3] = 2.0 * std::sqrt(3.0) * (largest * FLT_EPSILON + FLT_MIN);
    }
  }
  for (std::size_t g = 0; g < group_count; ++g) {
    const std::size_t from = g > 0 ? g - 1 : 0, to = std::min(group_count, g + 2);
    if (first_point[from] == first_point[to]) continue;
    for (std::size_t k = node_groups.first[g]; k < node_groups.first[g + 1]; ++k) {
      const std::size_t i = order[k];
      const double* x = coords + 3 * i;
      double best = (*own_squared)[i];
      for (std::uint32_t j = first_point[from]; j < first_point[to]; ++j) {
        const double* p = &points[4 * static_cast<std::size_t>(j)];
        const double distance =
            (std::hypot(x[0] - p[0], x[1] - p[1], x[2] - p[2]) + p[3]) * (1.0 + 1e-12);
        best = std::min(best, distance * distance);
      }
      (*own_squared)[i] = best;
    }
  }
}

// The sample round itself (collective): own_squared tightened. Returns the
// agreed code, or kMpiOperationFailed.
int tighten_bounds_by_samples(MPI_Comm comm, int rank, int rank_count,
                              const std::vector<double>& summaries, int groups_a_rank,
                              const NodeGroups& node_groups, const double* coords,
                              const OwnPrimitives& mine, std::size_t row_bytes, int thread_count,
                              std::vector<double>* own_squared, std::vector<char>* fetch_whole,
                              int* own_code) {
  const std::size_t ranks = static_cast<std::size_t>(rank_count);
  int code = THARNWICK_SUCCESS;
  SampleQueries asked;
  std::vector<std::int64_t> counts_out, counts_in;
  try {
    counts_out.assign(2 * ranks, 0);
    counts_in.assign(2 * ranks, 0);
    asked = sample_queries(rank, rank_count, summaries, groups_a_rank, node_groups, coords,
                           *own_squared, row_bytes);
    // The samples are measured exactly by the coarse bounds already; the
    // other nodes' bounds matter only where some rank is not fetched whole.
    bool any_partial = false;
    for (int q = 0; q < rank_count; ++q) {
      const double* first_row = &summaries[static_cast<std::size_t>(q) * groups_a_rank * kSummaryWidth];
      double count = 0.0;
      for (int b = 0; b < groups_a_rank; ++b) count += first_row[b * kSummaryWidth + 6];
      any_partial = any_partial || (q != rank && count > 0.0 && !asked.whole[q]);
    }
    *fetch_whole = asked.whole;
    if (any_partial) {
      std::vector<Box> boxes;
      std::vector<const double*> plates;
      double magnitude = 0.0;
      for (std::size_t g = 0; g < ranks * static_cast<std::size_t>(groups_a_rank); ++g) {
        const double* row = &summaries[g * kSummaryWidth];
        if (static_cast<int>(g / groups_a_rank) == rank || !(row[6] > 0.0)) continue;
        boxes.push_back(box_of_row(row));
        plates.push_back(row + kSummaryPlate);
        for (int j = 0; j < 6; ++j) magnitude = std::max(magnitude, std::fabs(row[j]));
      }
      for (std::size_t i = 0; i < 3 * node_groups.nodes.size(); ++i) {
        magnitude = std::max(magnitude, std::fabs(coords[i]));
      }
      refine_own_bounds(mine.tree, node_groups, coords, boxes, plates, magnitude, thread_count,
                        own_squared);
    }

    for (std::size_t q = 0; q < ranks; ++q) {
      counts_out[2 * q + 1] = static_cast<std::int64_t>(asked.groups[q].size());
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  int agreed = THARNWICK_SUCCESS;
  if (!agree_on_code(comm, counts_out.size() == 2 * ranks && counts_in.size() == 2 * ranks
                               ? THARNWICK_SUCCESS
                               : THARNWICK_STAGE_FAILURE,
                     &agreed)) {
    return kMpiOperationFailed;
  }
  if (agreed != THARNWICK_SUCCESS) {
    *own_code = smallest_failure(*own_code, code);
    return agreed;
  }
  for (std::size_t q = 0; q < ranks; ++q) counts_out[2 * q] = code;
  if (MPI_Alltoall(counts_out.data(), 2, MPI_INT64_T, counts_in.data(), 2, MPI_INT64_T, comm) !=
      MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  for (std::size_t q = 0; q < ranks; ++q) {
    agreed = smallest_failure(agreed, static_cast<int>(counts_in[2 * q]));
  }
  *own_code = smallest_failure(*own_code, code);
  if (agreed != THARNWICK_SUCCESS) return agreed;

  std::vector<float> rows_out, rows_in, answers_out, answers_in;
  std::vector<int> send_counts, send_offsets, receive_counts, receive_offsets;
  try {
    std::vector<std::int64_t> sent(ranks), received(ranks);
    for (std::size_t q = 0; q < ranks; ++q) {
      sent[q] = counts_out[2 * q + 1];
      received[q] = counts_in[2 * q + 1];
      rows_out.insert(rows_out.end(), asked.rows[q].begin(), asked.rows[q].end());
      std::vector<float>().swap(asked.rows[q]);
    }
    code = smallest_failure(set_counts(sent, send_counts, send_offsets),
                            set_counts(received, receive_counts, receive_offsets));
    if (code == THARNWICK_SUCCESS) {
      rows_in.resize(static_cast<std::size_t>(receive_offsets.back() + receive_counts.back()) *
                     kSampleQueryWidth);
      answers_in.resize(static_cast<std::size_t>(send_offsets.back() + send_counts.back()) *
                        kSampleAnswerWidth);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  *own_code = smallest_failure(*own_code, code);
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  RowType query_type, answer_type;
  if (!query_type.make(kSampleQueryWidth, "tharnwick bound query", MPI_FLOAT) ||
      !answer_type.make(kSampleAnswerWidth, "tharnwick bound answer", MPI_FLOAT) ||
      MPI_Alltoallv(rows_out.data(), send_counts.data(), send_offsets.data(), query_type.type,
                    rows_in.data(), receive_counts.data(), receive_offsets.data(), query_type.type,
                    comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  std::vector<float>().swap(rows_out);
  try {
    answers_out = answer_sample_queries(mine, rows_in, thread_count);
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  *own_code = smallest_failure(*own_code, code);
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  if (MPI_Alltoallv(answers_out.data(), receive_counts.data(), receive_offsets.data(),
                    answer_type.type, answers_in.data(), send_counts.data(), send_offsets.data(),
                    answer_type.type, comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  try {
    bound_by_sample_answers(asked, answers_in, send_offsets, node_groups, coords, own_squared);
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  *own_code = smallest_failure(*own_code, code);
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  return agreed;
}

// The nodes whose nearest distance more than one source attains exactly:
// the own primitive (when among them) and the answers that do. The ranks
// of those answers are asked for their primitives' corners and keys.
struct Ties {
  std::vector<std::uint32_t> nodes;
  std::vector<char> own_candidate;                  // per tie
  std::vector<double> own_rows;                     // per tie: tie_width doubles
  std::vector<std::size_t> first_candidate;         // per tie, and one past the last
  std::vector<std::pair<int, std::size_t>> candidates;  // rank, index among the queries to it
};

// Node i's results from an answer of another rank, by the rule the node loop
// writes its own with.
void write_answer(const ReinitCall& part, const DistanceTask& task, const ResultRule& rule,
                  std::size_t i, const double* answer) {
  part.out_distance[i] = rule.result(answer[0], part.node_phi[i]);
  const InterfaceOutputs& out = part.outputs;
  if (!out.any()) return;
  const double distance = std::sqrt(answer[0]);
  const bool within = rule.search_bound > 0.0 ? distance < rule.search_bound : true;
  const std::size_t nodes = task.node_count;
  const double* rest = answer + 4;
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

// The answers a rank received, as the last stage weighs them.
struct NodeAnswers {
  const Requests& requests;
  const std::vector<double>& answers;
  const std::vector<int>& offsets;  // per rank: its first answer
  std::size_t width;

  const double* answer(std::size_t q, std::size_t k) const {
    return &answers[(static_cast<std::size_t>(offsets[q]) + k) * width];
  }
};

// The rank's distances: its tree of its own and the fetched primitives
// searched for every node, then each answer from another rank that is
// nearer taken instead. Where sources are exactly as near, ties receives
// the node with its candidates, decided once their corners are known.
// order is the rank's spatial node order, made once for the plan.
int final_distances(const SearchPoints& points, const PointResults& results,
                    SurfacePrimitives all, const std::vector<std::uint32_t>& order,
                    const NodeAnswers& received, int corners, Ties* ties) {
  const std::size_t nodes = points.count;
  const std::size_t ranks = received.requests.query_nodes.size();
  // Each node's nearest answer, the first that attains it, and how many do;
  // kept only when the rank asked anything (a clamped call seldom does).
  const bool any_answers = !received.answers.empty();
  std::vector<double> nearest_answer;
  std::vector<const double*> first_answer;
  std::vector<std::uint32_t> attaining;
  if (any_answers) {
    nearest_answer.assign(nodes, kInfinity);
    first_answer.assign(nodes, nullptr);
    attaining.assign(nodes, 0);
  }
  for (std::size_t q = 0; any_answers && q < ranks; ++q) {
    const std::vector<std::uint32_t>& asked = received.requests.query_nodes[q];
    for (std::size_t k = 0; k < asked.size(); ++k) {
      const double* answer = received.answer(q, k);
      const std::uint32_t i = asked[k];
      if (!(answer[0] < kInfinity) || answer[0] > nearest_answer[i]) continue;
      if (answer[0] < nearest_answer[i]) {
        nearest_answer[i] = answer[0];
        first_answer[i] = answer;
        attaining[i] = 0;
      }
      ++attaining[i];
    }
  }
  // A plan's tree when it is this search's, else a new one (which the plan
  // keeps: the tree of its own primitives whatever comes after).
  WideTree built;
  const bool kept = points.kept_tree && built_from(*points.kept_tree, all, points.thread_count);
  if (!kept) built = build_wide_tree(all, points.thread_count);
  if (!kept && points.kept_tree) *points.kept_tree = std::move(built);
  const WideTree& tree = points.kept_tree ? *points.kept_tree : built;
  // Without a primitive of its own or a clamp, a rank's answers are its
  // results.
  const bool answers_only = tree.leaves.empty() && !(points.band < kInfinity);
  if (!answers_only) {
    enter_progress_span(points.progress, kDistributedProgress.exchanged, 1.0);
    const int code = results.search_every_point(tree, all, order);
    if (code != THARNWICK_SUCCESS) return code;
  }
  const std::size_t width = tie_width(corners);
  std::vector<std::int32_t> tie_of;
  // Without answers, the tree's results stand for every node.
  for (std::size_t i = 0; (any_answers || answers_only) && i < nodes; ++i) {
    const double* answer = any_answers ? first_answer[i] : nullptr;
    if (!answer) {
      if (!answers_only) continue;
      return results.no_nearest(i);
    }
    std::int64_t nearest = -1;
    const double own = answers_only ? kInfinity
                                    : closest_squared_distance(tree, points.coords + 3 * i,
                                                               answer[0], -1, &nearest);
    if (nearest >= 0 && own < answer[0]) continue;
    const bool own_ties = nearest >= 0 && own == answer[0];
    if (!own_ties && attaining[i] == 1) {
      results.write_answer(i, answer);
      continue;
    }
    if (tie_of.empty()) tie_of.assign(nodes, -1);
    tie_of[i] = static_cast<std::int32_t>(ties->nodes.size());
    ties->nodes.push_back(static_cast<std::uint32_t>(i));
    ties->own_candidate.push_back(own_ties ? 1 : 0);
    ties->own_rows.resize(ties->own_rows.size() + width, 0.0);
    if (own_ties) {
      write_tie_row(tree, static_cast<std::size_t>(nearest), corners,
                    &ties->own_rows[ties->own_rows.size() - width]);
    }
  }
  // The candidates of every tie, grouped by tie, in rank order within one.
  ties->first_candidate.assign(ties->nodes.size() + 1, 0);
  if (tie_of.empty()) return THARNWICK_SUCCESS;
  std::vector<std::pair<std::int32_t, std::pair<int, std::size_t>>> listed;
  for (std::size_t q = 0; q < ranks; ++q) {
    const std::vector<std::uint32_t>& asked = received.requests.query_nodes[q];
    for (std::size_t k = 0; k < asked.size(); ++k) {
      const std::uint32_t i = asked[k];
      if (tie_of[i] >= 0 && received.answer(q, k)[0] == nearest_answer[i]) {
        listed.push_back({tie_of[i], {static_cast<int>(q), k}});
      }
    }
  }
  std::sort(listed.begin(), listed.end());  // by tie, then rank and query
  for (const auto& entry : listed) ++ties->first_candidate[static_cast<std::size_t>(entry.first) + 1];
  for (std::size_t t = 0; t < ties->nodes.size(); ++t) {
    ties->first_candidate[t + 1] += ties->first_candidate[t];
  }
  ties->candidates.reserve(listed.size());
  for (const auto& entry : listed) ties->candidates.push_back(entry.second);
  return THARNWICK_SUCCESS;
}

// Each tie decided by the corners and keys that the candidates' ranks sent
// (tie_rows, in the order of ties.candidates): the primitive that comes
// first wins, as among one rank's own.
void decide_ties(const PointResults& results, const Ties& ties, const NodeAnswers& received,
                 const std::vector<double>& tie_rows, int corners, bool with_keys) {
  const std::size_t width = tie_width(corners);
  const std::size_t per_primitive = 3 * static_cast<std::size_t>(corners);
  for (std::size_t t = 0; t < ties.nodes.size(); ++t) {
    const double* best_row = ties.own_candidate[t] ? &ties.own_rows[t * width] : nullptr;
    const double* best_answer = nullptr;
    for (std::size_t c = ties.first_candidate[t]; c < ties.first_candidate[t + 1]; ++c) {
      const double* row = &tie_rows[c * width];
      if (!best_row || precedes(row, with_keys ? row + per_primitive : nullptr, best_row,
                                with_keys ? best_row + per_primitive : nullptr, per_primitive)) {
        best_row = row;
        best_answer = received.answer(static_cast<std::size_t>(ties.candidates[c].first),
                                      ties.candidates[c].second);
      }
    }
    if (best_answer) results.write_answer(ties.nodes[t], best_answer);
  }
}

}  // namespace

int search_points_distributed(MPI_Comm comm, int rank, const SearchPoints& points,
                              const TravelLayout& layout, PackedPrimitives own,
                              const PointResults& results, int* own_code) {
  *own_code = THARNWICK_SUCCESS;
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return kMpiOperationFailed;
  const std::size_t ranks = static_cast<std::size_t>(rank_count);
  const int corners = own.corners_per_primitive;
  const std::size_t row_width = own.width;
  const int groups = primitive_groups(rank_count);
  const std::size_t nodes = points.count;
  const double* coords = nodes > 0 ? points.coords : nullptr;
  const double band = points.band;
  const int width_of_summary = summary_width(band < kInfinity);

  // The own primitives grouped, the summaries of every rank, the own
  // distances; the ranks agree on the code before the summaries travel.
  int code = THARNWICK_SUCCESS;
  OwnPrimitives mine;
  std::vector<double> summary, gathered;
  std::vector<float> summary_floats, gathered_floats;
  std::vector<std::uint32_t> made_order;
  const std::vector<std::uint32_t>& order = points.order ? *points.order : made_order;
  std::vector<double> own_squared;
  NodeGroups grouped;
  try {
    summary.assign(static_cast<std::size_t>(groups) * width_of_summary, 0.0);
      group_own_primitives(std::move(own), points.dimension, points.thread_count, groups,
                         width_of_summary, &mine, summary.data());
      summary_floats.resize(summary.size());
    for (int g = 0; g < groups; ++g) {
      round_summary_row(&summary[static_cast<std::size_t>(g) * width_of_summary], width_of_summary,
                        &summary_floats[static_cast<std::size_t>(g) * width_of_summary]);
    }
    gathered.resize(ranks * summary.size());
    gathered_floats.resize(ranks * summary.size());
    if (!points.order) {
      made_order = spatial_node_order(points.dimension, nodes, coords, points.thread_count);
    }
      grouped = group_nodes(points.dimension, nodes, coords);
      // With a clamp the clamp bounds every node already, and the own
    // distances would seldom be tighter: they are measured unclamped only.
    // Alone, a rank asks nothing of others, and needs no bounds either.
    if (band < kInfinity || rank_count == 1) {
      own_squared.assign(nodes, kInfinity);
    } else {
      ensure_own_tree(&mine, layout, points.thread_count);
          enter_progress_span(points.progress, kDistributedProgress.contoured,
                          kDistributedProgress.bounded);
      own_squared = coarse_own_bounds(mine.tree, grouped, coords, points.thread_count,
                                      points.progress);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  if (code == THARNWICK_SUCCESS) {
    code = progress_after(points.progress, points.message, kDistributedProgress.bounded,
                          "while bounding the distances by the rank's own interface");
  }
  *own_code = code;
  {
    int agreed = THARNWICK_SUCCESS;
    if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
    if (agreed != THARNWICK_SUCCESS) return agreed;
  }
  if (MPI_Allgather(summary_floats.data(), groups * width_of_summary, MPI_FLOAT,
                    gathered_floats.data(), groups * width_of_summary, MPI_FLOAT, comm) !=
      MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  std::copy(gathered_floats.begin(), gathered_floats.end(), gathered.begin());
  std::vector<float>().swap(gathered_floats);

  // Unclamped, the bounds tightened by the other ranks' nearest points to
  // the node groups' samples, and the ranks whose interface is better
  // fetched whole.
  std::vector<char> fetch_whole;
  if (!(band < kInfinity) && rank_count > 1) {
    const int sampled = tighten_bounds_by_samples(comm, rank, rank_count, gathered, groups, grouped,
                                                  coords, mine, row_width * sizeof(double),
                                                  points.thread_count, &own_squared, &fetch_whole,
                                                  own_code);
    if (sampled != THARNWICK_SUCCESS) return sampled;
  }

  const std::size_t answer_doubles = answer_width(layout);
  // Every allocation is made within a try, so that a rank that runs out of
  // memory still takes part in every collective operation the others make.
  Requests requests;
  std::vector<std::int64_t> outgoing_counts, incoming_counts, rows_sent, rows_received;
  try {
    outgoing_counts.assign(3 * ranks, 0);
    incoming_counts.assign(3 * ranks, 0);
    rows_sent.assign(2 * ranks, 0);
    rows_received.assign(2 * ranks, 0);
    // A query is weighed as if its answer carried the closest point and
    // element even where it carries the distance alone: weighed at 8 bytes,
    // queries took the place of fetches until the ranks asked received more
    // than they saved (16 ranks, 10^6-node sphere, received MB at most:
    // blocks 1.86 against 1.59, slabs clamped 1.41 against 0.91).
    requests = plan_requests(rank, rank_count, gathered, grouped, coords, own_squared, band,
                             corners, row_width * sizeof(double),
                             (kQueryWidth + answer_width_with_outputs(layout)) * sizeof(double), groups,
                             width_of_summary, fetch_whole, points.node_groups);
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
  std::vector<float> reach_list, asked_reaches;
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
      std::vector<float>().swap(requests.reaches[q]);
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
  if (!reach_type.make(kReachWidth, "tharnwick reach", MPI_FLOAT) ||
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
  std::vector<float>().swap(reach_list);
  std::vector<double>().swap(query_list);

  // Served: the rows within reach of each requester's node boxes, and the
  // answers; the row counts go first, with the sender's code.
  std::vector<double> rows_out, rows_in, answers_out, answers_in, kept_tie_rows;
  std::vector<int> row_send_counts, row_send_offsets, row_receive_counts, row_receive_offsets;
  code = THARNWICK_SUCCESS;
  try {
    // The largest magnitude of the own corners, for the tolerance of the
    // reach tests.
    double own_magnitude = 0.0;
    for (std::size_t p = 0; p < mine.rows.count(); ++p) {
      for (int c = 0; c < 3 * corners; ++c) {
        own_magnitude = std::max(own_magnitude, std::fabs(mine.rows.values[p * row_width + c]));
      }
    }
    for (std::size_t q = 0; q < ranks; ++q) {
      const std::size_t before = rows_out.size();
      rows_within_reach(mine, own_magnitude, asked_reaches.data() + static_cast<std::size_t>(receive_offsets[q]) * kReachWidth,
                        static_cast<std::size_t>(receive_counts[q]), &rows_out);
      rows_sent[2 * q + 1] = static_cast<std::int64_t>((rows_out.size() - before) / row_width);
    }
    std::vector<float>().swap(asked_reaches);
    if (!asked_queries.empty()) ensure_own_tree(&mine, layout, points.thread_count);
    answers_out =
        answer_queries(mine, rank, layout, asked_queries, points.thread_count, &kept_tie_rows);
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
  Ties ties;
  const NodeAnswers received{requests, answers_in, query_send_offsets, answer_doubles};
  try {
    code = progress_after(points.progress, points.message, kDistributedProgress.exchanged,
                          "after the exchange");
    if (code == THARNWICK_SUCCESS && nodes > 0) {
      mine.rows.values.insert(mine.rows.values.end(), rows_in.begin(), rows_in.end());
      std::vector<double>().swap(rows_in);
      SurfacePrimitives all = unpack_primitives(std::move(mine.rows), layout);
      all.corners_per_primitive = corners;
      mine.tree = WideTree();
      code = final_distances(points, results, std::move(all), order, received, corners, &ties);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
    write_message(points.message, "out of memory while computing distances");
  }

  *own_code = code;

  // Exact ties between ranks: each candidate's rank tells its primitive's
  // corners and key. The counts go first, with the sender's code, as above.
  const std::size_t tie_doubles = tie_width(corners);
  std::vector<std::int64_t> tie_counts_out, tie_counts_in, tie_asks, tie_asked;
  std::vector<std::size_t> reply_of;  // per candidate: its row among the replies
  std::vector<int> ask_counts, ask_offsets, asked_counts, asked_offsets;
  std::vector<double> replies_out, replies_in;
  int tie_code = THARNWICK_SUCCESS;
  try {
    tie_counts_out.assign(2 * ranks, 0);
    tie_counts_in.assign(2 * ranks, 0);
    if (code == THARNWICK_SUCCESS) {
      std::vector<std::vector<std::int64_t>> by_rank(ranks);
      std::vector<std::pair<std::size_t, std::size_t>> place(ties.candidates.size());
      for (std::size_t c = 0; c < ties.candidates.size(); ++c) {
        const std::size_t q = static_cast<std::size_t>(ties.candidates[c].first);
        place[c] = {q, by_rank[q].size()};
        by_rank[q].push_back(static_cast<std::int64_t>(ties.candidates[c].second));
      }
      std::vector<std::size_t> first_of_rank(ranks + 1, 0);
      for (std::size_t q = 0; q < ranks; ++q) {
        tie_counts_out[2 * q + 1] = static_cast<std::int64_t>(by_rank[q].size());
        first_of_rank[q + 1] = first_of_rank[q] + by_rank[q].size();
        tie_asks.insert(tie_asks.end(), by_rank[q].begin(), by_rank[q].end());
      }
      reply_of.resize(place.size());
      for (std::size_t c = 0; c < place.size(); ++c) {
        reply_of[c] = first_of_rank[place[c].first] + place[c].second;
      }
    }
  } catch (...) {
    tie_code = THARNWICK_STAGE_FAILURE;
  }
  if (tie_counts_out.size() != 2 * ranks || tie_counts_in.size() != 2 * ranks) {
    // Without its count tables a rank can only tell the others its failure.
    if (!agree_on_code(comm, THARNWICK_STAGE_FAILURE, &agreed)) return kMpiOperationFailed;
    return agreed;
  }
  if (!agree_on_code(comm, THARNWICK_SUCCESS, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  for (std::size_t q = 0; q < ranks; ++q) {
    tie_counts_out[2 * q] = smallest_failure(code, tie_code);
  }
  *own_code = smallest_failure(code, tie_code);
  if (MPI_Alltoall(tie_counts_out.data(), 2, MPI_INT64_T, tie_counts_in.data(), 2, MPI_INT64_T,
                   comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  for (std::size_t q = 0; q < ranks; ++q) {
    agreed = smallest_failure(agreed, static_cast<int>(tie_counts_in[2 * q]));
  }
  if (agreed != THARNWICK_SUCCESS) return agreed;
  try {
    std::vector<std::int64_t> asks(ranks), asked(ranks);
    for (std::size_t q = 0; q < ranks; ++q) {
      asks[q] = tie_counts_out[2 * q + 1];
      asked[q] = tie_counts_in[2 * q + 1];
    }
    code = smallest_failure(set_counts(asks, ask_counts, ask_offsets),
                            set_counts(asked, asked_counts, asked_offsets));
    if (code == THARNWICK_SUCCESS) {
      tie_asked.resize(static_cast<std::size_t>(asked_offsets.back() + asked_counts.back()));
      replies_in.resize(tie_asks.size() * tie_doubles);
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  *own_code = code;
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  if (MPI_Alltoallv(tie_asks.data(), ask_counts.data(), ask_offsets.data(), MPI_INT64_T,
                    tie_asked.data(), asked_counts.data(), asked_offsets.data(), MPI_INT64_T,
                    comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  // The replies: the kept rows of the answers asked about, each asked by
  // its place among the queries from that rank.
  try {
    replies_out.resize(tie_asked.size() * tie_doubles);
    for (std::size_t q = 0; q < ranks; ++q) {
      for (int k = 0; k < asked_counts[q]; ++k) {
        const std::size_t at = static_cast<std::size_t>(asked_offsets[q] + k);
        const std::int64_t query = tie_asked[at];
        if (query < 0 || query >= query_receive_counts[q]) throw std::out_of_range("tie query");
        std::copy_n(&kept_tie_rows[(static_cast<std::size_t>(query_receive_offsets[q]) +
                                    static_cast<std::size_t>(query)) * tie_doubles],
                    tie_doubles, &replies_out[at * tie_doubles]);
      }
    }
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
  }
  *own_code = code;
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS) return agreed;
  RowType tie_type;
  if (!tie_type.make(tie_doubles, "tharnwick tie") ||
      MPI_Alltoallv(replies_out.data(), asked_counts.data(), asked_offsets.data(), tie_type.type,
                    replies_in.data(), ask_counts.data(), ask_offsets.data(), tie_type.type,
                    comm) != MPI_SUCCESS) {
    return kMpiOperationFailed;
  }
  try {
    std::vector<double> in_candidate_order(reply_of.size() * tie_doubles);
    for (std::size_t c = 0; c < reply_of.size(); ++c) {
      std::copy_n(&replies_in[reply_of[c] * tie_doubles], tie_doubles,
                  &in_candidate_order[c * tie_doubles]);
    }
    decide_ties(results, ties, received, in_candidate_order, corners,
                primitives_carry_outputs(layout));
  } catch (...) {
    code = THARNWICK_STAGE_FAILURE;
    write_message(points.message, "out of memory while computing distances");
  }
  // 1 before the agreement, so that a cancel there is every rank's.
  if (code == THARNWICK_SUCCESS) {
    code = progress_after(points.progress, points.message, 1.0, "after computing every distance");
  }
  *own_code = code;
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  return agreed;
}

int search_distributed(MPI_Comm comm, int rank, const ReinitCall& part, const UnitSizedMesh& unit,
                       const TravelLayout& layout, PackedPrimitives own, int* own_code,
                       const SpatialNodeGrid* plan_grid, NodeGroupBoxes* node_groups,
                       WideTree* kept_tree) {
  SearchPoints points;
  points.dimension = part.dimension;
  points.count = part.node_count > 0 ? static_cast<std::size_t>(part.node_count) : 0;
  points.coords = unit.node_coords;
  points.band = part.max_distance > 0.0 ? unit.length_unit.search_bound(part.max_distance)
                                        : kInfinity;
  points.thread_count = part.thread_count;
  points.progress = part.progress;
  points.message = part.message;
  if (plan_grid) points.order = &plan_grid->order;
  points.node_groups = node_groups;
  points.kept_tree = kept_tree;
  const DistanceTask task = distance_task(part, unit);
  const ResultRule rule(task);
  // Held by reference: a std::function of a reference_wrapper never
  // allocates, so no step outside the search's own agreements can throw.
  auto search_every_point = [&](const WideTree& tree, SurfacePrimitives& all,
                                const std::vector<std::uint32_t>& order) {
    std::vector<double>().swap(all.corners);  // the tree holds its own
    InterfaceExtension extension;
    if (part.outputs.any()) extension = interface_extension(tree, part.outputs, task.node_count, all);
    const InterfaceExtension* wanted = extension.wanted() ? &extension : nullptr;
    if (!plan_grid || !(points.band < kInfinity) || tree.leaves.empty()) {
      return distances_of_listed_nodes(tree, task, wanted, order.data(), order.size(),
                                       part.thread_count);
    }
    // A plan's clamped step, as the single-process plan's: the nodes that
    // can lie within the clamp of the primitives held, the rest the clamp.
    const BandNodes band = nodes_near_primitives(*plan_grid, order.size(), tree, points.band,
                                                 part.thread_count);
    const int measured = distances_of_listed_nodes(tree, task, wanted, band.nodes.data(),
                                                   band.nodes.size(), part.thread_count);
    if (measured == THARNWICK_SUCCESS) {
      write_clamp_beyond_band(tree, task, wanted, band.bits.data(), part.thread_count);
    }
    return measured;
  };
  auto write_answer_of_node = [&](std::size_t i, const double* answer) {
    write_answer(part, task, rule, i, answer);
  };
  auto no_nearest = [&](std::size_t i) {
    write_message(task.message,
                  "node %lld: no point of the iso-surface lies at a finite squared distance",
                  static_cast<long long>(i));
    return THARNWICK_GEOMETRY_FAILURE;
  };
  PointResults results;
  results.search_every_point = std::ref(search_every_point);
  results.write_answer = std::ref(write_answer_of_node);
  results.no_nearest = std::ref(no_nearest);
  return search_points_distributed(comm, rank, points, layout, std::move(own), results, own_code);
}

}  // namespace tharnwick
