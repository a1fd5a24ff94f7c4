/* The public header compiles as strict C99, and a C program links and calls
 * the shared library: one triangle cut by the line x = 0.25, through the fast
 * function and the reference one, which a library built without VTK
 * (THARNWICK_WITH_VTK 0) answers with code 5, writing nothing. */
#include <tharnwick/tharnwick.h>

#include <stdio.h>

static const double coords[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
static const int types[1] = {THARNWICK_TRIANGLE};
static const int offsets[2] = {0, 3};
static const int connectivity[3] = {0, 1, 2};
static const double phi[3] = {-0.25, 0.75, -0.25};

/* The iso-line runs from (0.25, 0) to (0.25, 0.75). */
static int distances_are_wrong(const char* function, const double* distance) {
  if (distance[0] > -0.2499999 || distance[0] < -0.2500001 || distance[1] < 0.7499999 ||
      distance[1] > 0.7500001) {
    fprintf(stderr, "%s: unexpected distances %g %g %g\n", function, distance[0], distance[1],
            distance[2]);
    return 1;
  }
  return 0;
}

int main(void) {
  double fast_distance[3] = {0, 0, 0};
  double reference_distance[3] = {42, 42, 42};
  const int fast = tharnwick_reinitialize_signed_distance_ex(
      2, 3, coords, 1, types, offsets, connectivity, phi, 0.0, 0.0, fast_distance, NULL);
  const int reference = tharnwick_reinitialize_signed_distance(
      2, 3, coords, 1, types, offsets, connectivity, phi, 0.0, 0.0, reference_distance);
  const int bad_dimension = tharnwick_reinitialize_signed_distance(
      1, 3, coords, 1, types, offsets, connectivity, phi, 0.0, 0.0, reference_distance);
  const int reference_expected = THARNWICK_WITH_VTK ? THARNWICK_SUCCESS : THARNWICK_STAGE_FAILURE;
  if (fast != THARNWICK_SUCCESS || reference != reference_expected ||
      bad_dimension != THARNWICK_INVALID_INPUT) {
    fprintf(stderr, "unexpected result codes %d, %d and %d\n", fast, reference, bad_dimension);
    return 1;
  }
  if (distances_are_wrong("fast", fast_distance)) return 1;
#if THARNWICK_WITH_VTK
  if (distances_are_wrong("reference", reference_distance)) return 1;
#else
  if (reference_distance[0] != 42 || reference_distance[1] != 42 || reference_distance[2] != 42) {
    fprintf(stderr, "the absent reference function wrote its output\n");
    return 1;
  }
#endif
  return 0;
}
