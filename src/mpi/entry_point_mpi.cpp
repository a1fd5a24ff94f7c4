// The distributed entry point: the fast pipeline's stages on each rank's own
// part, with the interface primitives exchanged between the contour and the
// distances, and every stage's result agreed by all ranks.
#include "entry_point_mpi.h"

#include "distributed_search.h"
#include "interface_exchange.h"
#include "mass_keeping_mpi.h"
#include "primitive_packing.h"
#include "reinit/call_message.h"
#include "reinit/input_checks.h"
#include "reinit/interface_extension.h"
#include "reinit/marching_cells.h"
#include "reinit/options_reader.h"
#include "reinit/pipeline.h"
#include "reinit/plan_pipeline.h"

#include <tharnwick/tharnwick_mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tharnwick {

// MPI can be called, and comm is one group of ranks that a collective
// operation spans. Answered on each rank without communicating.
bool communicator_is_usable(MPI_Comm comm) {
  int initialized = 0, finalized = 0;
  if (MPI_Initialized(&initialized) != MPI_SUCCESS || !initialized) return false;
  if (MPI_Finalized(&finalized) != MPI_SUCCESS || finalized) return false;
  if (comm == MPI_COMM_NULL) return false;
  int inter = 0;
  if (MPI_Comm_test_inter(comm, &inter) != MPI_SUCCESS || inter) return false;
  return true;
}

bool communicator_is_usable_or_refused(MPI_Comm comm, const CallMessage& caller) {
  if (communicator_is_usable(comm)) return true;
  write_message(caller,
                "the communicator is not usable: null, an intercommunicator, or MPI not "
                "initialized or already finalized");
  return false;
}

bool explain_agreed_code(Explanation& explanation, int own_code, int agreed,
                         const char* shared_line) {
  const int candidate = own_code == agreed ? explanation.rank : INT_MAX;
  int deciding = INT_MAX;
  if (MPI_Allreduce(&candidate, &deciding, 1, MPI_INT, MPI_MIN, explanation.comm) !=
      MPI_SUCCESS) {
    return false;
  }
  if (deciding == INT_MAX) {
    write_message(explanation.caller, "%s", shared_line);
    return true;
  }
  RankMessage line;
  if (explanation.rank == deciding) {
    const char* own =
        explanation.own.text[0] ? explanation.own.text : tharnwick_result_string(agreed);
    write_message(line.sink(), "%s", own);
  }
  if (MPI_Bcast(line.text, static_cast<int>(sizeof line.text), MPI_CHAR, deciding,
                explanation.comm) != MPI_SUCCESS) {
    return false;
  }
  line.text[sizeof line.text - 1] = '\0';
  write_message(explanation.caller, "rank %d: %s", deciding, line.text);
  return true;
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// What all ranks take from the checks.
struct Agreement {
  int code = THARNWICK_SUCCESS;
  // Set when the code is the ranks' together, not one rank's.
  const char* shared_line = nullptr;
  // Every rank passed its own checks, but not the same scalar arguments:
  // explain_differing_arguments names the first that differs.
  bool arguments_differ = false;
  // The largest magnitudes of the whole mesh's coordinates and of its level
  // set and iso value: they choose the unit of every rank's computation, as
  // they do for the single-process functions.
  double coordinate_magnitude = 0.0;
  double level_magnitude = 0.0;
  // What the primitives carry for the interface outputs: the same on every
  // rank, since it sets their width.
  TravelLayout layout;
};

// The code all ranks return after the checks: the smallest nonzero one of
// any rank (each rank's own checks come first), else 1 when the scalar
// arguments differ between ranks or every part is empty. One reduction of
// minima; a quantity entered with both signs gives its maximum too. A rank
// whose values are not finite has code 1 already, so whatever they do to
// the minima is never compared.
bool agree_on_arguments(MPI_Comm comm, const ReinitCall& part, int local_code,
                        const PlannedPart* planned, const CallScan& scan, Agreement* agreed) {
  const double failure = local_code == THARNWICK_SUCCESS ? kInfinity : local_code;
  const double dimension = part.dimension;
  const bool measured = local_code == THARNWICK_SUCCESS && !call_is_empty(part);
  const std::size_t nodes = measured ? static_cast<std::size_t>(part.node_count) : 0;
  // A plan knows the whole mesh's coordinate magnitude, and its checks read
  // the level set's.
  const double coordinate_magnitude =
      planned && measured ? planned->coordinate_magnitude
                          : largest_magnitude(1, 3 * nodes, part.node_coords, 0.0);
  const double level_magnitude = planned && measured
                                     ? scan.level_magnitude
                                     : largest_magnitude(1, nodes, part.node_phi, part.iso_value);
  const bool wants_owners = part.outputs.nearest_elements || part.outputs.nearest_ranks;
  const double keep_interface = part.keep_interface ? 1.0 : 0.0;
  const double keep_volume = part.keep_volume ? 1.0 : 0.0;
  const double local[18] = {failure,
                            dimension,
                            -dimension,
                            part.iso_value,
                            -part.iso_value,
                            part.max_distance,
                            -part.max_distance,
                            call_is_empty(part) ? 0.0 : -1.0,
                            -coordinate_magnitude,
                            -level_magnitude,
                            static_cast<double>(part.outputs.field_count),
                            -static_cast<double>(part.outputs.field_count),
                            wants_owners ? -1.0 : 0.0,
                            keep_interface,
                            -keep_interface,
                            keep_volume,
                            -keep_volume,
                            part.outputs.any() ? -1.0 : 0.0};
  double global[18];
  if (MPI_Allreduce(local, global, 18, MPI_DOUBLE, MPI_MIN, comm) != MPI_SUCCESS) return false;
  // The options that keep the interface or the volume add collective steps:
  // a rank without them would leave the others waiting.
  const bool arguments_differ = global[1] != -global[2] || global[3] != -global[4] ||
                                global[5] != -global[6] || global[10] != -global[11] ||
                                global[13] != -global[14] || global[15] != -global[16];
  const bool every_part_empty = global[7] == 0.0;
  if (global[0] != kInfinity) {
    agreed->code = static_cast<int>(global[0]);
  } else if (arguments_differ || every_part_empty) {
    agreed->code = THARNWICK_INVALID_INPUT;  // the smallest code there is
    agreed->arguments_differ = arguments_differ;
    if (!arguments_differ) agreed->shared_line = "every rank's part is empty";
  } else {
    agreed->code = THARNWICK_SUCCESS;
  }
  agreed->coordinate_magnitude = -global[8];
  agreed->level_magnitude = -global[9];
  agreed->layout.field_count = static_cast<int>(global[10]);
  agreed->layout.with_owners = global[12] < 0.0;
  agreed->layout.answers_with_outputs = global[17] < 0.0;
  return true;
}

// After the ranks found that their scalar arguments differ: the first that
// differs, in the order dimension, iso value, max distance, field count, with
// the lowest rank whose value is not rank 0's and both values, into the
// caller's message. Collective; false when the MPI operation failed.
bool explain_differing_arguments(MPI_Comm comm, int rank_count, const ReinitCall& part,
                                 const CallMessage& caller) {
  constexpr int kQuantities = 6;
  static const char* const kNames[kQuantities] = {"dimension",      "iso value",
                                                  "max distance",   "field count",
                                                  "keep_interface", "keep_volume"};
  const double own[kQuantities] = {static_cast<double>(part.dimension), part.iso_value,
                                   part.max_distance,
                                   static_cast<double>(part.outputs.field_count),
                                   part.keep_interface ? 1.0 : 0.0,
                                   part.keep_volume ? 1.0 : 0.0};
  std::vector<double> all;
  try {
    all.resize(static_cast<std::size_t>(rank_count) * kQuantities);
  } catch (...) {
    // Every rank still takes part in the agreement below, with no room.
  }
  int every_rank_has_room = all.empty() ? 0 : 1;
  if (MPI_Allreduce(MPI_IN_PLACE, &every_rank_has_room, 1, MPI_INT, MPI_MIN, comm) !=
      MPI_SUCCESS) {
    return false;
  }
  if (!every_rank_has_room) {
    write_message(caller, "the ranks pass different dimensions, iso values, max distances or "
                          "field counts");
    return true;
  }
  if (MPI_Allgather(own, kQuantities, MPI_DOUBLE, all.data(), kQuantities, MPI_DOUBLE, comm) !=
      MPI_SUCCESS) {
    return false;
  }
  for (int q = 0; q < kQuantities; ++q) {
    for (int r = 1; r < rank_count; ++r) {
      const double first = all[static_cast<std::size_t>(q)];
      const double value = all[static_cast<std::size_t>(r) * kQuantities + q];
      if (value != first && q >= 4) {
        write_message(caller,
                      "rank %d passes %s %s, rank 0 passes %s: every rank must pass the same "
                      "keep_interface and keep_volume",
                      r, kNames[q], number_text(value).text, number_text(first).text);
        return true;
      }
      if (value != first) {
        write_message(caller,
                      "rank %d passes %s %s, rank 0 passes %s: every rank must pass the same "
                      "dimension, iso value, max distance and field count",
                      r, kNames[q], number_text(value).text, number_text(first).text);
        return true;
      }
    }
  }
  write_message(caller, "the ranks pass different dimensions, iso values, max distances or "
                        "field counts");
  return true;
}

// The rank's own primitives: the contour of its elements that the iso value
// crosses, as segments in 2-D and triangles in 3-D (the dimension decides,
// so a rank without any contour sends primitives of the same kind, namely none).
int contour_part(const ReinitCall& part, const Agreement& agreed, PlannedPart* planned,
                 CallScan* scan, UnitSizedMesh* unit, RankSummary* summary,
                 SurfacePrimitives* primitives) {
  primitives->corners_per_primitive = part.dimension;
  if (call_is_empty(part)) return THARNWICK_SUCCESS;
  int code = THARNWICK_SUCCESS;
  if (planned) {
    // The plan's coordinates are at the whole mesh's unit already, and its
    // crossed elements follow from the signs that changed.
    code = contour_plan_level_set(planned->plan, part, scan, agreed.level_magnitude, unit,
                                  primitives);
  } else {
    code = run_stage(part.message, "bringing the mesh to unit size", nullptr, [&] {
      bring_to_unit_size(part.node_count, part.node_coords, part.node_phi, part.iso_value,
                         agreed.coordinate_magnitude, agreed.level_magnitude, unit);
      return THARNWICK_SUCCESS;
    });
    if (code != THARNWICK_SUCCESS) return code;
    code = contour_crossed_elements(part, *unit, primitives);
  }
  // Whether any rank's outputs hang on which of two primitives with the
  // same corners is chosen: then every rank's primitives carry their keys.
  if (code == THARNWICK_SUCCESS && primitives_carry_outputs(agreed.layout) &&
      primitives->element_keys.empty()) {
    code = run_stage(part.message, "keying the interface primitives", nullptr, [&] {
      add_element_keys(contour_mesh_of(part, unit->node_coords, unit->contour_phi,
                                       unit->contour_iso_value),
                       part.thread_count, primitives);
      return THARNWICK_SUCCESS;
    });
  }
  summary->primitive_count = static_cast<std::int64_t>(primitives->count());
  summary->reaches_iso_value = primitives->count() > 0;
  return code;
}

// contour_part, then the progress callback told that the contour is done.
int contour_part_told(const ReinitCall& part, const Agreement& agreed, PlannedPart* planned,
                      CallScan* scan, UnitSizedMesh* unit, RankSummary* summary,
                      SurfacePrimitives* primitives) {
  const int code = contour_part(part, agreed, planned, scan, unit, summary, primitives);
  if (code != THARNWICK_SUCCESS) return code;
  return progress_after(part.progress, part.message, kDistributedProgress.contoured,
                        "after the contour");
}

// The code all ranks return after the contour, from every rank's summary:
// a failure of any rank first, then 3 when no rank's level set reaches the
// iso value (every crossed element has primitives, collapsed ones included, so
// a rank that reaches it has some). *shared_line explains the codes that no
// one rank decides.
int agree_on_contours(const RankTables& tables, const char** shared_line) {
  int failure = THARNWICK_SUCCESS;
  bool reaches = false;
  for (int r = 0; r < tables.rank_count(); ++r) {
    const RankSummary summary = summary_of_rank(tables, r);
    if (summary.code != THARNWICK_SUCCESS &&
        (failure == THARNWICK_SUCCESS || summary.code < failure)) {
      failure = summary.code;
    }
    reaches = reaches || summary.reaches_iso_value;
  }
  *shared_line = nullptr;
  if (failure != THARNWICK_SUCCESS) return failure;
  if (!reaches) {
    *shared_line = "the level set reaches the iso value on no rank";
    return THARNWICK_EMPTY_LEVEL_SET;
  }
  return THARNWICK_SUCCESS;
}

// The rank's distances to the primitives it received, by the fast path's search
// (with a clamp there may be none: every node then gets the clamp).
int distances_to_received(const ReinitCall& part, const UnitSizedMesh& unit,
                        SurfacePrimitives primitives) {
  if (part.node_count == 0) return THARNWICK_SUCCESS;
  return distances_to_primitives(part, unit, std::move(primitives));
}

}  // namespace

// Every step either agrees on a code with the other ranks or learns theirs,
// so that all ranks leave at the same step with the same code, and explains
// a nonzero one to every rank's caller. Whatever can throw is caught within
// its step, before the next collective operation.
int reinitialize_distributed(ReinitCall part, const tharnwick_options* options,
                             ExchangeMode mode, Explanation& explanation, PlannedPart* planned) {
  MPI_Comm comm = explanation.comm;
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return kMpiOperationFailed;
  part.message = explanation.own.sink();

  int code = read_options(options, &part.thread_count, part.message);
  if (code == THARNWICK_SUCCESS) {
    code = read_interface_outputs(options, true, part.node_count, &part.outputs, part.message);
  }
  // Each rank's own callback; a cancel on any rank is agreed at the end of
  // the step it comes in, as a failure is.
  CallProgress progress;
  if (code == THARNWICK_SUCCESS && read_progress(options, &progress)) part.progress = &progress;
  read_mass_keeping(options, &part);
  if (code == THARNWICK_SUCCESS) {
    code = progress_after(part.progress, part.message, 0.0, "before the checks");
  }
  // A plan checked its mesh when it was made: its checks read the level
  // set alone, and keep its magnitude and sign bits.
  CallScan scan;
  if (code == THARNWICK_SUCCESS) {
    code = planned && !call_is_empty(part)
               ? run_stage(part.message, "checking the input", nullptr,
                           [&] {
                             return check_and_scan_part(part, CheckedPart::level_set,
                                                        ElementTypeSet::with_pyramid, &scan);
                           })
               : check_call(part, ElementTypeSet::with_pyramid, EmptyCall::allowed);
  }
  if (code == THARNWICK_SUCCESS) {
    code = progress_after(part.progress, part.message, kDistributedProgress.checked,
                          "after the checks");
  }
  std::optional<RankTables> rank_tables;
  try {
    rank_tables.emplace(rank_count);
  } catch (...) {
    if (code == THARNWICK_SUCCESS) {
      code = THARNWICK_STAGE_FAILURE;
      write_message(part.message, "out of memory while preparing the exchange");
    }
  }
  Agreement arguments;
  if (!agree_on_arguments(comm, part, code, planned, scan, &arguments)) {
    return kMpiOperationFailed;
  }
  if (arguments.code != THARNWICK_SUCCESS) {
    if (arguments.arguments_differ) {
      if (!explain_differing_arguments(comm, rank_count, part, explanation.caller)) {
        return kMpiOperationFailed;
      }
    } else if (arguments.shared_line) {
      write_message(explanation.caller, "%s", arguments.shared_line);
    } else if (!explain_agreed_code(explanation, code, arguments.code, "")) {
      return kMpiOperationFailed;
    }
    return arguments.code;
  }
  RankTables& tables = *rank_tables;

  UnitSizedMesh unit;
  RankSummary summary;
  SurfacePrimitives own;
  summary.code = contour_part_told(part, arguments, planned, &scan, &unit, &summary, &own);
  if (gather_summaries(comm, summary, tables) != THARNWICK_SUCCESS) return kMpiOperationFailed;
  const char* shared_line = nullptr;
  int agreed = agree_on_contours(tables, &shared_line);
  if (agreed != THARNWICK_SUCCESS) {
    if (!explain_agreed_code(explanation, summary.code, agreed, shared_line ? shared_line : "")) {
      return kMpiOperationFailed;
    }
    return agreed;
  }

  // What keeping the interface or the volume reads before the distances
  // overwrite a level set given in place; the same on every rank (the
  // options are each rank's own, so every rank must set them alike).
  MassKeeping keeping;
  if (part.keep_interface || part.keep_volume) {
    code = keep_before_distances_mpi(comm, part, unit, &keeping);
    if (code == kVolumeAgreementFailed) return kMpiOperationFailed;
    if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
    if (agreed != THARNWICK_SUCCESS) {
      return explain_agreed_code(explanation, code, agreed, "") ? agreed : kMpiOperationFailed;
    }
  }
  auto keep_after = [&]() -> int {
    if (!part.keep_interface && !part.keep_volume) return THARNWICK_SUCCESS;
    int own = keep_after_distances_mpi(comm, part, unit, keeping);
    if (own == kVolumeAgreementFailed) return kMpiOperationFailed;
    int all = THARNWICK_SUCCESS;
    if (!agree_on_code(comm, own, &all)) return kMpiOperationFailed;
    if (all != THARNWICK_SUCCESS && !explain_agreed_code(explanation, own, all, "")) {
      return kMpiOperationFailed;
    }
    return all;
  };

  // Primitives and boxes are in the agreed unit, and so is the clamp they are
  // compared with.
  PackedPrimitives outgoing, received;
  if (!primitives_carry_outputs(arguments.layout)) {
    outgoing = pack_primitives(std::move(own), arguments.layout, explanation.rank, part);  // moves only
  } else {
    // Every rank takes this branch alike: the width is agreed.
    code = run_stage(part.message, "packing the interface pieces", nullptr, [&] {
      outgoing = pack_primitives(std::move(own), arguments.layout, explanation.rank, part);
      return THARNWICK_SUCCESS;
    });
    if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
    if (agreed != THARNWICK_SUCCESS) {
      return explain_agreed_code(explanation, code, agreed, "") ? agreed : kMpiOperationFailed;
    }
  }
  if (mode == ExchangeMode::by_need) {
    agreed = search_distributed(comm, explanation.rank, part, unit, arguments.layout,
                                std::move(outgoing), &code,
                                planned && planned->plan ? &planned->plan->grid : nullptr,
                                planned ? &planned->node_groups : nullptr,
                                planned && planned->plan ? &planned->plan->tree : nullptr);
    if (agreed == kMpiOperationFailed) return agreed;
    if (agreed != THARNWICK_SUCCESS && !explain_agreed_code(explanation, code, agreed, "")) {
      return kMpiOperationFailed;
    }
    return agreed != THARNWICK_SUCCESS ? agreed : keep_after();
  }

  // Every primitive to every rank (or with a clamp to the ranks whose box it
  // comes within the clamp of): the exchange before the search by need, kept
  // as the benchmark's side-by-side row.
  agreed = part.max_distance > 0.0
               ? exchange_primitives_near_nodes(comm, outgoing, part.node_count, unit.node_coords,
                                                unit.length_unit.search_bound(part.max_distance),
                                                tables, &received)
               : gather_all_primitives(comm, outgoing, tables, &received);
  if (agreed == kMpiOperationFailed) return agreed;
  if (agreed != THARNWICK_SUCCESS) {
    // The exchange agrees within itself, so every rank knows the code and no
    // rank's own line says more.
    write_message(explanation.caller,
                  "the exchange of interface pieces failed: out of memory, or more pieces "
                  "than MPI counts");
    return agreed;
  }
  // The own primitives have arrived among the others.
  std::vector<double>().swap(outgoing.values);

  code = run_stage(part.message, "computing distances", nullptr, [&] {
    return distances_to_received(part, unit,
                                 unpack_primitives(std::move(received), arguments.layout));
  });
  if (code == THARNWICK_SUCCESS) {
    code = progress_after(part.progress, part.message, 1.0, "after computing every distance");
  }
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  if (agreed != THARNWICK_SUCCESS && !explain_agreed_code(explanation, code, agreed, "")) {
    return kMpiOperationFailed;
  }
  return agreed != THARNWICK_SUCCESS ? agreed : keep_after();
}

int reinitialize_signed_distance_mpi_by(ExchangeMode mode, MPI_Comm comm, int dimension,
                                        int node_count, const double* node_coords,
                                        int element_count, const int* element_types,
                                        const int* element_offsets,
                                        const int* element_connectivity, const double* node_phi,
                                        double iso_value, double max_distance,
                                        double* out_distance, const tharnwick_options* options) {
  const CallMessage caller = message_of_options(options);
  if (!communicator_is_usable_or_refused(comm, caller)) return THARNWICK_INVALID_INPUT;
  const ReinitCall part =
      reinit_call(dimension, node_count, node_coords, element_count, element_types,
                  element_offsets, element_connectivity, node_phi, iso_value, max_distance,
                  out_distance);
  // Each step catches its own exceptions; this is the last guard that keeps
  // one from reaching a C caller.
  try {
    Explanation explanation{comm, -1, caller, {}};
    if (MPI_Comm_rank(comm, &explanation.rank) != MPI_SUCCESS) return THARNWICK_STAGE_FAILURE;
    const int code = reinitialize_distributed(part, options, mode, explanation);
    if (code == kMpiOperationFailed) {
      write_message(caller, "rank %d: an MPI operation failed", explanation.rank);
      return THARNWICK_STAGE_FAILURE;
    }
    return code;
  } catch (...) {
    write_message(caller, "out of memory while exchanging the interface");
    return THARNWICK_STAGE_FAILURE;
  }
}

}  // namespace tharnwick

extern "C" THARNWICK_MPI_API int tharnwick_reinitialize_signed_distance_mpi(
    MPI_Comm comm, int dimension, int node_count, const double* node_coords,
    int element_count, const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance, const tharnwick_options* options) {
  return tharnwick::reinitialize_signed_distance_mpi_by(
      tharnwick::ExchangeMode::by_need, comm, dimension, node_count, node_coords, element_count,
      element_types, element_offsets, element_connectivity, node_phi, iso_value, max_distance,
      out_distance, options);
}
