#include "input_checks.h"

#include "call_message.h"
#include "parallel_runs.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

namespace tharnwick {
namespace {

// Each thread takes this many nodes or elements at a time.
constexpr std::size_t kCheckRun = 1 << 16;

inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

// Node i's coordinates and value are finite; otherwise the first that is not
// is explained.
bool node_is_valid(const ReinitCall& call, std::size_t i) {
  const double* xyz = call.node_coords + 3 * i;
  return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]) &&
         std::isfinite(call.node_phi[i]);
}

void explain_node_fault(const ReinitCall& call, std::size_t i) {
  const double* xyz = call.node_coords + 3 * i;
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(xyz[axis])) {
      write_message(call.message, "node %lld: coordinate %c is not finite (%s)", as_number(i),
                    "xyz"[axis], number_text(xyz[axis]).text);
      return;
    }
  }
  write_message(call.message, "node %lld: phi is not finite (%s)", as_number(i),
                number_text(call.node_phi[i]).text);
}

// The checks of element e that read only its type and its two offsets, in
// their order: 0, or the code of the first that fails, explained when asked.
// Safe on offsets not yet known to be valid: the difference is taken in 64
// bits.
int element_shape_fault(const ReinitCall& call, ElementTypeSet types, std::size_t e,
                        bool explain) {
  const int code = call.element_types[e];
  const int expected_nodes = accepted_node_count(code, call.dimension, types);
  if (expected_nodes < 0) {
    if (explain) {
      if (nodes_per_element_type(code, ElementTypeSet::with_pyramid) < 0) {
        write_message(call.message, "element %lld: type code %d is not an element type (1 to 6)",
                      as_number(e), code);
      } else if (nodes_per_element_type(code, types) < 0) {
        write_message(call.message,
                      "element %lld: a %s (type %d) is taken by the fast and MPI functions only",
                      as_number(e), element_type_name(code), code);
      } else {
        write_message(call.message, "element %lld: a %s (type %d) does not fit a %d-D mesh",
                      as_number(e), element_type_name(code), code, call.dimension);
      }
    }
    return THARNWICK_UNUSABLE_ELEMENT_TYPE;
  }
  const long long begin = call.element_offsets[e];
  const long long end = call.element_offsets[e + 1];
  if (end < begin) {
    if (explain) {
      write_message(call.message, "element %lld: offsets %lld to %lld decrease", as_number(e),
                    begin, end);
    }
    return THARNWICK_INVALID_INPUT;
  }
  if (end - begin != expected_nodes) {
    if (explain) {
      write_message(call.message, "element %lld: offsets %lld to %lld hold %lld nodes; a %s has %d",
                    as_number(e), begin, end, end - begin, element_type_name(code),
                    expected_nodes);
    }
    return THARNWICK_INVALID_INPUT;
  }
  return THARNWICK_SUCCESS;
}

// The node indices of element e lie in range. Only for an element whose
// offsets, and those of every element before it, passed their checks: the
// offsets are then true positions in element_connectivity.
bool element_indices_are_valid(const ReinitCall& call, std::size_t e, bool explain) {
  for (int k = call.element_offsets[e]; k < call.element_offsets[e + 1]; ++k) {
    const int node = call.element_connectivity[k];
    if (node < 0 || node >= call.node_count) {
      if (explain) {
        write_message(call.message, "element %lld: node index %d is out of range (%d nodes)",
                      as_number(e), node, call.node_count);
      }
      return false;
    }
  }
  return true;
}

// The checks that read no array beyond its first entry.
int check_scalars(const ReinitCall& call, EmptyCall empty) {
  if (call.dimension != 2 && call.dimension != 3) {
    write_message(call.message, "dimension is %d; it must be 2 or 3", call.dimension);
    return THARNWICK_INVALID_INPUT;
  }
  const bool empty_allowed = empty == EmptyCall::allowed && call_is_empty(call);
  if (!empty_allowed) {
    if (call.node_count < 1) {
      write_message(call.message, "node count is %d; it must be at least 1", call.node_count);
      return THARNWICK_INVALID_INPUT;
    }
    if (call.element_count < 1) {
      write_message(call.message, "element count is %d; it must be at least 1",
                    call.element_count);
      return THARNWICK_INVALID_INPUT;
    }
    const struct {
      const void* array;
      const char* name;
    } arrays[] = {{call.node_coords, "node_coords"},
                  {call.element_types, "element_types"},
                  {call.element_offsets, "element_offsets"},
                  {call.element_connectivity, "element_connectivity"},
                  {call.node_phi, "node_phi"},
                  {call.out_distance, "out_distance"}};
    for (const auto& argument : arrays) {
      if (!argument.array) {
        write_message(call.message, "%s is null", argument.name);
        return THARNWICK_INVALID_INPUT;
      }
    }
  }
  if (!std::isfinite(call.iso_value)) {
    write_message(call.message, "iso value is not finite (%s)", number_text(call.iso_value).text);
    return THARNWICK_INVALID_INPUT;
  }
  if (!std::isfinite(call.max_distance)) {
    write_message(call.message, "max distance is not finite (%s)",
                  number_text(call.max_distance).text);
    return THARNWICK_INVALID_INPUT;
  }
  if (!empty_allowed && call.element_offsets[0] != 0) {
    write_message(call.message, "element offsets start at %d; they must start at 0",
                  call.element_offsets[0]);
    return THARNWICK_INVALID_INPUT;
  }
  return THARNWICK_SUCCESS;
}

// The first index of [0, count) where fails holds, or count: each run finds
// its own first, and the smallest of those is the pass's.
template <typename Fails>
std::size_t first_failure(int thread_count, std::size_t count, Fails&& fails) {
  const std::size_t runs = (count + kCheckRun - 1) / kCheckRun;
  std::atomic<std::size_t> first{count};
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kCheckRun);
    for (std::size_t i = run * kCheckRun; i < end && i < first.load(); ++i) {
      if (fails(i)) {
        std::size_t seen = first.load();
        while (i < seen && !first.compare_exchange_weak(seen, i)) {
        }
        break;
      }
    }
    return true;
  });
  return first.load();
}

}  // namespace

int check_call(const ReinitCall& call, ElementTypeSet types, EmptyCall empty) {
  const int scalars = check_scalars(call, empty);
  if (scalars != THARNWICK_SUCCESS) return scalars;
  if (call_is_empty(call)) return THARNWICK_SUCCESS;  // reached only where allowed
  const int threads = call.thread_count;
  const std::size_t nodes = static_cast<std::size_t>(call.node_count);
  const std::size_t elements = static_cast<std::size_t>(call.element_count);

  const std::size_t node_fault =
      first_failure(threads, nodes, [&](std::size_t i) { return !node_is_valid(call, i); });
  if (node_fault < nodes) {
    explain_node_fault(call, node_fault);
    return THARNWICK_INVALID_INPUT;
  }
  // Types and offsets first, reading nothing else. The offsets of every
  // element before the first faulty one are then true positions, and only
  // those elements' indices are read.
  const std::size_t shape_fault = first_failure(threads, elements, [&](std::size_t e) {
    return element_shape_fault(call, types, e, false) != THARNWICK_SUCCESS;
  });
  const std::size_t index_fault = first_failure(threads, shape_fault, [&](std::size_t e) {
    return !element_indices_are_valid(call, e, false);
  });
  if (index_fault < shape_fault) {
    element_indices_are_valid(call, index_fault, true);
    return THARNWICK_INVALID_INPUT;
  }
  if (shape_fault < elements) return element_shape_fault(call, types, shape_fault, true);
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick
