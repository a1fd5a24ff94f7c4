// The shift that keeps the volume as volume_shift.cpp found it before its
// search kept a list of the elements within reach: kept for
// bench_mass_keeping's side-by-side row.
#include "previous_volume_shift.h"

#include "reinit/parallel_runs.h"

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tharnwick {
namespace previous_volume_shift {
namespace {

constexpr std::size_t kElementsPerRun = 1 << 12;
constexpr unsigned char kAbove = 0, kCrossed = 1, kBelow = 2;

template <typename PerElement>
void for_each_element_run(const VolumeMesh& mesh, PerElement&& per_element, int thread_count) {
  const std::size_t runs =
      (static_cast<std::size_t>(mesh.element_count) + kElementsPerRun - 1) / kElementsPerRun;
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end =
        std::min(static_cast<std::size_t>(mesh.element_count), (run + 1) * kElementsPerRun);
    for (std::size_t e = run * kElementsPerRun; e < end; ++e) per_element(run, static_cast<int>(e));
    return true;
  });
}

std::size_t run_count(const VolumeMesh& mesh) {
  return (static_cast<std::size_t>(mesh.element_count) + kElementsPerRun - 1) / kElementsPerRun;
}

// The volume below iso_value of an element whose corners take value(node);
// with no values, the whole element.
template <typename Value>
double element_volume(const VolumeMesh& mesh, int element, const Value* value, double iso_value) {
  const int begin = mesh.element_offsets[element];
  const int count = mesh.element_offsets[element + 1] - begin;
  const int* nodes = mesh.element_connectivity + begin;
  double coords[24], corner_values[8];
  for (int k = 0; k < count; ++k) {
    const double* x = mesh.node_coords + 3 * static_cast<std::size_t>(nodes[k]);
    coords[3 * k] = x[0];
    coords[3 * k + 1] = x[1];
    coords[3 * k + 2] = x[2];
    corner_values[k] = value ? (*value)(nodes[k]) : -1.0;
  }
  return volume_below(mesh.element_types[element], coords, corner_values,
                      value ? iso_value : 0.0);
}

std::int64_t units_of(double volume, int scale_exponent) {
  return std::llround(std::ldexp(volume, scale_exponent));
}

unsigned char side_of(double lowest, double highest, double iso_value) {
  if (highest < iso_value) return kBelow;
  return lowest < iso_value ? kCrossed : kAbove;
}

struct PlainValue {
  const double* values;
  double operator()(int node) const { return values[node]; }
};

struct ShiftedValue {
  const double* values;
  double shift;
  double max_distance;
  double operator()(int node) const { return shifted_value(values[node], shift, max_distance); }
};

}  // namespace

int measure_volume_target(const VolumeMesh& mesh, int dimension, const double* node_phi,
                          double iso_value, const VolumeAgreement& agreement,
                          VolumeTarget* target) {
  const std::size_t runs = run_count(mesh);
  const std::size_t elements = static_cast<std::size_t>(mesh.element_count);
  // The units come from a bound on every element's volume, the power of
  // its corners' box diagonal: one pass over the corners, no measuring.
  // Everything allocated before the first agreement, so that a rank out of
  // memory fails before the others wait for it.
  std::vector<double> largest(runs, 0.0);
  target->sides.assign(elements, kAbove);
  target->crossed_units.assign(elements, 0);
  for_each_element_run(
      mesh,
      [&](std::size_t run, int e) {
        const double* start =
            mesh.node_coords + 3 * static_cast<std::size_t>(
                                       mesh.element_connectivity[mesh.element_offsets[e]]);
        double lower[3] = {start[0], start[1], start[2]};
        double upper[3] = {start[0], start[1], start[2]};
        double low = 0.0, high = 0.0;
        for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
          const int node = mesh.element_connectivity[k];
          const double* x = mesh.node_coords + 3 * static_cast<std::size_t>(node);
          const bool first = k == mesh.element_offsets[e];
          for (int d = 0; d < 3; ++d) {
            lower[d] = std::min(lower[d], x[d]);
            upper[d] = std::max(upper[d], x[d]);
          }
          low = first ? node_phi[node] : std::min(low, node_phi[node]);
          high = first ? node_phi[node] : std::max(high, node_phi[node]);
        }
        double diagonal = 0.0;
        for (int d = 0; d < 3; ++d) diagonal += (upper[d] - lower[d]) * (upper[d] - lower[d]);
        largest[run] = std::max(largest[run], std::sqrt(diagonal));
        target->sides[e] = side_of(low, high, iso_value);
      },
      mesh.thread_count);
  double diameter = 0.0;
  for (double v : largest) diameter = std::max(diameter, v);
  if (agreement.max && !agreement.max(agreement.context, &diameter)) {
    return kVolumeAgreementFailed;
  }
  target->length = diameter;
  target->scale_exponent = volume_scale_exponent(std::pow(diameter, dimension));
  const PlainValue phi{node_phi};
  for_each_element_run(
      mesh,
      [&](std::size_t, int e) {
        if (target->sides[e] != kCrossed) return;
        target->crossed_units[e] =
            units_of(element_volume(mesh, e, &phi, iso_value), target->scale_exponent);
      },
      mesh.thread_count);
  VolumeSum crossed;
  for (std::int64_t units : target->crossed_units) add_units(units, &crossed);
  if (agreement.sum && !agreement.sum(agreement.context, &crossed)) {
    return kVolumeAgreementFailed;
  }
  target->crossed_volume = sum_value(crossed, target->scale_exponent);
  return 0;
}

int shift_to_volume(const VolumeMesh& mesh, const VolumeTarget& target, std::size_t node_count,
                    double* distances, double max_distance, const VolumeAgreement& agreement,
                    const CallMessage& message, double* shift) {
  *shift = 0.0;
  const std::size_t elements = static_cast<std::size_t>(mesh.element_count);
  std::vector<double> lowest(elements), highest(elements);
  for_each_element_run(
      mesh,
      [&](std::size_t, int e) {
        double low = distances[mesh.element_connectivity[mesh.element_offsets[e]]], high = low;
        for (int k = mesh.element_offsets[e] + 1; k < mesh.element_offsets[e + 1]; ++k) {
          const double v = distances[mesh.element_connectivity[k]];
          low = std::min(low, v);
          high = std::max(high, v);
        }
        lowest[e] = low;
        highest[e] = high;
      },
      mesh.thread_count);

  const double tolerance = std::ldexp(target.crossed_volume, -47);
  const std::size_t runs = run_count(mesh);
  std::vector<VolumeSum> partial(runs);
  bool failed = false;
  // The elements that can add anything for the shifts still in question:
  // all of them, until a bracket is found.
  // Reserved before the first sum, so that no rank runs out of memory
  // while the others wait for it.
  std::vector<int> candidates;
  candidates.reserve(elements);
  bool all_elements = true;
  auto side_after = [&](int e, double c) {
    return side_of(shifted_value(lowest[e], c, max_distance),
                   shifted_value(highest[e], c, max_distance), 0.0);
  };
  // The volume below 0 after shifting by c less the caller's: falls as c
  // grows. Each element adds its difference; shifting keeps the order of
  // the corners' values, so the bounds shifted tell its side.
  auto excess = [&](double c) {
    const ShiftedValue value{distances, c, max_distance};
    std::fill(partial.begin(), partial.end(), VolumeSum{});
    auto add_element = [&](std::size_t run, int e) {
      const unsigned char before = target.sides[e];
      const unsigned char after = side_after(e, c);
      if (before == after && before != kCrossed) return;
      std::int64_t units = 0;
      if (after == kCrossed) {
        units = units_of(element_volume(mesh, e, &value, 0.0), target.scale_exponent);
      } else if (after == kBelow || before == kBelow) {
        units = units_of(element_volume<ShiftedValue>(mesh, e, nullptr, 0.0),
                         target.scale_exponent);
        if (before == kBelow) units = -units;
      }
      if (before == kCrossed) units -= target.crossed_units[e];
      add_units(units, &partial[run]);
    };
    if (all_elements) {
      for_each_element_run(mesh, add_element, mesh.thread_count);
    } else {
      const std::size_t count = candidates.size();
      const std::size_t candidate_runs = (count + kElementsPerRun - 1) / kElementsPerRun;
      for_each_run(mesh.thread_count, candidate_runs, 1, [&](std::size_t run) {
        const std::size_t end = std::min(count, (run + 1) * kElementsPerRun);
        for (std::size_t i = run * kElementsPerRun; i < end; ++i) add_element(run, candidates[i]);
        return true;
      });
    }
    VolumeSum sum;
    for (const VolumeSum& p : partial) add_sums(p, &sum);
    if (agreement.sum && !agreement.sum(agreement.context, &sum)) failed = true;
    return sum_value(sum, target.scale_exponent);
  };
  const double at_zero = excess(0.0);
  if (failed) return kVolumeAgreementFailed;
  if (std::fabs(at_zero) <= tolerance) return 0;

  // The bracket: lower keeps a positive excess, upper a negative one. The
  // volume falls about linearly (by the contour's area), so a small probe
  // and the secant through it start the bracket close; steps double from
  // there.
  const double direction = at_zero > 0.0 ? 1.0 : -1.0;
  double lower = 0.0, f_lower = at_zero, upper = 0.0, f_upper = at_zero;
  double step = std::ldexp(target.length, -12);
  if (!(step > 0.0)) step = 1.0;
  double best = 0.0, f_best = at_zero;
  bool bracketed = false;
  for (int trial = 0; trial < 1100 && std::isfinite(step); ++trial) {
    const double c = direction * step;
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
  if (std::fabs(f_best) > tolerance && !bracketed) {
    write_message(message,
                  "no shift of the distances within the clamp keeps the volume below the "
                  "iso value (off by %s at the closest)",
                  number_text(f_best).text);
    return THARNWICK_STAGE_FAILURE;
  }
  // Within the bracket an element adds nothing when it lies on the caller's
  // side at both ends (its side moves one way with c), unless crossed.
  if (bracketed) {
    for (int e = 0; e < mesh.element_count; ++e) {
      const unsigned char before = target.sides[e];
      if (before == kCrossed || side_after(e, lower) != before || side_after(e, upper) != before) {
        candidates.push_back(e);
      }
    }
    all_elements = false;
  }
  // Regula falsi, Illinois: the end that stays twice has its excess halved;
  // a bisection whenever three steps have not halved the bracket.
  int stays = 0;  // -1: upper stayed last time, +1: lower did
  double width_before = upper - lower;
  int steps_since = 0;
  for (int iteration = 0; bracketed && iteration < 200 && std::fabs(f_best) > tolerance;
       ++iteration) {
    const double width = upper - lower;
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
    for (std::size_t i = 0; i < node_count; ++i) {
      distances[i] = shifted_value(distances[i], best, max_distance);
    }
  }
  return 0;
}

}  // namespace previous_volume_shift
}  // namespace tharnwick
