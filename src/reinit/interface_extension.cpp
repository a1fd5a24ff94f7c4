// Closest points, nearest elements and fields extended from the interface
// (interface_extension.h).
#include "interface_extension.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tharnwick {
namespace {

inline double squared_distance(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

inline double dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The weights of the point of segment ab nearest to p: (1 - t, t).
void segment_weights(const double p[3], const double a[3], const double b[3], double* from_a,
                     double* to_b) {
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double length_squared = dot(ab, ab);
  double t = length_squared > 0.0 ? dot(ap, ab) / length_squared : 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  *from_a = 1.0 - t;
  *to_b = t;
}

void point_of_weights(const double* const corners[3], const double weights[3], int count,
                      double point[3]) {
  for (int d = 0; d < 3; ++d) {
    double x = 0.0;
    for (int c = 0; c < count; ++c) x += weights[c] * corners[c][d];
    point[d] = x;
  }
}

// The weights of the point of triangle abc nearest to p, by the triangle's
// Voronoi regions (Ericson, Real-Time Collision Detection, 5.1.5).
void triangle_region_weights(const double p[3], const double a[3], const double b[3],
                             const double c[3], double w[3]) {
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  w[0] = 1.0;
  w[1] = w[2] = 0.0;
  if (d1 <= 0.0 && d2 <= 0.0) return;
  const double bp[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) {
    w[0] = 0.0;
    w[1] = 1.0;
    return;
  }
  // The fractions below divide by sums of terms of one sign; a sum of 0
  // (a corner on another, or the query on one) is the corner itself.
  const auto fraction = [](double part, double whole) { return whole > 0.0 ? part / whole : 0.0; };
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double v = fraction(d1, d1 - d3);
    w[0] = 1.0 - v;
    w[1] = v;
    return;
  }
  const double cp[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) {
    w[0] = 0.0;
    w[2] = 1.0;
    return;
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    const double t = fraction(d2, d2 - d6);
    w[0] = 1.0 - t;
    w[2] = t;
    return;
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    const double t = fraction(d4 - d3, (d4 - d3) + (d5 - d6));
    w[0] = 0.0;
    w[1] = 1.0 - t;
    w[2] = t;
    return;
  }
  const double denominator = va + vb + vc;
  if (!(denominator > 0.0) || !std::isfinite(denominator)) return;  // corner a; edges below
  const double v = vb / denominator, t = vc / denominator;
  w[0] = 1.0 - v - t;
  w[1] = v;
  w[2] = t;
}

}  // namespace

void closest_point_on_primitive(const WideTree& tree, std::size_t primitive, const double p[3],
                                double point[3], double weights[3]) {
  const int corners = tree.corners_per_primitive;
  const double* c = &tree.corners[primitive * 3 * static_cast<std::size_t>(corners)];
  const double* const corner[3] = {c, c + 3, corners == 3 ? c + 6 : c + 3};
  weights[2] = 0.0;
  if (corners == 2) {
    segment_weights(p, corner[0], corner[1], &weights[0], &weights[1]);
    point_of_weights(corner, weights, 2, point);
    return;
  }
  // The regions' answer, unless an edge is nearer: on a needle or a sliver
  // the regions' products lose their digits, the edges do not.
  triangle_region_weights(p, corner[0], corner[1], corner[2], weights);
  point_of_weights(corner, weights, 3, point);
  double best = squared_distance(p, point);
  for (int e = 0; e < 3; ++e) {
    const int from = e, to = (e + 1) % 3;
    double candidate[3] = {0.0, 0.0, 0.0};
    segment_weights(p, corner[from], corner[to], &candidate[from], &candidate[to]);
    double q[3];
    point_of_weights(corner, candidate, 3, q);
    const double d = squared_distance(p, q);
    if (d < best || std::isnan(best)) {
      best = d;
      for (int k = 0; k < 3; ++k) {
        weights[k] = candidate[k];
        point[k] = q[k];
      }
    }
  }
}

InterfaceExtension interface_extension(const WideTree& tree, const InterfaceOutputs& outputs,
                                       std::size_t node_count,
                                       const SurfacePrimitives& primitives, int own_rank) {
  InterfaceExtension extension;
  extension.outputs = outputs;
  extension.node_count = node_count;
  const std::size_t count = tree.source.size();
  const std::size_t corners = static_cast<std::size_t>(tree.corners_per_primitive);
  if (outputs.nearest_elements) {
    extension.elements.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
      extension.elements[j] = primitives.elements[tree.source[j]];
    }
  }
  if (outputs.nearest_ranks) {
    extension.ranks.assign(count, own_rank);
    if (!primitives.ranks.empty()) {
      for (std::size_t j = 0; j < count; ++j) extension.ranks[j] = primitives.ranks[tree.source[j]];
    }
  }
  const std::size_t fields = static_cast<std::size_t>(outputs.field_count);
  if (fields > 0) {
    extension.corner_values.resize(count * corners * fields);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t source = tree.source[j];
      for (std::size_t c = 0; c < corners; ++c) {
        double* values = &extension.corner_values[(j * corners + c) * fields];
        if (!primitives.corner_values.empty()) {
          std::copy_n(&primitives.corner_values[(source * corners + c) * fields], fields, values);
          continue;
        }
        const CornerEdge& edge = primitives.corner_edges[source * corners + c];
        for (std::size_t f = 0; f < fields; ++f) {
          values[f] = value_at_corner(outputs.fields + f * node_count, edge);
        }
      }
    }
  }
  return extension;
}

void write_interface_outputs(const InterfaceExtension& extension, const WideTree& tree,
                             const LengthUnit& unit, std::size_t node, const double p[3],
                             std::int64_t nearest) {
  const InterfaceOutputs& out = extension.outputs;
  const std::size_t nodes = extension.node_count;
  const std::size_t fields = static_cast<std::size_t>(out.field_count);
  if (nearest < 0) {
    if (out.closest_points) {
      for (int d = 0; d < 3; ++d) {
        out.closest_points[3 * node + d] = std::numeric_limits<double>::quiet_NaN();
      }
    }
    if (out.nearest_elements) out.nearest_elements[node] = -1;
    if (out.nearest_ranks) out.nearest_ranks[node] = -1;
    for (std::size_t f = 0; f < fields; ++f) {
      out.extended_fields[f * nodes + node] = out.fields[f * nodes + node];
    }
    return;
  }
  const std::size_t j = static_cast<std::size_t>(nearest);
  double point[3], weights[3];
  closest_point_on_primitive(tree, j, p, point, weights);
  if (out.closest_points) {
    for (int d = 0; d < 3; ++d) out.closest_points[3 * node + d] = unit.to_caller(point[d], 0.0);
  }
  if (out.nearest_elements) out.nearest_elements[node] = extension.elements[j];
  if (out.nearest_ranks) out.nearest_ranks[node] = extension.ranks[j];
  const std::size_t corners = static_cast<std::size_t>(tree.corners_per_primitive);
  for (std::size_t f = 0; f < fields; ++f) {
    double value = 0.0;
    for (std::size_t c = 0; c < corners; ++c) {
      value += weights[c] * extension.corner_values[(j * corners + c) * fields + f];
    }
    out.extended_fields[f * nodes + node] = value;
  }
}

}  // namespace tharnwick
