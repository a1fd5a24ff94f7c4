// Keeping the volume below the iso value: after the distances, one constant
// shifts every value within the clamp so that the volume (area in 2-D)
// below the contour of the result equals that below the caller's contour
// (volume_shift.cpp). Over MPI the volumes are sums over the ranks, and
// every rank runs the same search to the same constant.
#ifndef THARNWICK_SRC_REINIT_VOLUME_SHIFT_H
#define THARNWICK_SRC_REINIT_VOLUME_SHIFT_H

#include "call_message.h"
#include "contour_volume.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// How a rank's partial volumes become the whole mesh's: sum and max replace
// their argument, in place, by the value over all ranks, and answer false
// when that failed. Null functions: one process, nothing to agree on.
struct VolumeAgreement {
  void* context = nullptr;
  bool (*sum)(void* context, VolumeSum* sum) = nullptr;
  bool (*max)(void* context, double* value) = nullptr;
};

// The mesh whose volumes are measured (validated; coordinates in the unit
// the stages see), and the threads to measure it on.
struct VolumeMesh {
  int dimension = 3;
  int element_count = 0;
  const int* element_types = nullptr;
  const int* element_offsets = nullptr;
  const int* element_connectivity = nullptr;
  const double* node_coords = nullptr;
  int thread_count = 1;
};

// Where the caller's level set puts each element, and the volume below it
// in those it crosses. The search sums only the differences between the
// result's volume and this one, element by element: an element on the same
// side of both contours adds nothing, and is never measured.
struct VolumeTarget {
  // The largest diagonal of a crossed element's box, in the unit of the
  // distances (the caller's): the scale of the first shifts tried.
  double length = 0.0;
  // Each element's side, two bits an element, 32 a word (kAbove 0,
  // kCrossed 1, kBelow 2).
  std::vector<std::uint64_t> sides;
  // The crossed elements, ascending, and the volume below the contour in
  // each, in the unit of the mesh's coordinates (rounded to units when
  // summed, once the units are known).
  std::vector<int> crossed_elements;
  std::vector<double> crossed_volumes;
};

// What a value becomes under the shift c: values at or beyond the clamp
// (max_distance > 0) stay, the others move by c and are clamped again.
inline double shifted_value(double value, double shift, double max_distance) {
  if (max_distance <= 0.0) return value + shift;
  if (!(value < max_distance && value > -max_distance)) return value;
  const double moved = value + shift;
  return moved > max_distance ? max_distance : (moved < -max_distance ? -max_distance : moved);
}

// A failed agreement among ranks; the distributed caller turns it into its
// own code.
constexpr int kVolumeAgreementFailed = -1;

// The volume of {node_phi < iso_value}, before the distances overwrite a
// level set given in place: one pass over the elements' values on the
// mesh's threads, the crossed ones measured. Collective over no ranks, so a
// rank that runs out of memory (std::bad_alloc) leaves none waiting.
void measure_volume_target(const VolumeMesh& mesh, const double* node_phi, double iso_value,
                           VolumeTarget* target);

// Finds c by a safeguarded search (the volume falls as c grows: bracketed,
// then regula falsi with the Illinois step and bisection when it stalls)
// until the volume of {shifted distance < 0} equals the target to a
// relative 2^-47 or c can move no further, and writes the shifted values
// into distances (node_count of them). The tolerance is relative to the
// volume below the contour within the crossed elements, which is less than
// the whole. c = 0 leaves every bit as it was.
// Each step measures only the elements within reach of the shifts still in
// question, their corners copied once; the rest adds a constant. The sums
// are those of every element's difference, in units fixed by the largest
// element measured, so the steps, and c, do not depend on how the elements
// are split (threads, ranks).
// *shift receives c. Returns 0; 5, explained, when no shift within the
// clamp reaches the target volume (distances untouched) or some rank ran
// out of memory (agreed before any rank waits for a sum); or
// kVolumeAgreementFailed.
int shift_to_volume(const VolumeMesh& mesh, const VolumeTarget& target, std::size_t node_count,
                    double* distances, double max_distance, const VolumeAgreement& agreement,
                    const CallMessage& message, double* shift);

}  // namespace tharnwick

#endif
