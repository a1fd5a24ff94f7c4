// The exported entry point and its argument checks.
#include "reinit_stages.h"

#include <tharnwick/tharnwick.h>

#include <cmath>
#include <cstddef>

namespace tharnwick {

int validate_inputs(int dimension, int node_count, const double* node_coords,
                    int element_count, const int* element_types,
                    const int* element_offsets, const int* element_connectivity,
                    const double* node_phi, double iso_value, double max_distance,
                    const double* out_distance) {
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

  const std::size_t nodes = static_cast<std::size_t>(node_count);
  for (std::size_t i = 0; i < nodes; ++i) {
    const double* xyz = node_coords + 3 * i;
    if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) ||
        !std::isfinite(xyz[2]) || !std::isfinite(node_phi[i])) {
      return THARNWICK_INVALID_INPUT;
    }
  }

  const std::size_t elements = static_cast<std::size_t>(element_count);
  for (std::size_t e = 0; e < elements; ++e) {
    const int type = element_types[e];
    const int expected_nodes = nodes_per_element_type(type);
    if (expected_nodes < 0) return THARNWICK_UNUSABLE_ELEMENT_TYPE;
    if (!element_type_accepted_in_dimension(type, dimension)) {
      return THARNWICK_UNUSABLE_ELEMENT_TYPE;
    }
    const int begin = element_offsets[e];
    const int end = element_offsets[e + 1];
    if (end < begin) return THARNWICK_INVALID_INPUT;
    // Both offsets are non-negative here (the chain starts at 0 and only
    // grows), so the difference cannot overflow.
    if (end - begin != expected_nodes) return THARNWICK_INVALID_INPUT;
    for (int k = begin; k < end; ++k) {
      const int node = element_connectivity[k];
      if (node < 0 || node >= node_count) return THARNWICK_INVALID_INPUT;
    }
  }
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick

extern "C" THARNWICK_API int tharnwick_reinitialize_signed_distance(
    int dimension, int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance) {
  using namespace tharnwick;
  const int invalid = validate_inputs(
      dimension, node_count, node_coords, element_count, element_types,
      element_offsets, element_connectivity, node_phi, iso_value, max_distance,
      out_distance);
  if (invalid != THARNWICK_SUCCESS) return invalid;

  // A C host cannot unwind a C++ exception, so whatever a stage throws
  // (std::bad_alloc above all) ends here. The smart pointers release the
  // grid and the level set while it passes.
  try {
    vtkSmartPointer<vtkUnstructuredGrid> grid = build_unstructured_grid(
        node_count, node_coords, element_count, element_types, element_offsets,
        element_connectivity, node_phi);
    if (!grid) return THARNWICK_GEOMETRY_FAILURE;

    vtkSmartPointer<vtkPolyData> level_set =
        extract_zero_level_set(grid, iso_value);
    if (!level_set) return THARNWICK_EMPTY_LEVEL_SET;

    const int result =
        compute_signed_distances(level_set, node_count, node_coords, node_phi,
                                 iso_value, max_distance, out_distance);
    level_set = nullptr;  // the level set goes before the grid
    return result;
  } catch (...) {
    return THARNWICK_STAGE_FAILURE;
  }
}
