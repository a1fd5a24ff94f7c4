// A mesh and level set of extreme magnitude brought to unit size by a power
// of two (unit_scaling.cpp), and the unit that the later stages' lengths are
// in.
#ifndef THARNWICK_SRC_REINIT_UNIT_SCALING_H
#define THARNWICK_SRC_REINIT_UNIT_SCALING_H

#include <cstddef>
#include <vector>

namespace tharnwick {

// The largest magnitude of count values and of also, read on up to
// thread_count threads.
double largest_magnitude(int thread_count, std::size_t count, const double* values,
                         double also);

// The unit of the coordinates a stage sees: the caller's, or 2^exponent of
// them for a mesh that was brought to unit size.
struct LengthUnit {
  int exponent = 0;
  // The caller's clamp in this unit, for the search: exact where it can be,
  // otherwise moved to where it changes nothing, as to_caller clamps again.
  double search_bound(double max_distance) const;
  // A distance in this unit, in the caller's unit and clamped to the
  // caller's max_distance when that is > 0.
  double to_caller(double distance, double max_distance) const;
};

// A mesh's coordinates and level set as the stages see them: the caller's
// arrays, or copies scaled by a power of two (exact) where their largest
// magnitude lies outside [2^-64, 2^64]. The level set's signs stay the
// caller's: only the contour reads contour_phi.
struct UnitSizedMesh {
  LengthUnit length_unit;
  const double* node_coords = nullptr;  // the caller's, or scaled_coords
  const double* contour_phi = nullptr;  // the caller's, or scaled_phi
  double contour_iso_value = 0.0;
  std::vector<double> scaled_coords;
  std::vector<double> scaled_phi;
};

// Fills *mesh for the given magnitudes (largest_magnitude of the coordinates,
// and of the level set with the iso value); the caller's arrays must outlive
// it. The magnitudes may be those of a larger mesh this one is part of.
void bring_to_unit_size(int node_count, const double* node_coords, const double* node_phi,
                        double iso_value, double coordinate_magnitude,
                        double level_magnitude, UnitSizedMesh* mesh);

// The two halves of bring_to_unit_size: the coordinates (node_coords,
// scaled_coords, length_unit) and the level set (contour_phi, scaled_phi,
// contour_iso_value), each leaving the other's fields as they are.
void bring_coordinates_to_unit_size(int node_count, const double* node_coords,
                                    double coordinate_magnitude, UnitSizedMesh* mesh);
void bring_level_set_to_unit_size(int node_count, const double* node_phi, double iso_value,
                                  double level_magnitude, UnitSizedMesh* mesh);

}  // namespace tharnwick

#endif
