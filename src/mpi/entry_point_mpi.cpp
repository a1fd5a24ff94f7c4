// The distributed entry point: the core pipeline's stages on each rank's own
// part, with the interface pieces exchanged between the contour and the
// distances, and every stage's result agreed by all ranks.
#include "interface_exchange.h"
#include "reinit/entry_options.h"
#include "reinit/reinit_stages.h"
#include "reinit/surface_tree.h"

#include <tharnwick/tharnwick_mpi.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace tharnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One rank's arguments.
struct Part {
  int dimension;
  int node_count;
  const double* node_coords;
  int element_count;
  const int* element_types;
  const int* element_offsets;
  const int* element_connectivity;
  const double* node_phi;
  double iso_value;
  double max_distance;
  double* out_distance;

  bool empty() const { return node_count == 0 && element_count == 0; }
};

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

// The checks of one rank's part. An empty part has only the scalar
// arguments to check; any other passes the single-process checks.
int check_part(const Part& part, int thread_count) {
  if (part.empty()) {
    if (part.dimension != 2 && part.dimension != 3) return THARNWICK_INVALID_INPUT;
    if (!std::isfinite(part.iso_value)) return THARNWICK_INVALID_INPUT;
    if (!std::isfinite(part.max_distance)) return THARNWICK_INVALID_INPUT;
    return THARNWICK_SUCCESS;
  }
  return validate_inputs_in_parallel(thread_count, part.dimension, part.node_count,
                                     part.node_coords, part.element_count, part.element_types,
                                     part.element_offsets, part.element_connectivity,
                                     part.node_phi, part.iso_value, part.max_distance,
                                     part.out_distance);
}

// What all ranks take from the checks.
struct Agreement {
  int code = THARNWICK_SUCCESS;
  // The largest magnitudes of the whole mesh's coordinates and of its level
  // set and iso value: they choose the unit of every rank's computation, as
  // they do for the single-process functions.
  double coordinate_magnitude = 0.0;
  double level_magnitude = 0.0;
};

// The code all ranks return after the checks: the smallest nonzero one of
// any rank, and 1 when the scalar arguments differ between ranks or every
// part is empty. One reduction of minima; a quantity entered with both signs
// gives its maximum too. A rank whose values are not finite has code 1
// already, so whatever they do to the minima cannot lower the result.
bool agree_on_arguments(MPI_Comm comm, const Part& part, int local_code, Agreement* agreed) {
  const double failure = local_code == THARNWICK_SUCCESS ? kInfinity : local_code;
  const double dimension = part.dimension;
  const bool measured = local_code == THARNWICK_SUCCESS && !part.empty();
  const std::size_t nodes = measured ? static_cast<std::size_t>(part.node_count) : 0;
  const double local[10] = {failure,
                            dimension,
                            -dimension,
                            part.iso_value,
                            -part.iso_value,
                            part.max_distance,
                            -part.max_distance,
                            part.empty() ? 0.0 : -1.0,
                            -largest_magnitude(1, 3 * nodes, part.node_coords, 0.0),
                            -largest_magnitude(1, nodes, part.node_phi, part.iso_value)};
  double global[10];
  if (MPI_Allreduce(local, global, 10, MPI_DOUBLE, MPI_MIN, comm) != MPI_SUCCESS) return false;
  const bool arguments_differ =
      global[1] != -global[2] || global[3] != -global[4] || global[5] != -global[6];
  const bool every_part_empty = global[7] == 0.0;
  if (arguments_differ || every_part_empty) {
    agreed->code = THARNWICK_INVALID_INPUT;  // the smallest code there is
  } else {
    agreed->code = global[0] == kInfinity ? THARNWICK_SUCCESS : static_cast<int>(global[0]);
  }
  agreed->coordinate_magnitude = -global[8];
  agreed->level_magnitude = -global[9];
  return true;
}

// The rank's own pieces: the contour of its elements that the iso value
// crosses, as segments in 2-D and triangles in 3-D (the dimension decides,
// so a rank without any contour sends pieces of the same kind, namely none).
int contour_part(const Part& part, const Agreement& agreed, UnitSizedMesh* unit,
                 RankSummary* summary, InterfacePieces* pieces) {
  pieces->corners_per_piece = part.dimension;
  if (part.empty()) return THARNWICK_SUCCESS;
  try {
    bring_to_unit_size(part.node_count, part.node_coords, part.node_phi, part.iso_value,
                       agreed.coordinate_magnitude, agreed.level_magnitude, unit);
    vtkSmartPointer<vtkUnstructuredGrid> grid = build_interface_grid(
        part.node_count, unit->node_coords, part.element_count, part.element_types,
        part.element_offsets, part.element_connectivity, unit->contour_phi,
        unit->contour_iso_value);
    vtkSmartPointer<vtkPolyData> level_set =
        extract_zero_level_set(grid, unit->contour_iso_value);
    if (level_set) {
      summary->reaches_iso_value = true;
      pieces->corners = collect_surface_primitives(level_set, pieces->corners_per_piece);
    }
    summary->piece_count = static_cast<std::int64_t>(pieces->count());
    return THARNWICK_SUCCESS;
  } catch (...) {
    return THARNWICK_STAGE_FAILURE;
  }
}

// The code all ranks return after the contour, from every rank's summary:
// a failure of any rank first, then 3 when no rank's level set reaches the
// iso value, and 4 when the level set has only triangles of zero area, which
// the search leaves out (the single-process search finds nothing then
// either).
int agree_on_contours(const RankTables& tables) {
  int failure = THARNWICK_SUCCESS;
  bool reaches = false;
  std::int64_t pieces = 0;
  for (int r = 0; r < tables.rank_count(); ++r) {
    const RankSummary summary = summary_of_rank(tables, r);
    if (summary.code != THARNWICK_SUCCESS &&
        (failure == THARNWICK_SUCCESS || summary.code < failure)) {
      failure = summary.code;
    }
    reaches = reaches || summary.reaches_iso_value;
    pieces += summary.piece_count;
  }
  if (failure != THARNWICK_SUCCESS) return failure;
  if (!reaches) return THARNWICK_EMPTY_LEVEL_SET;
  if (pieces == 0) return THARNWICK_GEOMETRY_FAILURE;
  return THARNWICK_SUCCESS;
}

// The pieces as a level set for the distance stage: point j is corner j,
// read where it is, and cell i joins the corners of piece i.
vtkSmartPointer<vtkPolyData> level_set_of_pieces(InterfacePieces& pieces) {
  const vtkIdType corners = static_cast<vtkIdType>(pieces.corners.size() / 3);
  const vtkIdType cell_count = static_cast<vtkIdType>(pieces.count());
  vtkNew<vtkDoubleArray> coordinates;
  coordinates->SetNumberOfComponents(3);
  coordinates->SetArray(pieces.corners.data(), 3 * corners, /*save=*/1);
  vtkNew<vtkPoints> points;
  points->SetData(coordinates);

  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(cell_count + 1);
  for (vtkIdType c = 0; c <= cell_count; ++c) offsets->SetValue(c, c * pieces.corners_per_piece);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(corners);
  for (vtkIdType j = 0; j < corners; ++j) connectivity->SetValue(j, j);
  vtkNew<vtkCellArray> cells;
  cells->SetData(offsets, connectivity);

  auto level_set = vtkSmartPointer<vtkPolyData>::New();
  level_set->SetPoints(points);
  if (pieces.corners_per_piece == 2) {
    level_set->SetLines(cells);
  } else {
    level_set->SetPolys(cells);
  }
  return level_set;
}

// The rank's distances to the pieces it received, by the fast path's search.
int distances_to_pieces(const Part& part, const UnitSizedMesh& unit, int thread_count,
                        InterfacePieces& pieces) {
  if (part.node_count == 0) return THARNWICK_SUCCESS;
  try {
    if (pieces.count() == 0) {
      // Only with a clamp: no piece comes within it of this rank's nodes,
      // so each gets the clamp, by the distance stage's rule.
      const double bound = unit.length_unit.search_bound(part.max_distance);
      for (int i = 0; i < part.node_count; ++i) {
        part.out_distance[i] = unit.length_unit.to_caller(
            signed_clamped_distance(kInfinity, part.node_phi[i], part.iso_value, bound),
            part.max_distance);
      }
      return THARNWICK_SUCCESS;
    }
    vtkSmartPointer<vtkPolyData> level_set = level_set_of_pieces(pieces);
    DistanceSettings settings;
    settings.search = DistanceSearch::surface_tree;
    settings.thread_count = thread_count;
    settings.length_unit = unit.length_unit;
    return compute_signed_distances_with(settings, level_set, part.node_count,
                                         unit.node_coords, part.node_phi, part.iso_value,
                                         part.max_distance, part.out_distance);
  } catch (...) {
    return THARNWICK_STAGE_FAILURE;
  }
}

// Every step either agrees on a code with the other ranks or learns theirs,
// so that all ranks leave at the same step with the same code. Whatever can
// throw is caught within its step, before the next collective operation.
int reinitialize_distributed(MPI_Comm comm, const Part& part, const tharnwick_options* options) {
  int rank_count = 0;
  if (MPI_Comm_size(comm, &rank_count) != MPI_SUCCESS) return kMpiOperationFailed;

  int thread_count = 0;
  int code = read_options(options, &thread_count) ? THARNWICK_SUCCESS : THARNWICK_INVALID_INPUT;
  if (thread_count == 0) {
    thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  if (code == THARNWICK_SUCCESS) code = check_part(part, thread_count);
  std::optional<RankTables> rank_tables;
  try {
    rank_tables.emplace(rank_count);
  } catch (...) {
    if (code == THARNWICK_SUCCESS) code = THARNWICK_STAGE_FAILURE;
  }
  Agreement arguments;
  if (!agree_on_arguments(comm, part, code, &arguments)) return kMpiOperationFailed;
  if (arguments.code != THARNWICK_SUCCESS) return arguments.code;
  RankTables& tables = *rank_tables;

  UnitSizedMesh unit;
  RankSummary summary;
  InterfacePieces own;
  summary.code = contour_part(part, arguments, &unit, &summary, &own);
  if (gather_summaries(comm, summary, tables) != THARNWICK_SUCCESS) return kMpiOperationFailed;
  int agreed = agree_on_contours(tables);
  if (agreed != THARNWICK_SUCCESS) return agreed;

  // Pieces and boxes are in the agreed unit, and so is the clamp they are
  // compared with.
  InterfacePieces received;
  agreed = part.max_distance > 0.0
               ? exchange_pieces_near_nodes(comm, own, part.node_count, unit.node_coords,
                                            unit.length_unit.search_bound(part.max_distance),
                                            tables, &received)
               : gather_all_pieces(comm, own, tables, &received);
  if (agreed != THARNWICK_SUCCESS) return agreed;
  // The own pieces have arrived among the others.
  std::vector<double>().swap(own.corners);

  code = distances_to_pieces(part, unit, thread_count, received);
  if (!agree_on_code(comm, code, &agreed)) return kMpiOperationFailed;
  return agreed;
}

}  // namespace
}  // namespace tharnwick

extern "C" THARNWICK_MPI_API int tharnwick_reinitialize_signed_distance_mpi(
    MPI_Comm comm, int dimension, int node_count, const double* node_coords,
    int element_count, const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value,
    double max_distance, double* out_distance, const tharnwick_options* options) {
  using namespace tharnwick;
  if (!communicator_is_usable(comm)) return THARNWICK_INVALID_INPUT;
  const Part part{dimension,     node_count,      node_coords,          element_count,
                  element_types, element_offsets, element_connectivity, node_phi,
                  iso_value,     max_distance,    out_distance};
  // Each step catches its own exceptions; this is the last guard that keeps
  // one from reaching a C caller.
  try {
    const int code = reinitialize_distributed(comm, part, options);
    return code == kMpiOperationFailed ? THARNWICK_STAGE_FAILURE : code;
  } catch (...) {
    return THARNWICK_STAGE_FAILURE;
  }
}
