// The shift that keeps the volume as it was before its search kept a list
// of the elements within reach (previous_volume_shift.cpp): every element's
// side and volume units stored, and the passes over every element on each
// step until a bracket is found. bench_mass_keeping times it beside
// today's (volume_shift.h). It counts an element wholly below the caller's
// contour that the shifted one crosses by its volume alone, not less the
// whole element's (fixed since); the benchmark's meshes never have one.
#ifndef THARNWICK_BENCH_PREVIOUS_VOLUME_SHIFT_H
#define THARNWICK_BENCH_PREVIOUS_VOLUME_SHIFT_H

#include "reinit/volume_shift.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {
namespace previous_volume_shift {

struct VolumeTarget {
  int scale_exponent = 0;
  double length = 0.0;
  double crossed_volume = 0.0;
  std::vector<unsigned char> sides;
  std::vector<std::int64_t> crossed_units;
};

int measure_volume_target(const VolumeMesh& mesh, int dimension, const double* node_phi,
                          double iso_value, const VolumeAgreement& agreement,
                          VolumeTarget* target);

int shift_to_volume(const VolumeMesh& mesh, const VolumeTarget& target, std::size_t node_count,
                    double* distances, double max_distance, const VolumeAgreement& agreement,
                    const CallMessage& message, double* shift);

}  // namespace previous_volume_shift
}  // namespace tharnwick

#endif
