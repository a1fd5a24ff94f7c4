/* The public header compiles as strict C99, and a C program links and calls
 * the shared library: one triangle cut by the line x = 0.25. */
#include <tharnwick/tharnwick.h>

#include <stdio.h>

int main(void) {
  const double coords[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int types[1] = {THARNWICK_TRIANGLE};
  const int offsets[2] = {0, 3};
  const int connectivity[3] = {0, 1, 2};
  const double phi[3] = {-0.25, 0.75, -0.25};
  double distance[3] = {0, 0, 0};
  const int result = tharnwick_reinitialize_signed_distance(
      2, 3, coords, 1, types, offsets, connectivity, phi, 0.0, 0.0, distance);
  const int bad_dimension = tharnwick_reinitialize_signed_distance(
      1, 3, coords, 1, types, offsets, connectivity, phi, 0.0, 0.0, distance);
  if (result != THARNWICK_SUCCESS || bad_dimension != THARNWICK_INVALID_INPUT) {
    fprintf(stderr, "unexpected result codes %d and %d\n", result, bad_dimension);
    return 1;
  }
  /* The iso-line runs from (0.25, 0) to (0.25, 0.75). */
  if (distance[0] > -0.2499999 || distance[0] < -0.2500001 ||
      distance[1] < 0.7499999 || distance[1] > 0.7500001) {
    fprintf(stderr, "unexpected distances %g %g %g\n", distance[0], distance[1],
            distance[2]);
    return 1;
  }
  return 0;
}
