// The primitives as they travel between ranks (primitive_packing.h).
#include "primitive_packing.h"

#include "reinit/interface_extension.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tharnwick {

// Whether the primitives travel with more than their corners.
bool primitives_carry_outputs(const TravelLayout& layout) {
  return layout.with_owners || layout.field_count > 0;
}

// The width of a travelling primitive: its corners; with outputs its
// element's key; with owners its element's rank and index there; then
// field_count values a corner.
std::size_t primitive_width(const TravelLayout& layout, int corners) {
  return 3 * static_cast<std::size_t>(corners) + (primitives_carry_outputs(layout) ? 3 : 0) +
         (layout.with_owners ? 2 : 0) +
         static_cast<std::size_t>(corners) * static_cast<std::size_t>(layout.field_count);
}

// The rank's own primitives as they travel. Without interface outputs the
// corners move as they are.
PackedPrimitives pack_primitives(SurfacePrimitives own, const TravelLayout& layout, int rank,
                                 const ReinitCall& part) {
  PackedPrimitives packed;
  packed.corners_per_primitive = own.corners_per_primitive;
  packed.width = primitive_width(layout, own.corners_per_primitive);
  const std::size_t corner_values = own.values_per_primitive();
  if (!primitives_carry_outputs(layout)) {
    packed.values = std::move(own.corners);
    return packed;
  }
  const std::size_t count = own.count();
  const std::size_t corners = static_cast<std::size_t>(own.corners_per_primitive);
  const std::size_t fields = static_cast<std::size_t>(layout.field_count);
  const std::size_t nodes = static_cast<std::size_t>(part.node_count);
  packed.values.resize(count * packed.width);
  for (std::size_t p = 0; p < count; ++p) {
    double* out = std::copy_n(&own.corners[p * corner_values], corner_values,
                              &packed.values[p * packed.width]);
    out = std::copy_n(&own.element_keys[3 * p], 3, out);
    if (layout.with_owners) {
      *out++ = rank;
      *out++ = own.elements[p];
    }
    for (std::size_t c = 0; c < corners; ++c) {
      for (std::size_t f = 0; f < fields; ++f) {
        *out++ = value_at_corner(part.outputs.fields + f * nodes,
                                 own.corner_edges[p * corners + c]);
      }
    }
  }
  return packed;
}

// The primitives received, as the tree and the interface outputs take them.
SurfacePrimitives unpack_primitives(PackedPrimitives packed, const TravelLayout& layout) {
  SurfacePrimitives primitives;
  primitives.corners_per_primitive = packed.corners_per_primitive;
  const std::size_t corner_values = primitives.values_per_primitive();
  if (!primitives_carry_outputs(layout)) {
    primitives.corners = std::move(packed.values);
    return primitives;
  }
  const std::size_t count = packed.count();
  const std::size_t per_corner = static_cast<std::size_t>(layout.field_count);
  const std::size_t field_values = static_cast<std::size_t>(packed.corners_per_primitive) * per_corner;
  primitives.corners.resize(count * corner_values);
  if (layout.with_owners) {
    primitives.ranks.resize(count);
    primitives.elements.resize(count);
  }
  primitives.corner_values.resize(count * field_values);
  primitives.element_keys.resize(3 * count);
  for (std::size_t p = 0; p < count; ++p) {
    const double* in = &packed.values[p * packed.width];
    std::copy_n(in, corner_values, &primitives.corners[p * corner_values]);
    in += corner_values;
    std::copy_n(in, 3, &primitives.element_keys[3 * p]);
    in += 3;
    if (layout.with_owners) {
      primitives.ranks[p] = static_cast<int>(in[0]);
      primitives.elements[p] = static_cast<int>(in[1]);
      in += 2;
    }
    std::copy_n(in, field_values, primitives.corner_values.data() + p * field_values);
  }
  return primitives;
}

}  // namespace tharnwick
