/* The companion header from C99, and its function called from C: rank r
 * holds the unit square [r, r + 1] x [0, 1] as two triangles, with the level
 * set x - 0.5, so the interface is the line x = 0.5 in rank 0's square and
 * every node's distance is exactly x - 0.5. The same distances come from the
 * surface function, rank 0 passing that line as a segment and the others no
 * face. */
#include <tharnwick/tharnwick_mpi.h>

#include <stdio.h>

int main(int argc, char** argv) {
  int rank = 0, failures = 0, any_failures = 0, i = 0, code = 0;
  double x0 = 0.0;
  double coords[12];
  double phi[4];
  double out[4];
  const int types[2] = {THARNWICK_TRIANGLE, THARNWICK_TRIANGLE};
  const int offsets[3] = {0, 3, 6};
  const int connectivity[6] = {0, 1, 2, 0, 2, 3};
  tharnwick_options options;
  tharnwick_surface_options surface_options;
  const double segment[6] = {0.5, -1.0, 0.0, 0.5, 2.0, 0.0};
  const int segment_offsets[2] = {0, 2};
  const int segment_connectivity[2] = {0, 1};

  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  x0 = (double)rank;
  for (i = 0; i < 4; ++i) {
    coords[3 * i] = x0 + ((i == 1 || i == 2) ? 1.0 : 0.0);
    coords[3 * i + 1] = (i >= 2) ? 1.0 : 0.0;
    coords[3 * i + 2] = 0.0;
    phi[i] = coords[3 * i] - 0.5;
  }
  tharnwick_options_init(&options);
  options.thread_count = 1;
  code = tharnwick_reinitialize_signed_distance_mpi(MPI_COMM_WORLD, 2, 4, coords, 2, types,
                                                    offsets, connectivity, phi, 0.0, 0.0, out,
                                                    &options);
  if (code != THARNWICK_SUCCESS) {
    printf("rank %d: code %d\n", rank, code);
    ++failures;
  }
  for (i = 0; code == THARNWICK_SUCCESS && i < 4; ++i) {
    if (out[i] != coords[3 * i] - 0.5) {
      printf("rank %d node %d: %.17g instead of %.17g\n", rank, i, out[i], coords[3 * i] - 0.5);
      ++failures;
    }
  }
  tharnwick_surface_options_init(&surface_options);
  surface_options.thread_count = 1;
  code = tharnwick_distance_to_surface_mpi(MPI_COMM_WORLD, 2, 4, coords, rank == 0 ? 2 : 0,
                                           segment, rank == 0 ? 1 : 0, segment_offsets,
                                           segment_connectivity, 0.0, out, &surface_options);
  if (code != THARNWICK_SUCCESS) {
    printf("rank %d: surface code %d\n", rank, code);
    ++failures;
  }
  for (i = 0; code == THARNWICK_SUCCESS && i < 4; ++i) {
    const double expected = coords[3 * i] > 0.5 ? coords[3 * i] - 0.5 : 0.5 - coords[3 * i];
    if (out[i] != expected) {
      printf("rank %d point %d: %.17g instead of %.17g\n", rank, i, out[i], expected);
      ++failures;
    }
  }
  MPI_Allreduce(&failures, &any_failures, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Finalize();
  return any_failures == 0 ? 0 : 1;
}
