// The checks of a call's arguments, in the documented order: the first
// failure decides the result code and the message.
#ifndef THARNWICK_SRC_REINIT_INPUT_CHECKS_H
#define THARNWICK_SRC_REINIT_INPUT_CHECKS_H

#include "element_types.h"
#include "reinit_call.h"
#include "crossed_element_scan.h"

namespace tharnwick {

// Which arguments a check reads: all of a call's; the mesh alone (dimension,
// counts, coordinates, element arrays: what a plan checks once); the level
// set alone (node_phi, out_distance, iso value, max distance and phi: what a
// plan's step checks, on a mesh that passed before); or the coordinates
// alone (node_coords: new ones for a mesh that passed before).
enum class CheckedPart { call, mesh, level_set, coordinates };

// Whether a part without nodes and elements passes (a distributed call's
// rank may hold nothing) or is refused as any other count below 1.
enum class EmptyCall { refused, allowed };

// Checks the eleven arguments of the call: dimension, node count, element
// count, null arrays, iso value, max distance, element_offsets[0], every
// node's coordinates and phi, then element by element its type code, the
// dimension it fits, its offsets and its node indices. Returns 0, 1 or 2 at
// the first failure and explains it in call.message. The passes over nodes
// and elements run on call.thread_count threads and find the same first
// failure for every thread count: each run finds its own first, the smallest
// decides, and node indices are read only for elements before the first
// element whose type or offsets fail. Element types outside the set are
// unusable. An empty call, where allowed, has only its dimension, iso value
// and max distance checked. Reads the arrays, allocates nothing.
int check_call(const ReinitCall& call, ElementTypeSet types, EmptyCall empty = EmptyCall::refused);

// What the fast path takes from the checks' reading of the arrays: the
// largest magnitudes of the coordinates and of the level set (the iso value
// included), as largest_magnitude gives them, and the sign bits and crossed
// elements of the caller's level set at the caller's iso value.
struct CallScan {
  double coordinate_magnitude = 0.0;
  double level_magnitude = 0.0;
  CrossedElements crossed;
};

// check_call (an empty call refused) that also fills *scan in the same
// passes, so that each array is read once: the node pass gives the
// magnitudes and sign bits, the pass over the node indices the crossed
// elements. The same first failure and message as check_call, for every
// thread count; *scan is complete only when the checks pass. Allocates the
// sign bits and the crossed elements' list.
int check_and_scan_call(const ReinitCall& call, ElementTypeSet types, CallScan* scan);

// The checks of one part of a call, in the same order and with the same
// messages as check_call's of those arguments, filling *scan as far as the
// part's arrays go: the mesh and the coordinates give
// coordinate_magnitude, the level set
// level_magnitude and the sign bits (no crossed elements: the level set
// alone has none). The arguments of the other part are not read.
int check_and_scan_part(const ReinitCall& call, CheckedPart part, ElementTypeSet types,
                        CallScan* scan);

}  // namespace tharnwick

#endif
