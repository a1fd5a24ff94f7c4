#include "input_checks.h"

#include "call_message.h"
#include "parallel_runs.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tharnwick {
namespace {

// Each thread takes this many nodes or elements at a time.
constexpr std::size_t kCheckRun = 1 << 16;

inline long long as_number(std::size_t index) { return static_cast<long long>(index); }

// The arrays each part reads.
constexpr bool reads_coordinates(CheckedPart part) { return part != CheckedPart::level_set; }
constexpr bool reads_elements(CheckedPart part) {
  return part == CheckedPart::call || part == CheckedPart::mesh;
}
constexpr bool reads_level_set(CheckedPart part) {
  return part == CheckedPart::call || part == CheckedPart::level_set;
}

// Node i's coordinates and value are finite; otherwise the first that is not
// is explained.
// The checked part's arrays: coordinates unless only the level set is
// checked, phi unless only the mesh is.
bool node_is_valid(const ReinitCall& call, CheckedPart part, std::size_t i) {
  if (reads_coordinates(part)) {
    const double* xyz = call.node_coords + 3 * i;
    if (!(std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]))) return false;
  }
  return !reads_level_set(part) || std::isfinite(call.node_phi[i]);
}

void explain_node_fault(const ReinitCall& call, CheckedPart part, std::size_t i) {
  if (reads_coordinates(part)) {
    const double* xyz = call.node_coords + 3 * i;
    for (int axis = 0; axis < 3; ++axis) {
      if (!std::isfinite(xyz[axis])) {
        write_message(call.message, "node %lld: coordinate %c is not finite (%s)", as_number(i),
                      "xyz"[axis], number_text(xyz[axis]).text);
        return;
      }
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

// The checks that read no array beyond its first entry, of the checked part:
// the mesh's counts, arrays and first offset, the level set's arrays, iso
// value and max distance.
int check_scalars(const ReinitCall& call, CheckedPart part, EmptyCall empty) {
  const bool mesh = reads_elements(part);
  const bool level_set = reads_level_set(part);
  if (mesh && call.dimension != 2 && call.dimension != 3) {
    write_message(call.message, "dimension is %d; it must be 2 or 3", call.dimension);
    return THARNWICK_INVALID_INPUT;
  }
  const bool empty_allowed = empty == EmptyCall::allowed && call_is_empty(call);
  if (!empty_allowed) {
    if (mesh && call.node_count < 1) {
      write_message(call.message, "node count is %d; it must be at least 1", call.node_count);
      return THARNWICK_INVALID_INPUT;
    }
    if (mesh && call.element_count < 1) {
      write_message(call.message, "element count is %d; it must be at least 1",
                    call.element_count);
      return THARNWICK_INVALID_INPUT;
    }
    const struct {
      const void* array;
      const char* name;
      bool read;
    } arrays[] = {{call.node_coords, "node_coords", reads_coordinates(part)},
                  {call.element_types, "element_types", mesh},
                  {call.element_offsets, "element_offsets", mesh},
                  {call.element_connectivity, "element_connectivity", mesh},
                  {call.node_phi, "node_phi", level_set},
                  {call.out_distance, "out_distance", level_set}};
    for (const auto& argument : arrays) {
      if (argument.read && !argument.array) {
        write_message(call.message, "%s is null", argument.name);
        return THARNWICK_INVALID_INPUT;
      }
    }
  }
  if (level_set && !std::isfinite(call.iso_value)) {
    write_message(call.message, "iso value is not finite (%s)", number_text(call.iso_value).text);
    return THARNWICK_INVALID_INPUT;
  }
  if (level_set && !std::isfinite(call.max_distance)) {
    write_message(call.message, "max distance is not finite (%s)",
                  number_text(call.max_distance).text);
    return THARNWICK_INVALID_INPUT;
  }
  if (mesh && !empty_allowed && call.element_offsets[0] != 0) {
    write_message(call.message, "element offsets start at %d; they must start at 0",
                  call.element_offsets[0]);
    return THARNWICK_INVALID_INPUT;
  }
  return THARNWICK_SUCCESS;
}

// Lowers first to index unless it already holds a smaller one.
void lower_to(std::atomic<std::size_t>& first, std::size_t index) {
  std::size_t seen = first.load();
  while (index < seen && !first.compare_exchange_weak(seen, index)) {
  }
}

// Raises largest to value unless it already holds a larger one.
void raise_to(std::atomic<double>& largest, double value) {
  double seen = largest.load();
  while (value > seen && !largest.compare_exchange_weak(seen, value)) {
  }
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
        lower_to(first, i);
        break;
      }
    }
    return true;
  });
  return first.load();
}

// The pass over the nodes: the first node with a value of the checked part
// that is not finite (or node_count), and with scan the largest magnitudes
// and, where phi is read, the sign bits. Nodes go in words of 64, each
// word's checks without a branch; a word with a fault is searched again for
// its first. kPart decides at compile time which arrays are read.
template <CheckedPart kPart>
std::size_t first_node_fault_of(const ReinitCall& call, CallScan* scan) {
  constexpr bool kCoordinates = reads_coordinates(kPart);
  constexpr bool kPhi = reads_level_set(kPart);
  const std::size_t nodes = static_cast<std::size_t>(call.node_count);
  const std::size_t runs = (nodes + kCheckRun - 1) / kCheckRun;
  std::uint64_t* signs = nullptr;
  if (scan && kPhi) {
    scan->crossed.node_signs.assign((nodes + 63) / 64, 0);
    signs = scan->crossed.node_signs.data();
  }
  constexpr double kLargest = std::numeric_limits<double>::max();
  const double iso = call.iso_value;
  std::atomic<std::size_t> first{nodes};
  std::atomic<double> coordinate_largest{0.0};
  std::atomic<double> level_largest{kPhi ? std::fabs(iso) : 0.0};
  for_each_run(call.thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(nodes, (run + 1) * kCheckRun);
    double run_coordinates = 0.0, run_levels = 0.0;
    for (std::size_t word_begin = run * kCheckRun; word_begin < end; word_begin += 64) {
      if (word_begin >= first.load(std::memory_order_relaxed)) return true;
      const std::size_t word_end = std::min(end, word_begin + 64);
      bool finite = true;
      std::uint64_t word = 0;
      for (std::size_t i = word_begin; i < word_end; ++i) {
        if (kCoordinates) {
          const double* xyz = call.node_coords + 3 * i;
          const double x = std::fabs(xyz[0]), y = std::fabs(xyz[1]), z = std::fabs(xyz[2]);
          finite &= (x <= kLargest) & (y <= kLargest) & (z <= kLargest);
          run_coordinates = std::max(run_coordinates, std::max(x, std::max(y, z)));
        }
        if (kPhi) {
          const double phi = call.node_phi[i];
          finite &= std::fabs(phi) <= kLargest;
          run_levels = std::max(run_levels, std::fabs(phi));
          word |= static_cast<std::uint64_t>(phi >= iso) << (i - word_begin);
        }
      }
      if (!finite) {
        std::size_t i = word_begin;
        while (node_is_valid(call, kPart, i)) ++i;
        lower_to(first, i);
        return true;
      }
      if (signs) signs[word_begin / 64] = word;
    }
    raise_to(coordinate_largest, run_coordinates);
    raise_to(level_largest, run_levels);
    return true;
  });
  if (scan) {
    scan->coordinate_magnitude = coordinate_largest.load();
    scan->level_magnitude = level_largest.load();
  }
  return first.load();
}

std::size_t first_node_fault(const ReinitCall& call, CheckedPart part, CallScan* scan) {
  switch (part) {
    case CheckedPart::mesh:
      return first_node_fault_of<CheckedPart::mesh>(call, scan);
    case CheckedPart::level_set:
      return first_node_fault_of<CheckedPart::level_set>(call, scan);
    case CheckedPart::coordinates:
      return first_node_fault_of<CheckedPart::coordinates>(call, scan);
    case CheckedPart::call:
      break;
  }
  return first_node_fault_of<CheckedPart::call>(call, scan);
}

// The pass over the node indices of the elements before shape_fault (whose
// offsets are then true positions): the first element with an index out of
// range, or shape_fault; with scan also the crossed elements, tested on the
// sign bits in the same reading of the corners.
std::size_t first_index_fault(const ReinitCall& call, std::size_t shape_fault, CallScan* scan) {
  const std::size_t runs = (shape_fault + kCheckRun - 1) / kCheckRun;
  const bool find_crossed = scan && !scan->crossed.node_signs.empty();
  std::vector<std::vector<int>> run_crossed(find_crossed ? runs : 0);
  const std::uint64_t* signs = find_crossed ? scan->crossed.node_signs.data() : nullptr;
  const unsigned node_count = static_cast<unsigned>(call.node_count);
  std::atomic<std::size_t> first{shape_fault};
  for_each_run(call.thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(shape_fault, (run + 1) * kCheckRun);
    for (std::size_t e = run * kCheckRun; e < end; ++e) {
      const int* corners = call.element_connectivity + call.element_offsets[e];
      const int count = call.element_offsets[e + 1] - call.element_offsets[e];
      bool in_range = true;
      unsigned any = 0, all = 1;
      for (int k = 0; k < count; ++k) {
        // A negative index is a large unsigned one.
        in_range &= static_cast<unsigned>(corners[k]) < node_count;
        if (!in_range) break;
        if (signs) {
          const unsigned sign = node_sign(signs, corners[k]);
          any |= sign;
          all &= sign;
        }
      }
      if (!in_range) {
        lower_to(first, e);
        return true;
      }
      if (signs && any != 0 && all == 0) run_crossed[run].push_back(static_cast<int>(e));
      if ((e & 1023) == 0 && e > first.load(std::memory_order_relaxed)) return true;
    }
    return true;
  });
  const std::size_t fault = first.load();
  if (find_crossed && fault == shape_fault) {
    std::size_t total = 0;
    for (const std::vector<int>& found : run_crossed) total += found.size();
    scan->crossed.elements.reserve(total);
    for (const std::vector<int>& found : run_crossed) {
      scan->crossed.elements.insert(scan->crossed.elements.end(), found.begin(), found.end());
    }
  }
  return fault;
}

// The checks in their order; with scan, also what the fast contour needs,
// from the same reading of the arrays.
int check_passes(const ReinitCall& call, CheckedPart part, ElementTypeSet types,
                 EmptyCall empty, CallScan* scan) {
  const int scalars = check_scalars(call, part, empty);
  if (scalars != THARNWICK_SUCCESS) return scalars;
  if (call_is_empty(call)) return THARNWICK_SUCCESS;  // reached only where allowed
  const std::size_t nodes = static_cast<std::size_t>(call.node_count);
  const std::size_t elements = static_cast<std::size_t>(call.element_count);

  const std::size_t node_fault = first_node_fault(call, part, scan);
  if (node_fault < nodes) {
    explain_node_fault(call, part, node_fault);
    return THARNWICK_INVALID_INPUT;
  }
  if (!reads_elements(part)) return THARNWICK_SUCCESS;
  // Types and offsets first, reading nothing else. The offsets of every
  // element before the first faulty one are then true positions, and only
  // those elements' indices are read.
  const std::size_t shape_fault = first_failure(call.thread_count, elements, [&](std::size_t e) {
    return element_shape_fault(call, types, e, false) != THARNWICK_SUCCESS;
  });
  const std::size_t index_fault = first_index_fault(call, shape_fault, scan);
  if (index_fault < shape_fault) {
    element_indices_are_valid(call, index_fault, true);
    return THARNWICK_INVALID_INPUT;
  }
  if (shape_fault < elements) return element_shape_fault(call, types, shape_fault, true);
  return THARNWICK_SUCCESS;
}

}  // namespace

int check_call(const ReinitCall& call, ElementTypeSet types, EmptyCall empty) {
  return check_passes(call, CheckedPart::call, types, empty, nullptr);
}

int check_and_scan_call(const ReinitCall& call, ElementTypeSet types, CallScan* scan) {
  *scan = CallScan();
  return check_passes(call, CheckedPart::call, types, EmptyCall::refused, scan);
}

int check_and_scan_part(const ReinitCall& call, CheckedPart part, ElementTypeSet types,
                        CallScan* scan) {
  *scan = CallScan();
  return check_passes(call, part, types, EmptyCall::refused, scan);
}

}  // namespace tharnwick
