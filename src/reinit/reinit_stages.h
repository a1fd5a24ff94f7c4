// The stages of one reinitialization call, in pipeline order, on plain
// arrays: the checks (input_checks.h) come first, then unit size, the grid,
// the contour, its primitives and tree (surface_tree.h), and the distances.
// Each answers in the numbering of the public result codes, so a stage's
// code passes through the entry point unchanged.
#ifndef THARNWICK_SRC_REINIT_REINIT_STAGES_H
#define THARNWICK_SRC_REINIT_REINIT_STAGES_H

#include "element_types.h"
#include "marching_cells.h"
#include "reinit_call.h"
#include "surface_tree.h"
#include "wide_tree.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <cstddef>
#include <cstdint>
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

// Copies validated flat arrays into a new grid: point i is node i, cell e is
// element e, and the values are the active point scalars "phi". Never empty.
vtkSmartPointer<vtkUnstructuredGrid> build_unstructured_grid(
    int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi);

// The part of the grid that the iso-line or iso-surface passes through: every
// node as a point, but only the elements with corners on both sides of
// iso_value as cells. (What the fast path contoured with VTK before
// march_crossed_elements; kept for the tests and the benchmark that compare
// with it.) Contouring it gives the same pieces as contouring the
// whole grid. The points and "phi" are the caller's arrays, read where they
// are, so those must outlive the grid and stay unchanged.
vtkSmartPointer<vtkUnstructuredGrid> build_interface_grid(
    int node_count, const double* node_coords, int element_count,
    const int* element_types, const int* element_offsets,
    const int* element_connectivity, const double* node_phi, double iso_value);

// Contours the grid's point scalars at iso_value into an owned deep copy:
// lines for 2-D cells, polygons for 3-D cells, every piece the filter forms
// in each cell, collapsed ones included (points are not merged). Empty when
// grid is null or the contour has no points or no cells.
vtkSmartPointer<vtkPolyData> extract_zero_level_set(vtkUnstructuredGrid* grid,
                                                    double iso_value);

// Writes the signed, optionally clamped distance of every node to level_set
// into out_distance, in node order. Returns 0; 1 when an argument check fails
// (nothing created or written); 4 at the first failed query, with the entries
// before that node written and the rest untouched.
int compute_signed_distances(vtkPolyData* level_set, int node_count,
                             const double* node_coords, const double* node_phi,
                             double iso_value, double max_distance,
                             double* out_distance);

// The nodes whose distances a distance stage writes, and what turns a
// squared distance into an entry of out_distance.
struct DistanceTask {
  std::size_t node_count = 0;
  const double* node_coords = nullptr;  // in length_unit
  const double* node_phi = nullptr;     // the caller's: they give the signs
  double iso_value = 0.0;               // the caller's
  double max_distance = 0.0;            // the caller's
  // The unit of node_coords and of the level set; results are written in
  // the caller's unit, clamped to the caller's max_distance.
  LengthUnit length_unit;
  double* out_distance = nullptr;
  CallMessage message;  // explains a failed query
};

// The nodes in an order that keeps neighbours in space together whatever
// their numbering: by cells of a coarse grid over their bounding box, the
// cells along a Morton curve, a cell's nodes in index order. The same order
// for every thread count.
std::vector<std::uint32_t> spatial_node_order(int dimension, std::size_t node_count,
                                              const double* node_coords, int thread_count);

// The contour as VTK's cells can measure it: a triangle of zero area, or
// of a width below the rounding of its size (which VTK's triangle cannot
// evaluate and a locator passes over), becomes its edges as line cells, or
// a vertex cell where its corners coincide; in 2-D a line whose ends
// coincide becomes a vertex. Other cells stay as they are. The same points.
vtkSmartPointer<vtkPolyData> with_collapsed_pieces_as_lines(vtkPolyData* level_set);

// The reference path's search: a vtkStaticCellLocator and one
// FindClosestPoint per node, in node order on the caller's thread, stopping
// at the first failed query (code 4, the entries before it written), on
// with_collapsed_pieces_as_lines of level_set.
int distances_by_locator(vtkPolyData* level_set, const DistanceTask& task);

// The fast path's search: the wide tree, each node's search bounded by its
// predecessor's distance and by a clamp, the nodes taken in
// spatial_node_order and split over threads in fixed runs of it, so the
// results are the same for every thread count and every numbering. Code 4
// when the tree is empty or a node's search fails; any entries may then
// have been written.
int distances_by_tree(const WideTree& tree, const DistanceTask& task, int dimension,
                      int thread_count);

// For the benchmark's side-by-side row: whether the search asks for the
// arrays of the nodes ahead of it in the node order early (the default).
// Not to be called while a search runs.
void set_node_prefetch(bool enabled);

// The sign and clamp rule for one node: sqrt(squared_distance) with the sign
// of (phi - iso_value), ties positive; clamped to [-max_distance,
// max_distance] only when max_distance > 0, a NaN coming out as +max_distance.
double signed_clamped_distance(double squared_distance, double phi,
                               double iso_value, double max_distance);

}  // namespace tharnwick

#endif
