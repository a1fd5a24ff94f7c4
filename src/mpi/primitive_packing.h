// The primitives of the interface as they travel between ranks
// (primitive_packing.cpp): their corners, and what the call's interface
// outputs need of each, in rows of one width that every rank agrees on.
#ifndef THARNWICK_SRC_MPI_PRIMITIVE_PACKING_H
#define THARNWICK_SRC_MPI_PRIMITIVE_PACKING_H

#include "interface_exchange.h"
#include "reinit/reinit_call.h"
#include "reinit/surface_primitives.h"

#include <cstddef>

namespace tharnwick {

// What a travelling primitive carries beyond its corners, the same on every
// rank: with any of these its element's key (which decides between
// primitives with the same corners); with owners its element's rank and
// index there; and field_count values at each corner.
struct TravelLayout {
  int field_count = 0;
  bool with_owners = false;  // some rank asks for nearest elements or ranks
  // Answers to queries carry the primitive's unit normal (some rank asks
  // for the surface's face normals); the primitives travel without it.
  bool with_face_normals = false;
  // Answers carry the closest point, owner and element (and the fields and
  // normal) only when some rank asks for an output beyond the distance;
  // else the squared distance alone.
  bool answers_with_outputs = true;
};

// Whether the primitives travel with more than their corners.
bool primitives_carry_outputs(const TravelLayout& layout);

// Doubles a travelling primitive of `corners` corners takes.
std::size_t primitive_width(const TravelLayout& layout, int corners);

// The rank's own primitives as they travel, their corner values read from
// part's fields along each corner's edge. Without interface outputs the
// corners move as they are.
PackedPrimitives pack_primitives(SurfacePrimitives own, const TravelLayout& layout, int rank,
                                 const ReinitCall& part);

// The primitives received, as the tree and the interface outputs take them.
SurfacePrimitives unpack_primitives(PackedPrimitives packed, const TravelLayout& layout);

}  // namespace tharnwick

#endif
