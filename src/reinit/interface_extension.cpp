// Closest points, nearest elements and fields extended from the interface
// (interface_extension.h).
#include "interface_extension.h"

#include <algorithm>
#include <limits>

namespace tharnwick {

// The corners of a primitive lie together in tree order, three doubles each, so primitive must be
// a tree index and not a source index. With triangles, primitive 2 starts at 2 * 3 * 3 = 18 and
// its corners are at 18, 21 and 24. The plain_reach_squared entry is read for triangles only.
PrimitivePoint closest_point_on_primitive(const WideTree& tree, std::size_t primitive,
                                          const double p[3]) {
  const std::size_t corners = static_cast<std::size_t>(tree.corners_per_primitive);
  const double* c = &tree.corners[primitive * 3 * corners];
  return corners == 2 ? closest_point_on_segment(p, c, c + 3)
                      : closest_point_on_triangle(p, c, c + 3, c + 6,
                                                  tree.plain_reach_squared[primitive]);
}

// Copies what the contour kept from source order into tree order, so that the index of a nearest
// primitive reads these lists directly, without going through tree.source for each node.
InterfaceExtension interface_extension(const WideTree& tree, const InterfaceOutputs& outputs,
                                       std::size_t node_count,
                                       const SurfacePrimitives& primitives) {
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
    // Without ranks from the contour every primitive gets rank 0, so a node that has a nearest
    // primitive reports 0 and only a node without one reports -1.
    extension.ranks.assign(count, 0);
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
        // Values carried with the primitives win over corner_edges, which must otherwise hold an
        // entry for each corner of each source primitive.
        if (!primitives.corner_values.empty()) {
          std::copy_n(&primitives.corner_values[(source * corners + c) * fields], fields, values);
          continue;
        }
        const CornerEdge& edge = primitives.corner_edges[source * corners + c];
        for (std::size_t f = 0; f < fields; ++f) {
          // The nodal input holds one whole field after another, while corner_values keeps the
          // fields of a corner side by side.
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
      // When extended_fields is fields itself, this leaves the entry as it was.
      out.extended_fields[f * nodes + node] = out.fields[f * nodes + node];
    }
    return;
  }
  const std::size_t j = static_cast<std::size_t>(nearest);
  const PrimitivePoint at = closest_point_on_primitive(tree, j, p);
  if (out.closest_points) {
    for (int d = 0; d < 3; ++d) {
      out.closest_points[3 * node + d] = unit.to_caller(at.point[d], 0.0);
    }
  }
  if (out.nearest_elements) out.nearest_elements[node] = extension.elements[j];
  if (out.nearest_ranks) out.nearest_ranks[node] = extension.ranks[j];
  const std::size_t corners = static_cast<std::size_t>(tree.corners_per_primitive);
  for (std::size_t f = 0; f < fields; ++f) {
    // Starts at field f of the first corner and passes fields as the step from one corner to the
    // next. With triangles and two fields, primitive 4 and f = 1 start at 4 * 3 * 2 + 1 = 25, and
    // the other corners' values are at 27 and 29.
    out.extended_fields[f * nodes + node] =
        interpolated_value(at, &extension.corner_values[j * corners * fields + f], fields,
                           tree.corners_per_primitive);
  }
}

}  // namespace tharnwick
