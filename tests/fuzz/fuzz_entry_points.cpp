// Arbitrary bytes decoded into a call of both entry points: each answers one
// of its codes, codes 1 to 3 leave out_distance as it was, code 0 leaves
// every entry finite and within the clamp, and both functions agree on the
// codes that their shared checks and contour decide. The fast function runs
// once more asking for every interface output: the same code and the same
// bits, a closest point and an element for every node within the clamp, none
// for the others.
#include "call_decoding.h"
#include "entry_point_calls.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Aborts, naming the line of the check, when a call breaks what it must
// keep.
void check_at(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_entry_points.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(condition) check_at((condition), __LINE__)

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// What a fast call with every interface output gave, when asked.
struct InterfaceResults {
  std::vector<double> closest, extended;
  std::vector<int> elements;
};

// Runs one entry point on the decoded call and checks what its code allows.
// With interface, the call also asks for closest points, nearest elements
// and two extended fields (the x coordinate and phi), which it checks too.
int call_and_check(const tharnwick::DecodedCall& call, const tharnwick::EntryPoint& entry,
                   InterfaceResults* interface = nullptr,
                   std::vector<double>* distances = nullptr) {
  std::vector<double> phi = call.phi;
  std::vector<double> separate(call.phi.size(), 1234.5);
  double* out = call.in_place ? phi.data() : separate.data();
  const std::vector<double> before = call.in_place ? phi : separate;
  // A count of 0 still gets real (empty-sized) arrays: never null.
  double placeholder = 0.0;
  int type_placeholder = 0;
  tharnwick::EntryPointArguments arguments;
  arguments.dimension = call.dimension;
  arguments.node_count = call.node_count;
  arguments.node_coords = call.node_count > 0 ? call.coords.data() : &placeholder;
  arguments.element_count = call.element_count;
  arguments.element_types = call.element_count > 0 ? call.types.data() : &type_placeholder;
  arguments.element_offsets = call.offsets.data();
  arguments.element_connectivity =
      call.connectivity.empty() ? &type_placeholder : call.connectivity.data();
  arguments.node_phi = call.node_count > 0 ? phi.data() : &placeholder;
  arguments.iso_value = call.iso_value;
  arguments.max_distance = call.max_distance;
  arguments.out_distance = call.node_count > 0 ? out : &placeholder;

  // The options as the bytes say, for the entry points that take them.
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = call.thread_count;
  const std::size_t sizes[] = {sizeof options, sizeof(std::size_t), 0, 4096};
  options.struct_size = sizes[call.struct_size_form];
  // A record larger than ours: the library reads only what it knows.
  struct Larger {
    tharnwick_options known;
    char future[4096];
  } larger{};
  const std::size_t nodes = static_cast<std::size_t>(std::max(call.node_count, 0));
  std::vector<double> fields(2 * nodes);
  for (std::size_t i = 0; i < nodes && 3 * i < call.coords.size() && i < call.phi.size(); ++i) {
    fields[i] = call.coords[3 * i];
    fields[nodes + i] = call.phi[i];
  }
  if (interface) {
    interface->closest.assign(3 * nodes, -7.0);
    interface->elements.assign(nodes, -7);
    interface->extended.assign(2 * nodes, -7.0);
    options.closest_points = interface->closest.data();
    options.nearest_elements = interface->elements.data();
    options.field_count = 2;
    options.fields = fields.data();
    options.extended_fields = interface->extended.data();
  }
  larger.known = options;
  const int result = entry.call(arguments, call.options_null ? nullptr : &larger.known);

  check(result >= THARNWICK_SUCCESS && result <= THARNWICK_STAGE_FAILURE);
  const std::vector<double>& after = call.in_place ? phi : separate;
  if (result >= THARNWICK_INVALID_INPUT && result <= THARNWICK_EMPTY_LEVEL_SET) {
    check(same_bits(after, before));
  }
  if (result == THARNWICK_SUCCESS) {
    for (double value : after) {
      check(std::isfinite(value));
      if (call.max_distance > 0.0) check(std::fabs(value) <= call.max_distance);
    }
  }
  if (distances) *distances = after;
  if (interface && result == THARNWICK_SUCCESS && !call.options_null &&
      call.struct_size_form != 1) {
    for (std::size_t i = 0; i < nodes; ++i) {
      const int element = interface->elements[i];
      if (std::isnan(interface->closest[3 * i])) {
        // Only a node at the clamp or beyond has none, and keeps its fields.
        check(call.max_distance > 0.0 && std::fabs(after[i]) == call.max_distance);
        check(element == -1);
        check(same_bits({interface->extended[i]}, {fields[i]}));
      } else {
        check(element >= 0 && element < call.element_count);
        for (int d = 0; d < 3; ++d) check(std::isfinite(interface->closest[3 * i + d]));
      }
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tharnwick::DecodedCall call = tharnwick::decode_call(data, size);
  const int reference = call_and_check(call, tharnwick::kReference);
  std::vector<double> plain, with_outputs;
  const int fast = call_and_check(call, tharnwick::kFastOneThread, nullptr, &plain);
  // Asking for the interface outputs changes neither the code nor a bit of
  // the distances.
  InterfaceResults interface;
  const int fast_with_outputs =
      call_and_check(call, tharnwick::kFastOneThread, &interface, &with_outputs);
  check(fast_with_outputs == fast);
  if (fast == THARNWICK_SUCCESS) check(same_bits(plain, with_outputs));
  // A record of one size_t holds no thread count: the default is taken.
  const bool thread_count_read = call.struct_size_form != 1;
  const bool options_valid =
      call.options_null ||
      (call.struct_size_form != 2 && (!thread_count_read || call.thread_count >= 0));
  if (!options_valid) {
    check(fast == THARNWICK_INVALID_INPUT);
  } else if (reference >= THARNWICK_INVALID_INPUT && reference <= THARNWICK_EMPTY_LEVEL_SET &&
             std::find(call.types.begin(), call.types.end(), THARNWICK_PYRAMID) ==
                 call.types.end()) {
    // Only the fast function takes pyramids: with one, the reference
    // function's code 2 (or an earlier 1) is not the fast one's.
    check(fast == reference);
  }
  return 0;
}
