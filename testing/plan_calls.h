// A plan's step and the fast function side by side, for the tests of plans:
// both called on the same arguments with every interface output, and what
// each gave, so that a test compares the two bit for bit.
#ifndef THARNWICK_TESTING_PLAN_CALLS_H
#define THARNWICK_TESTING_PLAN_CALLS_H

#include "structured_mesh.h"

#include <tharnwick/tharnwick.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tharnwick {

// Everything one call gives: the code, the message and every output, each
// double kept as its bits so that NaNs compare too.
struct CallResults {
  int code = -1;
  std::string message;
  std::vector<std::uint64_t> distances, closest_points, extended_fields;
  std::vector<int> nearest_elements;
};

inline std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits(values.size());
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
  return bits;
}

// Two nodal fields for the extension: x + 2y - z and phi itself.
inline std::vector<double> extension_fields(const std::vector<double>& coords,
                                            const std::vector<double>& phi) {
  const std::size_t nodes = phi.size();
  std::vector<double> fields(2 * nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    fields[i] = coords[3 * i] + 2.0 * coords[3 * i + 1] - coords[3 * i + 2];
    fields[nodes + i] = phi[i];
  }
  return fields;
}

// Options with a message buffer and, when with_outputs, every output of a
// single-process call into the given buffers.
struct OutputBuffers {
  std::vector<double> distances, closest_points, fields, extended_fields;
  std::vector<int> nearest_elements;
  char message[256] = "";

  OutputBuffers(const std::vector<double>& coords, const std::vector<double>& phi)
      : distances(phi.size(), 42.0),
        closest_points(3 * phi.size(), 42.0),
        fields(extension_fields(coords, phi)),
        extended_fields(2 * phi.size(), 42.0),
        nearest_elements(phi.size(), 42) {}

  tharnwick_options options(int thread_count, bool with_outputs) {
    tharnwick_options o;
    tharnwick_options_init(&o);
    o.thread_count = thread_count;
    o.message = message;
    o.message_size = sizeof message;
    if (with_outputs) {
      o.closest_points = closest_points.data();
      o.nearest_elements = nearest_elements.data();
      o.field_count = 2;
      o.fields = fields.data();
      o.extended_fields = extended_fields.data();
    }
    return o;
  }

  CallResults results(int code, bool with_outputs) const {
    CallResults r;
    r.code = code;
    r.message = message;
    r.distances = bits_of(distances);
    if (with_outputs) {
      r.closest_points = bits_of(closest_points);
      r.extended_fields = bits_of(extended_fields);
      r.nearest_elements = nearest_elements;
    }
    return r;
  }
};

// The fast function on mesh's element arrays with these coordinates and phi.
inline CallResults fast_call_results(const LevelsetMeshData& mesh,
                                     const std::vector<double>& coords,
                                     const std::vector<double>& phi, double iso_value,
                                     double max_distance, int thread_count, bool with_outputs) {
  OutputBuffers buffers(coords, phi);
  const tharnwick_options options = buffers.options(thread_count, with_outputs);
  const int code = tharnwick_reinitialize_signed_distance_ex(
      mesh.dimension, static_cast<int>(phi.size()), coords.data(), element_count_of(mesh),
      mesh.element_types.data(), mesh.element_offsets.data(), mesh.element_connectivity.data(),
      phi.data(), iso_value, max_distance, buffers.distances.data(), &options);
  return buffers.results(code, with_outputs);
}

// A step of plan with these arguments (coords only for the fields).
inline CallResults plan_step_results(tharnwick_plan* plan, const std::vector<double>& coords,
                                     const std::vector<double>& phi, double iso_value,
                                     double max_distance, int thread_count, bool with_outputs) {
  OutputBuffers buffers(coords, phi);
  const tharnwick_options options = buffers.options(thread_count, with_outputs);
  const int code = tharnwick_plan_reinitialize(plan, phi.data(), iso_value, max_distance,
                                               buffers.distances.data(), &options);
  return buffers.results(code, with_outputs);
}

// The first entry where two results differ, as text; empty when they agree
// in every bit.
inline std::string first_difference(const CallResults& a, const CallResults& b) {
  if (a.code != b.code) {
    return "codes " + std::to_string(a.code) + " and " + std::to_string(b.code) + " (" +
           a.message + " | " + b.message + ")";
  }
  if (a.message != b.message) return "messages \"" + a.message + "\" and \"" + b.message + "\"";
  auto first = [](const auto& x, const auto& y, const char* name) -> std::string {
    if (x.size() != y.size()) return std::string(name) + " sizes differ";
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] != y[i]) return std::string(name) + " entry " + std::to_string(i);
    }
    return "";
  };
  for (const std::string& d :
       {first(a.distances, b.distances, "distance"),
        first(a.closest_points, b.closest_points, "closest point"),
        first(a.extended_fields, b.extended_fields, "extended field"),
        first(a.nearest_elements, b.nearest_elements, "nearest element")}) {
    if (!d.empty()) return d;
  }
  return "";
}

}  // namespace tharnwick

#endif
