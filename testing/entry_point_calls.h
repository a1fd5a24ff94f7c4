// The library's entry points as one table for the tests: each row calls one
// of them on the same arguments, and says what sets it apart, so that a test
// of a behaviour they share runs over the rows instead of repeating itself
// for each. The distributed rows are in entry_point_calls_mpi.h.
//
//   reference   tharnwick_reinitialize_signed_distance: serial, VTK's contour
//               and cell locator, no pyramid; what the others are measured
//               against. Only in a build with VTK (THARNWICK_WITH_VTK 1):
//               without, it answers every call that passes the checks with
//               code 5, and the rows below leave it out.
//   fast        tharnwick_reinitialize_signed_distance_ex: its own search
//               tree, on 1, 4 or one thread per hardware thread
#ifndef THARNWICK_TESTING_ENTRY_POINT_CALLS_H
#define THARNWICK_TESTING_ENTRY_POINT_CALLS_H

#ifndef THARNWICK_WITH_VTK
#error "THARNWICK_WITH_VTK (0 or 1) says whether the library has the reference function"
#endif

#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace tharnwick {

// The eleven arguments that every entry point takes, as a caller passes
// them: tests of the argument checks set nulls and counts of their own,
// arguments_of fills them from a mesh.
struct EntryPointArguments {
  int dimension = 0;
  int node_count = 0;
  const double* node_coords = nullptr;
  int element_count = 0;
  const int* element_types = nullptr;
  const int* element_offsets = nullptr;
  const int* element_connectivity = nullptr;
  const double* node_phi = nullptr;
  double iso_value = 0.0;
  double max_distance = 0.0;
  double* out_distance = nullptr;
};

inline EntryPointArguments arguments_of(const LevelsetMeshData& mesh, const double* phi,
                                        double iso_value, double max_distance, double* out) {
  EntryPointArguments arguments;
  arguments.dimension = mesh.dimension;
  arguments.node_count = node_count_of(mesh);
  arguments.node_coords = mesh.node_coords.data();
  arguments.element_count = element_count_of(mesh);
  arguments.element_types = mesh.element_types.data();
  arguments.element_offsets = mesh.element_offsets.data();
  arguments.element_connectivity = mesh.element_connectivity.data();
  arguments.node_phi = phi;
  arguments.iso_value = iso_value;
  arguments.max_distance = max_distance;
  arguments.out_distance = out;
  return arguments;
}

// Which argument a test passes as null instead of its array.
enum class NullArray { none, coords, types, offsets, connectivity, phi, out };

// A call's arguments owned by the test, so that a row of faults can spoil
// any of them: counts, values, and an array passed as null.
struct OwnedArguments {
  int dimension = 0;
  int node_count = 0;
  std::vector<double> coords;
  int element_count = 0;
  std::vector<int> types, offsets, connectivity;
  std::vector<double> phi;
  double iso_value = 0.0;
  double max_distance = 0.0;
  NullArray null_array = NullArray::none;

  template <typename T>
  const T* pointer(const std::vector<T>& v, NullArray which) const {
    return null_array == which ? nullptr : v.data();
  }
  EntryPointArguments arguments(double* out) const {
    EntryPointArguments a;
    a.dimension = dimension;
    a.node_count = node_count;
    a.node_coords = pointer(coords, NullArray::coords);
    a.element_count = element_count;
    a.element_types = pointer(types, NullArray::types);
    a.element_offsets = pointer(offsets, NullArray::offsets);
    a.element_connectivity = pointer(connectivity, NullArray::connectivity);
    a.node_phi = pointer(phi, NullArray::phi);
    a.iso_value = iso_value;
    a.max_distance = max_distance;
    a.out_distance = null_array == NullArray::out ? nullptr : out;
    return a;
  }
};

inline OwnedArguments owned_arguments_of(const LevelsetMeshData& mesh) {
  OwnedArguments owned;
  owned.dimension = mesh.dimension;
  owned.node_count = node_count_of(mesh);
  owned.coords = mesh.node_coords;
  owned.element_count = element_count_of(mesh);
  owned.types = mesh.element_types;
  owned.offsets = mesh.element_offsets;
  owned.connectivity = mesh.element_connectivity;
  owned.phi = mesh.node_phi;
  return owned;
}

// One row of the table.
struct EntryPoint {
  const char* name;
  // Calls the entry point with these options as they are, null included;
  // the reference function takes none and ignores them. call_entry_point
  // passes the row's own.
  int (*call)(const EntryPointArguments& arguments, const tharnwick_options* options);
  // The row's own options: defaults with this thread count (0: one per
  // hardware thread). 1 for the reference function, which runs on the
  // caller's thread.
  int thread_count;
  // It takes a tharnwick_options record (threads, message).
  bool takes_options;
  // It takes THARNWICK_PYRAMID in 3-D; the others answer code 2.
  bool accepts_pyramids;
  // The reference function, whose results the others equal to rounding
  // (1e-12 of the mesh size).
  bool is_reference;
  // With codes 4 and 5, the entries from the failing node on are untouched;
  // otherwise any entry may have been written (threads, or ranks, work on
  // many nodes at once).
  bool failure_keeps_later_entries;
};

inline tharnwick_options options_with_threads(int thread_count) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = thread_count;
  return options;
}

inline tharnwick_options options_of(const EntryPoint& entry) {
  return options_with_threads(entry.thread_count);
}

inline int call_reference(const EntryPointArguments& a, const tharnwick_options*) {
  return tharnwick_reinitialize_signed_distance(
      a.dimension, a.node_count, a.node_coords, a.element_count, a.element_types,
      a.element_offsets, a.element_connectivity, a.node_phi, a.iso_value, a.max_distance,
      a.out_distance);
}

inline int call_fast(const EntryPointArguments& a, const tharnwick_options* options) {
  return tharnwick_reinitialize_signed_distance_ex(
      a.dimension, a.node_count, a.node_coords, a.element_count, a.element_types,
      a.element_offsets, a.element_connectivity, a.node_phi, a.iso_value, a.max_distance,
      a.out_distance, options);
}

inline constexpr EntryPoint kReference = {
    "reference", call_reference, /*thread_count=*/1, /*takes_options=*/false,
    /*accepts_pyramids=*/false, /*is_reference=*/true, /*failure_keeps_later_entries=*/true};

constexpr EntryPoint fast_entry_point(const char* name, int thread_count) {
  return {name, call_fast, thread_count, /*takes_options=*/true, /*accepts_pyramids=*/true,
          /*is_reference=*/false, /*failure_keeps_later_entries=*/false};
}

inline constexpr EntryPoint kFastOneThread = fast_entry_point("fast, 1 thread", 1);
// Threads of the call's own, as many as the mesh has runs of work for.
inline constexpr EntryPoint kFastFourThreads = fast_entry_point("fast, 4 threads", 4);
// The default options.
inline constexpr EntryPoint kFastHardwareThreads =
    fast_entry_point("fast, a thread per hardware thread", 0);

// The fast function's rows, and every entry point a single process reaches
// that computes in this build.
inline constexpr EntryPoint kFastEntryPoints[] = {kFastOneThread, kFastFourThreads,
                                                  kFastHardwareThreads};
inline constexpr EntryPoint kEntryPoints[] = {
#if THARNWICK_WITH_VTK
    kReference,
#endif
    kFastOneThread, kFastFourThreads, kFastHardwareThreads};

// What the rows are measured against: the reference function, or in a
// build without it the fast function on one thread, whose results equal
// the reference's to rounding (1e-12 of the mesh size).
inline constexpr EntryPoint kBaseline = THARNWICK_WITH_VTK ? kReference : kFastOneThread;

// The entry point with its own options.
inline int call_entry_point(const EntryPoint& entry, const EntryPointArguments& arguments) {
  const tharnwick_options options = options_of(entry);
  return entry.call(arguments, &options);
}

inline int call_entry_point(const EntryPoint& entry, const LevelsetMeshData& mesh,
                            const double* phi, double iso_value, double max_distance,
                            double* out) {
  return call_entry_point(entry, arguments_of(mesh, phi, iso_value, max_distance, out));
}

// The row's name as a test name, for the tests that take the rows as
// parameters: letters and digits, each other run of characters one '_'.
inline std::string test_name_of(const EntryPoint& entry) {
  std::string name;
  for (const char* c = entry.name; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

// How GoogleTest prints a row: by its name.
inline void PrintTo(const EntryPoint& entry, std::ostream* out) { *out << entry.name; }

}  // namespace tharnwick

#endif
