// The volume (area in 2-D) of the part of a mesh below a level set's
// contour, measured on the elements exactly as the fast contour defines
// them: within each element the region bounded by the case table's pieces
// and by the parts of the element's faces below the iso value
// (contour_volume.cpp), so that one contour gives one volume.
#ifndef THARNWICK_SRC_REINIT_CONTOUR_VOLUME_H
#define THARNWICK_SRC_REINIT_CONTOUR_VOLUME_H

#include <cstdint>

namespace tharnwick {

// The volume below iso_value of one element of type element_type (1 to 6):
// corner_coords 3 per corner and corner_values one per corner, in the
// element table's order. A corner at or above the iso value is above, as
// in the contour. A curved quadrilateral face is split by its corners'
// coordinates, so that two elements sharing it split it alike. Positive for
// either orientation of the element.
double volume_below(int element_type, const double* corner_coords,
                    const double* corner_values, double iso_value);

// A sum of volumes that is exact whatever the order of its terms, so that
// threads and ranks add up to the same bits: each term is rounded once to
// a multiple of 2^-scale_exponent (terms at most 2^52 such units), then
// added as integers, split at bit 32 so that 2^31 terms cannot overflow.
struct VolumeSum {
  std::int64_t high = 0;   // the terms' units above bit 32, summed
  std::uint64_t low = 0;   // the terms' low 32 bits, summed
};

// The exponent that takes a term of magnitude up to largest_term to at
// most 2^52 units.
int volume_scale_exponent(double largest_term);
void add_volume(double term, int scale_exponent, VolumeSum* sum);
// A term already in units (at most 2^52 of them).
void add_units(std::int64_t units, VolumeSum* sum);
void add_sums(const VolumeSum& term, VolumeSum* sum);
// (a - b) in the caller's unit of volume, rounded once.
double sum_difference(const VolumeSum& a, const VolumeSum& b, int scale_exponent);
double sum_value(const VolumeSum& a, int scale_exponent);

}  // namespace tharnwick

#endif
