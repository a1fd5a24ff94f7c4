// The exported entry point and its argument checks.
#include "entry_options.h"
#include "parallel_runs.h"
#include "reinit_stages.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>

namespace tharnwick {

namespace {

// The checks of one node: its coordinates and value are finite.
inline bool node_is_valid(const double* node_coords, const double* node_phi, std::size_t i) {
  const double* xyz = node_coords + 3 * i;
  return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]) &&
         std::isfinite(node_phi[i]);
}

// The checks of element e that read only its type and its two offsets, in
// their order: 0, or the code of the first that fails. A code outside the set
// is an unusable type. Safe on offsets not yet known to be valid: the
// difference is taken in 64 bits.
inline int element_shape_fault(ElementTypeSet set, int dimension, const int* element_types,
                               const int* element_offsets, std::size_t e) {
  const int expected_nodes = accepted_node_count(element_types[e], dimension, set);
  if (expected_nodes < 0) return THARNWICK_UNUSABLE_ELEMENT_TYPE;
  const long long begin = element_offsets[e];
  const long long end = element_offsets[e + 1];
  if (end < begin) return THARNWICK_INVALID_INPUT;
  if (end - begin != expected_nodes) return THARNWICK_INVALID_INPUT;
  return THARNWICK_SUCCESS;
}

// The node indices of element e lie in range. Only for an element whose
// offsets, and those of every element before it, passed their checks: the
// offsets are then true positions in element_connectivity.
inline bool element_indices_are_valid(int node_count, const int* element_offsets,
                                      const int* element_connectivity, std::size_t e) {
  for (int k = element_offsets[e]; k < element_offsets[e + 1]; ++k) {
    const int node = element_connectivity[k];
    if (node < 0 || node >= node_count) return false;
  }
  return true;
}

// Steps that look at no array beyond its first entry.
int validate_scalars(int dimension, int node_count, const double* node_coords,
                     int element_count, const int* element_types, const int* element_offsets,
                     const int* element_connectivity, const double* node_phi,
                     double iso_value, double max_distance, const double* out_distance) {
  if (dimension != 2 && dimension != 3) return THARNWICK_INVALID_INPUT;
  if (node_count < 1) return THARNWICK_INVALID_INPUT;
  if (element_count < 1) return THARNWICK_INVALID_INPUT;
  if (!node_coords || !element_types || !element_offsets ||
      !element_connectivity || !node_phi || !out_distance) {
    return THARNWICK_INVALID_INPUT;
  }
  if (!std::isfinite(iso_value)) return THARNWICK_INVALID_INPUT;
  if (!std::isfinite(max_distance)) return THARNWICK_INVALID_INPUT;
  if (element_offsets[0] != 0) return THARNWICK_INVALID_INPUT;
  return THARNWICK_SUCCESS;
}

constexpr std::size_t kValidationRun = 1 << 16;

}  // namespace

int validate_inputs(int dimension, int node_count, const double* node_coords,
                    int element_count, const int* element_types,
                    const int* element_offsets, const int* element_connectivity,
                    const double* node_phi, double iso_value, double max_distance,
                    const double* out_distance) {
  const int scalars = validate_scalars(dimension, node_count, node_coords, element_count,
                                       element_types, element_offsets, element_connectivity,
                                       node_phi, iso_value, max_distance, out_distance);
  if (scalars != THARNWICK_SUCCESS) return scalars;

  const std::size_t nodes = static_cast<std::size_t>(node_count);
  for (std::size_t i = 0; i < nodes; ++i) {
    if (!node_is_valid(node_coords, node_phi, i)) return THARNWICK_INVALID_INPUT;
  }
  // Each element completely before the next: the first faulty one decides.
  const std::size_t elements = static_cast<std::size_t>(element_count);
  for (std::size_t e = 0; e < elements; ++e) {
    const int fault = element_shape_fault(ElementTypeSet::five_codes, dimension,
                                          element_types, element_offsets, e);
    if (fault != THARNWICK_SUCCESS) return fault;
    if (!element_indices_are_valid(node_count, element_offsets, element_connectivity, e)) {
      return THARNWICK_INVALID_INPUT;
    }
  }
  return THARNWICK_SUCCESS;
}

int validate_inputs_in_parallel(int thread_count, int dimension, int node_count,
                                const double* node_coords, int element_count,
                                const int* element_types, const int* element_offsets,
                                const int* element_connectivity, const double* node_phi,
                                double iso_value, double max_distance,
                                const double* out_distance) {
  const int scalars = validate_scalars(dimension, node_count, node_coords, element_count,
                                       element_types, element_offsets, element_connectivity,
                                       node_phi, iso_value, max_distance, out_distance);
  if (scalars != THARNWICK_SUCCESS) return scalars;
  const std::size_t nodes = static_cast<std::size_t>(node_count);
  const std::size_t elements = static_cast<std::size_t>(element_count);

  // The first failure of a pass over [0, count): each run finds its own
  // first, and the smallest of those is the pass's.
  auto first_failure = [&](std::size_t count, auto&& fails) {
    const std::size_t runs = (count + kValidationRun - 1) / kValidationRun;
    std::atomic<std::size_t> first{count};
    for_each_run(thread_count, runs, 1, [&](std::size_t run) {
      const std::size_t end = std::min(count, (run + 1) * kValidationRun);
      for (std::size_t i = run * kValidationRun; i < end && i < first.load(); ++i) {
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
  };

  if (first_failure(nodes, [&](std::size_t i) {
        return !node_is_valid(node_coords, node_phi, i);
      }) < nodes) {
    return THARNWICK_INVALID_INPUT;
  }
  // Types and offsets first, reading nothing else. The offsets of every
  // element before the first faulty one are then true positions, and only
  // those elements' indices are read. The fast entry points take pyramids.
  constexpr ElementTypeSet kFastTypes = ElementTypeSet::with_pyramid;
  const std::size_t shape_fault = first_failure(elements, [&](std::size_t e) {
    return element_shape_fault(kFastTypes, dimension, element_types, element_offsets, e) !=
           THARNWICK_SUCCESS;
  });
  const std::size_t index_fault = first_failure(shape_fault, [&](std::size_t e) {
    return !element_indices_are_valid(node_count, element_offsets, element_connectivity, e);
  });
  if (index_fault < shape_fault) return THARNWICK_INVALID_INPUT;
  if (shape_fault < elements) {
    return element_shape_fault(kFastTypes, dimension, element_types, element_offsets,
                               shape_fault);
  }
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick

namespace tharnwick {
namespace {

// What tells the two entry points apart; everything else is one pipeline.
struct PipelineChoice {
  // Check on threads, contour only the crossed elements (reading the
  // caller's arrays in place), and search with the settings' tree.
  bool fast_path;
  DistanceSettings distances;
};

int run_pipeline(const PipelineChoice& choice, int dimension, int node_count,
                 const double* node_coords, int element_count,
                 const int* element_types, const int* element_offsets,
                 const int* element_connectivity, const double* node_phi,
                 double iso_value, double max_distance, double* out_distance) {
  const int invalid =
      choice.fast_path
          ? validate_inputs_in_parallel(choice.distances.thread_count, dimension, node_count,
                                        node_coords, element_count, element_types,
                                        element_offsets, element_connectivity, node_phi,
                                        iso_value, max_distance, out_distance)
          : validate_inputs(dimension, node_count, node_coords, element_count, element_types,
                            element_offsets, element_connectivity, node_phi, iso_value,
                            max_distance, out_distance);
  if (invalid != THARNWICK_SUCCESS) return invalid;

  // A C host cannot unwind a C++ exception, so whatever a stage throws
  // (std::bad_alloc above all) ends here. The smart pointers release the
  // level set, then the grid, while it passes.
  try {
    // A mesh or a level set of extreme magnitude is computed on a copy
    // brought to unit size; the results come back in the caller's unit. The
    // signs are taken from the caller's values.
    const int threads = choice.fast_path ? choice.distances.thread_count : 1;
    const std::size_t nodes = static_cast<std::size_t>(node_count);
    UnitSizedMesh unit;
    bring_to_unit_size(node_count, node_coords, node_phi, iso_value,
                       largest_magnitude(threads, 3 * nodes, node_coords, 0.0),
                       largest_magnitude(threads, nodes, node_phi, iso_value), &unit);
    DistanceSettings distances = choice.distances;
    distances.length_unit = unit.length_unit;

    vtkSmartPointer<vtkUnstructuredGrid> grid =
        choice.fast_path
            ? build_interface_grid(node_count, unit.node_coords, element_count, element_types,
                                   element_offsets, element_connectivity, unit.contour_phi,
                                   unit.contour_iso_value)
            : build_unstructured_grid(node_count, unit.node_coords, element_count,
                                      element_types, element_offsets,
                                      element_connectivity, unit.contour_phi);
    if (!grid) return THARNWICK_GEOMETRY_FAILURE;

    vtkSmartPointer<vtkPolyData> level_set =
        extract_zero_level_set(grid, unit.contour_iso_value);
    if (!level_set) return THARNWICK_EMPTY_LEVEL_SET;

    return compute_signed_distances_with(distances, level_set, node_count, unit.node_coords,
                                         node_phi, iso_value, max_distance, out_distance);
  } catch (...) {
    return THARNWICK_STAGE_FAILURE;
  }
}

}  // namespace

bool read_options(const tharnwick_options* options, int* thread_count) {
  *thread_count = 0;
  if (!options) return true;
  if (options->struct_size < sizeof(std::size_t)) return false;
  if (options->struct_size >= offsetof(tharnwick_options, thread_count) + sizeof(int)) {
    if (options->thread_count < 0) return false;
    *thread_count = options->thread_count;
  }
  return true;
}

}  // namespace tharnwick

extern "C" THARNWICK_API int tharnwick_reinitialize_signed_distance(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance) {
  using namespace tharnwick;
  const PipelineChoice specified{false, DistanceSettings{}};
  return run_pipeline(specified, dimension, node_count, node_coords, element_count,
                      element_types, element_offsets, element_connectivity, node_phi,
                      iso_value, max_distance, out_distance);
}

extern "C" THARNWICK_API void tharnwick_options_init(tharnwick_options* options) {
  if (!options) return;
  *options = tharnwick_options{};
  options->struct_size = sizeof(tharnwick_options);
  options->thread_count = 0;
}

extern "C" THARNWICK_API int tharnwick_reinitialize_signed_distance_ex(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance, const tharnwick_options* options) {
  using namespace tharnwick;
  int thread_count = 0;
  if (!read_options(options, &thread_count)) return THARNWICK_INVALID_INPUT;
  if (thread_count == 0) {
    thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  const PipelineChoice fast{true, DistanceSettings{DistanceSearch::surface_tree, thread_count, {}}};
  return run_pipeline(fast, dimension, node_count, node_coords, element_count,
                      element_types, element_offsets, element_connectivity, node_phi,
                      iso_value, max_distance, out_distance);
}
