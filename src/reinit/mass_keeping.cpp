// Keeping the interface or the volume, around the distance stage.
#include "mass_keeping.h"

#include "pipeline.h"

#include <tharnwick/tharnwick.h>

namespace tharnwick {
namespace {

VolumeMesh volume_mesh(const ReinitCall& call, const UnitSizedMesh& unit) {
  VolumeMesh mesh;
  mesh.dimension = call.dimension;
  mesh.element_count = call.element_count;
  mesh.element_types = call.element_types;
  mesh.element_offsets = call.element_offsets;
  mesh.element_connectivity = call.element_connectivity;
  mesh.node_coords = unit.node_coords;
  mesh.thread_count = call.thread_count;
  return mesh;
}

}  // namespace

int keep_before_distances(const ReinitCall& call, const UnitSizedMesh& unit,
                          const VolumeAgreement& /*agreement*/, MassKeeping* keeping) {
  if (call.keep_interface) {
    return run_stage(call.message, "finding the values to keep", nullptr, [&] {
      keeping->kept =
          crossed_node_values(call.node_count, call.element_count, call.element_offsets,
                              call.element_connectivity, call.node_phi, call.iso_value,
                              call.thread_count);
      return THARNWICK_SUCCESS;
    });
  }
  if (!call.keep_volume) return THARNWICK_SUCCESS;
  // The level set brought to unit size has the caller's contour (a power
  // of two scales phi and the iso value alike).
  return run_stage(call.message, "measuring the volume below the contour", nullptr, [&] {
    measure_volume_target(volume_mesh(call, unit), unit.contour_phi, unit.contour_iso_value,
                          &keeping->target);
    // The shift is a distance in the caller's unit.
    keeping->target.length = unit.length_unit.to_caller(keeping->target.length, 0.0);
    return THARNWICK_SUCCESS;
  });
}

int keep_after_distances(const ReinitCall& call, const UnitSizedMesh& unit,
                         const VolumeAgreement& agreement, const MassKeeping& keeping) {
  if (call.keep_interface) {
    restore_kept_values(keeping.kept, call.out_distance);
    return THARNWICK_SUCCESS;
  }
  if (!call.keep_volume) return THARNWICK_SUCCESS;
  return run_stage(call.message, "shifting the distances to keep the volume", nullptr, [&] {
    double shift = 0.0;
    return shift_to_volume(volume_mesh(call, unit), keeping.target,
                           static_cast<std::size_t>(call.node_count), call.out_distance,
                           call.max_distance, agreement, call.message, &shift);
  });
}

}  // namespace tharnwick
