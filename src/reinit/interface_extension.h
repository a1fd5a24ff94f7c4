// What the interface holds at each node's nearest point: the point itself,
// the element whose contour primitive holds it, and nodal fields interpolated
// there. Filled by the distance stage from the nearest primitive its search
// finds.
#ifndef THARNWICK_SRC_REINIT_INTERFACE_EXTENSION_H
#define THARNWICK_SRC_REINIT_INTERFACE_EXTENSION_H

#include "reinit_call.h"
#include "primitive_distance.h"
#include "surface_primitives.h"
#include "unit_scaling.h"
#include "wide_tree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// The outputs of a call and what the queries need to fill them, by
// primitive in the tree's order.
struct InterfaceExtension {
  InterfaceOutputs outputs;
  std::size_t node_count = 0;
  // The caller's element of each primitive; empty unless nearest_elements
  // is wanted.
  std::vector<int> elements;
  // The rank that owns each primitive's element; empty unless nearest_ranks
  // is wanted.
  std::vector<int> ranks;
  // Field f at corner c of primitive j: corner_values[(j * corners + c) *
  // field_count + f], where corners is the tree's corners_per_primitive.
  std::vector<double> corner_values;

  bool wanted() const { return outputs.any(); }
};

// The extension of a call's outputs over tree, from what the contour kept
// of each primitive in its own order (the tree's source order): elements,
// needed only for nearest elements; ranks, only for nearest ranks (which
// only the distributed call asks for, and whose primitives all carry their
// rank); and for extended
// fields either corner_values carried with the primitives, or corner_edges, from
// which the corner values are read out of outputs.fields here, before any
// node's output is written, so that extended_fields may be fields itself.
InterfaceExtension interface_extension(const WideTree& tree, const InterfaceOutputs& outputs,
                                       std::size_t node_count,
                                       const SurfacePrimitives& primitives);

// A field's value at a contour corner: interpolated along its edge as the
// corner was; a field equal at both ends is that value, bit for bit.
inline double value_at_corner(const double* field, const CornerEdge& edge) {
  const double from = field[edge.from_node], to = field[edge.to_node];
  const double difference = to - from;
  return difference == 0.0 ? from : from + edge.weight * difference;
}

// The point of primitive j (tree order) nearest to p, by the region
// decision of the search's own distance (primitive_distance.h).
PrimitivePoint closest_point_on_primitive(const WideTree& tree, std::size_t primitive,
                                          const double p[3]);

// Node i's entries of the outputs, p its position in the stage's unit,
// nearest the primitive found (tree order), or -1 for none (beyond the
// clamp): NaN, -1 and its own field values.
void write_interface_outputs(const InterfaceExtension& extension, const WideTree& tree,
                             const LengthUnit& unit, std::size_t node, const double p[3],
                             std::int64_t nearest);

}  // namespace tharnwick

#endif
