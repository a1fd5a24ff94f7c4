// The checks of a call's arguments, in the documented order: the first
// failure decides the result code and the message.
#ifndef THARNWICK_SRC_REINIT_INPUT_CHECKS_H
#define THARNWICK_SRC_REINIT_INPUT_CHECKS_H

#include "element_types.h"
#include "reinit_call.h"

namespace tharnwick {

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

}  // namespace tharnwick

#endif
