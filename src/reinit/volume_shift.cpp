// The search for the shift that keeps the volume. The volume below the
// contour of (distance + c) falls continuously as c grows, so a small probe
// and the secant through it start a bracket (steps doubling until the
// excess changes sign), which regula falsi with the Illinois step narrows,
// bisecting whenever a step would leave the bracket or three steps have not
// halved it. The volumes are exact sums of rounded terms
// (contour_volume.h), the same bits for every thread count and, summed over
// ranks, for every partition: so every rank takes the same steps to the
// same c.
//
// The excess at c is the sum over every element of its volume below the
// shifted contour less its volume below the caller's. An element on the
// same side of both, whatever c within the shifts in question, adds
// nothing. So one pass over every element lists those within reach (with
// their corners copied), each step measures only the list, and when the
// bracket narrows the elements that add nothing within it leave the list:
// the same integer sum, with far fewer terms measured. The units come from
// the largest element listed, so that no term passes 2^52 of them and the
// terms near a contour are not rounded in the units of elements far from
// it: a longer reach that lists larger elements starts the search again in
// larger units, a narrower list that holds only smaller ones goes on in
// smaller units.
#include "volume_shift.h"

#include "parallel_runs.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace tharnwick {
namespace {

// A multiple of 32, so that each run writes side words of its own.
constexpr std::size_t kElementsPerRun = 1 << 12;
constexpr std::size_t kListedPerRun = 1 << 9;
constexpr std::size_t kNodesPerRun = 1 << 14;
constexpr unsigned char kAbove = 0, kCrossed = 1, kBelow = 2;

std::size_t runs_of(std::size_t count, std::size_t per_run) {
  return (count + per_run - 1) / per_run;
}

// Calls per_run(run, begin, end) for the runs of the mesh's elements.
template <typename PerRun>
void for_each_element_run(const VolumeMesh& mesh, PerRun&& per_run) {
  const std::size_t elements = static_cast<std::size_t>(mesh.element_count);
  for_each_run(mesh.thread_count, runs_of(elements, kElementsPerRun), 1, [&](std::size_t run) {
    per_run(run, run * kElementsPerRun, std::min(elements, (run + 1) * kElementsPerRun));
    return true;
  });
}

std::int64_t units_of(double volume, int scale_exponent) {
  return std::llround(std::ldexp(volume, scale_exponent));
}

unsigned char side_of(double lowest, double highest, double iso_value) {
  if (highest < iso_value) return kBelow;
  return lowest < iso_value ? kCrossed : kAbove;
}

unsigned char side_in(const std::vector<std::uint64_t>& sides, std::size_t element) {
  return static_cast<unsigned char>((sides[element / 32] >> (2 * (element % 32))) & 3u);
}

// The caller's coordinates of an element's corners, 3 per corner; returns
// the corner count.
int corner_coords(const VolumeMesh& mesh, std::size_t element, double* coords) {
  const int begin = mesh.element_offsets[element];
  const int count = mesh.element_offsets[element + 1] - begin;
  for (int k = 0; k < count; ++k) {
    const double* x =
        mesh.node_coords + 3 * static_cast<std::size_t>(mesh.element_connectivity[begin + k]);
    coords[3 * k] = x[0];
    coords[3 * k + 1] = x[1];
    coords[3 * k + 2] = x[2];
  }
  return count;
}

// The elements that can add anything for the shifts within [-reach,
// reach], ascending, each with its distances' bounds, its side of the
// caller's contour and the units below it, and its corners' coordinates and
// distances copied (from start[i], corner by corner).
struct ListedElements {
  std::vector<int> elements;
  std::vector<unsigned char> types, before;
  std::vector<double> lowest, highest;
  std::vector<double> squared_diagonals;    // of the corners' boxes
  std::vector<double> before_volumes;       // crossed by the caller's contour
  std::vector<std::int64_t> before_units;  // the same in units, once known
  std::vector<std::size_t> starts;  // one more than elements
  std::vector<double> coords, values;
  std::vector<VolumeSum> partial;  // one a run of the list

  std::size_t size() const { return elements.size(); }
};

struct Found {
  int element;
  double lowest, highest;
};

// Lists the elements within reach: every one but those on the caller's
// side below (above) that stay below (above) for every shift up to reach
// (down to -reach). A shift keeps the order of the corners' values, so the
// bounds shifted tell an element's side. Returns the largest squared
// diagonal of a listed element's box, which bounds the terms measured.
double list_within_reach(const VolumeMesh& mesh, const VolumeTarget& target,
                         const double* distances, double max_distance, double reach,
                         ListedElements* listed) {
  *listed = ListedElements();
  const std::size_t elements = static_cast<std::size_t>(mesh.element_count);
  std::vector<std::vector<Found>> found(runs_of(elements, kElementsPerRun));
  for_each_element_run(mesh, [&](std::size_t run, std::size_t begin, std::size_t end) {
    std::vector<Found>& own = found[run];
    for (std::size_t e = begin; e < end; ++e) {
      const int* corner = mesh.element_connectivity + mesh.element_offsets[e];
      const int count = mesh.element_offsets[e + 1] - mesh.element_offsets[e];
      double low = distances[corner[0]], high = low;
      for (int k = 1; k < count; ++k) {
        const double v = distances[corner[k]];
        low = std::min(low, v);
        high = std::max(high, v);
      }
      const unsigned char before = side_in(target.sides, e);
      if (before == kBelow && shifted_value(high, reach, max_distance) < 0.0) continue;
      if (before == kAbove && !(shifted_value(low, -reach, max_distance) < 0.0)) continue;
      own.push_back(Found{static_cast<int>(e), low, high});
    }
  });
  std::size_t count = 0;
  for (const std::vector<Found>& own : found) count += own.size();
  listed->elements.resize(count);
  listed->types.resize(count);
  listed->before.resize(count);
  listed->lowest.resize(count);
  listed->highest.resize(count);
  listed->squared_diagonals.resize(count);
  listed->before_volumes.resize(count);
  listed->before_units.resize(count);
  listed->starts.resize(count + 1);
  listed->partial.resize(runs_of(count, kListedPerRun));
  std::size_t i = 0, corners = 0;
  for (const std::vector<Found>& own : found) {
    for (const Found& f : own) {
      listed->elements[i] = f.element;
      listed->lowest[i] = f.lowest;
      listed->highest[i] = f.highest;
      listed->starts[i] = corners;
      const std::size_t e = static_cast<std::size_t>(f.element);
      corners += static_cast<std::size_t>(mesh.element_offsets[e + 1] - mesh.element_offsets[e]);
      ++i;
    }
  }
  listed->starts[count] = corners;
  found = std::vector<std::vector<Found>>();
  listed->coords.resize(3 * corners);
  listed->values.resize(corners);
  const std::size_t runs = runs_of(count, kListedPerRun);
  std::vector<double> largest(runs, 0.0);
  for_each_run(mesh.thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(count, (run + 1) * kListedPerRun);
    double run_largest = 0.0;
    for (std::size_t j = run * kListedPerRun; j < end; ++j) {
      const std::size_t e = static_cast<std::size_t>(listed->elements[j]);
      const std::size_t start = listed->starts[j];
      const double* coords = &listed->coords[3 * start];
      const int corner_count = corner_coords(mesh, e, &listed->coords[3 * start]);
      const int* corner = mesh.element_connectivity + mesh.element_offsets[e];
      double lower[3] = {coords[0], coords[1], coords[2]};
      double upper[3] = {coords[0], coords[1], coords[2]};
      for (int k = 0; k < corner_count; ++k) {
        listed->values[start + k] = distances[corner[k]];
        for (int d = 0; d < 3; ++d) {
          lower[d] = std::min(lower[d], coords[3 * k + d]);
          upper[d] = std::max(upper[d], coords[3 * k + d]);
        }
      }
      double diagonal = 0.0;
      for (int d = 0; d < 3; ++d) diagonal += (upper[d] - lower[d]) * (upper[d] - lower[d]);
      run_largest = std::max(run_largest, diagonal);
      listed->squared_diagonals[j] = diagonal;
      listed->types[j] = static_cast<unsigned char>(mesh.element_types[e]);
      listed->before[j] = side_in(target.sides, e);
      listed->before_volumes[j] = 0.0;
      if (listed->before[j] == kCrossed) {
        const auto at = std::lower_bound(target.crossed_elements.begin(),
                                         target.crossed_elements.end(), listed->elements[j]);
        listed->before_volumes[j] =
            target.crossed_volumes[static_cast<std::size_t>(at - target.crossed_elements.begin())];
      }
    }
    largest[run] = run_largest;
    return true;
  });
  double most = 0.0;
  for (double v : largest) most = std::max(most, v);
  return most;
}

// What listed element i adds at the shift c: its volume below the shifted
// contour less its volume below the caller's, in units. The whole element
// is measured when it lies below either contour and the other crosses it
// or leaves it above.
std::int64_t listed_difference(const ListedElements& listed, std::size_t i, double c,
                               double max_distance, int scale_exponent) {
  const unsigned char before = listed.before[i];
  const unsigned char after = side_of(shifted_value(listed.lowest[i], c, max_distance),
                                      shifted_value(listed.highest[i], c, max_distance), 0.0);
  if (before == after && before != kCrossed) return 0;
  const std::size_t start = listed.starts[i];
  const int count = static_cast<int>(listed.starts[i + 1] - start);
  const double* coords = &listed.coords[3 * start];
  double values[8];
  std::int64_t whole = 0;
  if (after == kBelow || before == kBelow) {
    for (int k = 0; k < count; ++k) values[k] = -1.0;
    whole = units_of(volume_below(listed.types[i], coords, values, 0.0), scale_exponent);
  }
  std::int64_t after_units = after == kBelow ? whole : 0;
  if (after == kCrossed) {
    for (int k = 0; k < count; ++k) {
      values[k] = shifted_value(listed.values[start + k], c, max_distance);
    }
    after_units = units_of(volume_below(listed.types[i], coords, values, 0.0), scale_exponent);
  }
  const std::int64_t before_units =
      before == kCrossed ? listed.before_units[i] : (before == kBelow ? whole : 0);
  return after_units - before_units;
}

// Keeps in the list the elements that add anything for some shift within
// [lower, upper]: those crossed by either contour, or whose side the shift
// changes (a side moves one way with c, so its ends tell). Returns the
// largest squared diagonal of those kept.
double keep_those_adding_within(double lower, double upper, double max_distance,
                                ListedElements* listed) {
  std::size_t kept = 0, corners = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const unsigned char before = listed->before[i];
    const unsigned char at_lower =
        side_of(shifted_value(listed->lowest[i], lower, max_distance),
                shifted_value(listed->highest[i], lower, max_distance), 0.0);
    const unsigned char at_upper =
        side_of(shifted_value(listed->lowest[i], upper, max_distance),
                shifted_value(listed->highest[i], upper, max_distance), 0.0);
    if (before != kCrossed && at_lower == before && at_upper == before) continue;
    largest = std::max(largest, listed->squared_diagonals[i]);
    const std::size_t start = listed->starts[i], end = listed->starts[i + 1];
    listed->elements[kept] = listed->elements[i];
    listed->types[kept] = listed->types[i];
    listed->before[kept] = before;
    listed->lowest[kept] = listed->lowest[i];
    listed->highest[kept] = listed->highest[i];
    listed->squared_diagonals[kept] = listed->squared_diagonals[i];
    listed->before_volumes[kept] = listed->before_volumes[i];
    listed->before_units[kept] = listed->before_units[i];
    listed->starts[kept] = corners;
    if (corners != start) {  // forward, to places before the ones read
      for (std::size_t k = start; k < end; ++k) {
        const std::size_t to = corners + (k - start);
        listed->values[to] = listed->values[k];
        for (int d = 0; d < 3; ++d) listed->coords[3 * to + d] = listed->coords[3 * k + d];
      }
    }
    corners += end - start;
    ++kept;
  }
  listed->starts[kept] = corners;
  // Shrinking keeps the memory: nothing is allocated between sums.
  listed->elements.resize(kept);
  listed->types.resize(kept);
  listed->before.resize(kept);
  listed->lowest.resize(kept);
  listed->highest.resize(kept);
  listed->squared_diagonals.resize(kept);
  listed->before_volumes.resize(kept);
  listed->before_units.resize(kept);
  listed->starts.resize(kept + 1);
  listed->values.resize(corners);
  listed->coords.resize(3 * corners);
  listed->partial.resize(runs_of(kept, kListedPerRun));
  return largest;
}

}  // namespace

void measure_volume_target(const VolumeMesh& mesh, const double* node_phi, double iso_value,
                           VolumeTarget* target) {
  const std::size_t elements = static_cast<std::size_t>(mesh.element_count);
  const std::size_t runs = runs_of(elements, kElementsPerRun);
  // One pass over the values: each element's side, and the crossed ones
  // measured, with their boxes' diagonals (the first shifts' scale).
  std::vector<double> largest(runs, 0.0);
  std::vector<std::vector<int>> crossed(runs);
  std::vector<std::vector<double>> volumes(runs);
  target->sides.assign((elements + 31) / 32, 0);
  for_each_element_run(mesh, [&](std::size_t run, std::size_t begin, std::size_t end) {
    double run_largest = 0.0;
    std::uint64_t word = 0;
    for (std::size_t e = begin; e < end; ++e) {
      const int* corner = mesh.element_connectivity + mesh.element_offsets[e];
      const int count = mesh.element_offsets[e + 1] - mesh.element_offsets[e];
      double low = node_phi[corner[0]], high = low;
      for (int k = 1; k < count; ++k) {
        low = std::min(low, node_phi[corner[k]]);
        high = std::max(high, node_phi[corner[k]]);
      }
      const unsigned char side = side_of(low, high, iso_value);
      word |= static_cast<std::uint64_t>(side) << (2 * (e % 32));
      if (e % 32 == 31 || e + 1 == end) {
        target->sides[e / 32] = word;
        word = 0;
      }
      if (side != kCrossed) continue;
      double coords[24] = {}, values[8];
      corner_coords(mesh, e, coords);
      double lower[3] = {coords[0], coords[1], coords[2]};
      double upper[3] = {coords[0], coords[1], coords[2]};
      for (int k = 0; k < count; ++k) {
        values[k] = node_phi[corner[k]];
        for (int d = 0; d < 3; ++d) {
          lower[d] = std::min(lower[d], coords[3 * k + d]);
          upper[d] = std::max(upper[d], coords[3 * k + d]);
        }
      }
      double diagonal = 0.0;
      for (int d = 0; d < 3; ++d) diagonal += (upper[d] - lower[d]) * (upper[d] - lower[d]);
      run_largest = std::max(run_largest, diagonal);
      crossed[run].push_back(static_cast<int>(e));
      volumes[run].push_back(volume_below(mesh.element_types[e], coords, values, iso_value));
    }
    largest[run] = run_largest;
  });
  double largest_squared = 0.0;
  std::size_t count = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    largest_squared = std::max(largest_squared, largest[run]);
    count += crossed[run].size();
  }
  target->length = std::sqrt(largest_squared);
  target->crossed_elements.clear();
  target->crossed_volumes.clear();
  target->crossed_elements.reserve(count);
  target->crossed_volumes.reserve(count);
  for (std::size_t run = 0; run < runs; ++run) {
    target->crossed_elements.insert(target->crossed_elements.end(), crossed[run].begin(),
                                    crossed[run].end());
    target->crossed_volumes.insert(target->crossed_volumes.end(), volumes[run].begin(),
                                   volumes[run].end());
  }
}

int shift_to_volume(const VolumeMesh& mesh, const VolumeTarget& target, std::size_t node_count,
                    double* distances, double max_distance, const VolumeAgreement& agreement,
                    const CallMessage& message, double* shift) {
  *shift = 0.0;
  double length = target.length;
  if (agreement.max && !agreement.max(agreement.context, &length)) {
    return kVolumeAgreementFailed;
  }
  ListedElements listed;
  double reach = 0.0, tolerance = 0.0;
  int scale_exponent = 0;
  // Takes the units from the largest element listed (its diagonal agreed
  // over the ranks, infinite when one ran out of memory), so that every
  // term measured is at most 2^52 units, and the tolerance, relative to the
  // volume below the caller's contour within the crossed elements (every
  // one listed), which is less than the whole. Returns 0, 5 or
  // kVolumeAgreementFailed.
  auto take_units = [&](double diagonal) -> int {
    if (agreement.max && !agreement.max(agreement.context, &diagonal)) {
      return kVolumeAgreementFailed;
    }
    if (std::isinf(diagonal)) {
      write_message(message, "out of memory while shifting the distances to keep the volume");
      return THARNWICK_STAGE_FAILURE;
    }
    scale_exponent = volume_scale_exponent(std::pow(diagonal, mesh.dimension));
    VolumeSum crossed;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      listed.before_units[i] = units_of(listed.before_volumes[i], scale_exponent);
      add_units(listed.before_units[i], &crossed);
    }
    if (agreement.sum && !agreement.sum(agreement.context, &crossed)) {
      return kVolumeAgreementFailed;
    }
    tolerance = std::ldexp(sum_value(crossed, scale_exponent), -47);
    return 0;
  };
  // Lists the elements within reach of the shifts up to new_reach, and
  // takes their units; all of the list's memory is taken here, and the
  // ranks agree on whether that worked before any waits for a sum.
  auto list_for = [&](double new_reach) -> int {
    double diagonal = 0.0;
    try {
      diagonal = std::sqrt(
          list_within_reach(mesh, target, distances, max_distance, new_reach, &listed));
    } catch (const std::bad_alloc&) {
      listed = ListedElements();
      // The coordinates are at unit size, so every diagonal is finite.
      diagonal = std::numeric_limits<double>::infinity();
    }
    const int code = take_units(diagonal);
    if (code == 0) reach = new_reach;
    return code;
  };
  bool failed = false;
  // The volume below 0 after shifting by c less the caller's: falls as c
  // grows.
  auto excess = [&](double c) {
    std::fill(listed.partial.begin(), listed.partial.end(), VolumeSum{});
    const std::size_t count = listed.size();
    for_each_run(mesh.thread_count, listed.partial.size(), 1, [&](std::size_t run) {
      const std::size_t end = std::min(count, (run + 1) * kListedPerRun);
      VolumeSum sum;
      for (std::size_t i = run * kListedPerRun; i < end; ++i) {
        add_units(listed_difference(listed, i, c, max_distance, scale_exponent), &sum);
      }
      listed.partial[run] = sum;
      return true;
    });
    VolumeSum sum;
    for (const VolumeSum& p : listed.partial) add_sums(p, &sum);
    if (agreement.sum && !agreement.sum(agreement.context, &sum)) failed = true;
    return sum_value(sum, scale_exponent);
  };
  // A quarter of the crossed elements' size: the shift that keeps the
  // volume is most often a small part of that.
  int code = list_for(length > 0.0 ? 0.25 * length : 1.0);
  if (code != 0) return code;
  for (;;) {
    const int listed_exponent = scale_exponent;
    const double at_zero = excess(0.0);
    if (failed) return kVolumeAgreementFailed;
    if (std::fabs(at_zero) <= tolerance) return 0;

    // The bracket: lower keeps a positive excess, upper a negative one.
    // The volume falls about linearly (by the contour's area), so a small
    // probe and the secant through it start the bracket close; steps double
    // from there.
    const double direction = at_zero > 0.0 ? 1.0 : -1.0;
    double lower = 0.0, f_lower = at_zero, upper = 0.0, f_upper = at_zero;
    double step = std::ldexp(length, -12);
    if (!(step > 0.0)) step = 1.0;
    double best = 0.0, f_best = at_zero;
    bool bracketed = false, units_changed = false;
    for (int trial = 0; trial < 1100 && std::isfinite(step); ++trial) {
      const double c = direction * step;
      if (!(step <= reach)) {
        // Every rank takes this branch alike, the steps being agreed. The
        // longer list may hold larger elements, and so need larger units:
        // then the search starts again in them.
        code = list_for(8.0 * step);
        if (code != 0) return code;
        if (scale_exponent != listed_exponent) {
          units_changed = true;
          break;
        }
      }
      const double f = excess(c);
      if (failed) return kVolumeAgreementFailed;
      if (std::fabs(f) < std::fabs(f_best)) best = c, f_best = f;
      if (std::fabs(f) <= tolerance) break;
      if ((f > 0.0) == (at_zero > 0.0)) {
        (direction > 0.0 ? lower : upper) = c;
        (direction > 0.0 ? f_lower : f_upper) = f;
        if (max_distance > 0.0 && step > 2.0 * max_distance) break;  // every value is clamped
        // The secant from 0 through c, a quarter beyond; at least doubling.
        const double fallen = at_zero - f;
        const double secant = fallen / at_zero > 0.0 ? 1.25 * step * at_zero / fallen : 0.0;
        step = trial == 0 && secant > 2.0 * step ? secant : 2.0 * step;
        continue;
      }
      (direction > 0.0 ? upper : lower) = c;
      (direction > 0.0 ? f_upper : f_lower) = f;
      bracketed = true;
      break;
    }
    if (units_changed) continue;
    if (std::fabs(f_best) > tolerance && !bracketed) {
      write_message(message,
                    "no shift of the distances within the clamp keeps the volume below the "
                    "iso value (off by %s at the closest)",
                    number_text(f_best).text);
      return THARNWICK_STAGE_FAILURE;
    }
    // Regula falsi, Illinois: the end that stays twice has its excess
    // halved; a bisection whenever three steps have not halved the bracket.
    // The list keeps the elements that add anything within the bracket,
    // renewed each time the bracket has narrowed to a quarter.
    int stays = 0;  // -1: upper stayed last time, +1: lower did
    double width_before = upper - lower;
    double width_listed = 0.0;
    int steps_since = 0;
    for (int iteration = 0; bracketed && iteration < 200 && std::fabs(f_best) > tolerance;
         ++iteration) {
      const double width = upper - lower;
      if (iteration == 0 || width <= 0.25 * width_listed) {
        const int listed_exponent = scale_exponent;
        code = take_units(std::sqrt(keep_those_adding_within(lower, upper, max_distance, &listed)));
        if (code != 0) return code;
        width_listed = width;
        if (scale_exponent != listed_exponent) {
          // Smaller units: the ends measured again in them.
          f_lower = excess(lower);
          if (failed) return kVolumeAgreementFailed;
          f_upper = excess(upper);
          if (failed) return kVolumeAgreementFailed;
          best = std::fabs(f_lower) < std::fabs(f_upper) ? lower : upper;
          f_best = std::fabs(f_lower) < std::fabs(f_upper) ? f_lower : f_upper;
          stays = 0;
          if (std::fabs(f_best) <= tolerance) break;
        }
      }
      if (width <= 0.5 * width_before) width_before = width, steps_since = 0;
      double c = lower + f_lower * (upper - lower) / (f_lower - f_upper);
      if (!(c > lower && c < upper) || ++steps_since > 3) {
        c = lower + 0.5 * width;
        width_before = width;
        steps_since = 0;
      }
      if (!(c > lower && c < upper)) break;  // no double between them
      const double f = excess(c);
      if (failed) return kVolumeAgreementFailed;
      if (std::fabs(f) < std::fabs(f_best)) best = c, f_best = f;
      if (f > 0.0) {
        lower = c, f_lower = f;
        if (stays == -1) f_upper *= 0.5;
        stays = -1;
      } else {
        upper = c, f_upper = f;
        if (stays == 1) f_lower *= 0.5;
        stays = 1;
      }
    }
    *shift = best;
    if (best != 0.0) {
      for_each_run(mesh.thread_count, runs_of(node_count, kNodesPerRun), 1,
                   [&](std::size_t run) {
                     const std::size_t end = std::min(node_count, (run + 1) * kNodesPerRun);
                     for (std::size_t i = run * kNodesPerRun; i < end; ++i) {
                       distances[i] = shifted_value(distances[i], best, max_distance);
                     }
                     return true;
                   });
    }
    return 0;
  }
}

}  // namespace tharnwick
