/* A C host: builds a triangulated square with the level set of a circle,
 * x^2 + y^2 - r^2 (zero on the circle but not a distance), reinitializes it
 * and prints a few nodes' distances next to the exact ones, |x| - r. */
#include <tharnwick/tharnwick.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#define CELLS 100
#define POINTS (CELLS + 1)
#define RADIUS 0.5

int main(void) {
  const int node_count = POINTS * POINTS;
  const int element_count = 2 * CELLS * CELLS;
  double* coords = malloc(sizeof(double) * 3 * (size_t)node_count);
  double* phi = malloc(sizeof(double) * (size_t)node_count);
  int* types = malloc(sizeof(int) * (size_t)element_count);
  int* offsets = malloc(sizeof(int) * ((size_t)element_count + 1));
  int* connectivity = malloc(sizeof(int) * 3 * (size_t)element_count);
  double max_error = 0.0;
  int i, j, e = 0, result;

  if (!coords || !phi || !types || !offsets || !connectivity) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  for (j = 0; j < POINTS; ++j) {
    for (i = 0; i < POINTS; ++i) {
      const int n = i + POINTS * j;
      const double x = -1.0 + 2.0 * i / CELLS, y = -1.0 + 2.0 * j / CELLS;
      coords[3 * n] = x;
      coords[3 * n + 1] = y;
      coords[3 * n + 2] = 0.0;
      phi[n] = x * x + y * y - RADIUS * RADIUS;
    }
  }
  offsets[0] = 0;
  for (j = 0; j < CELLS; ++j) {
    for (i = 0; i < CELLS; ++i) {
      const int a = i + POINTS * j, b = a + 1, c = a + 1 + POINTS, d = a + POINTS;
      const int corners[2][3] = {{a, b, c}, {a, c, d}};
      int t, k;
      for (t = 0; t < 2; ++t, ++e) {
        types[e] = THARNWICK_TRIANGLE;
        for (k = 0; k < 3; ++k) connectivity[3 * e + k] = corners[t][k];
        offsets[e + 1] = 3 * (e + 1);
      }
    }
  }

  /* In place: the distances replace the level set. The fast function, with
   * the default options (null), is in every build of the library. */
  result = tharnwick_reinitialize_signed_distance_ex(
      2, node_count, coords, element_count, types, offsets, connectivity, phi,
      0.0, 0.0, phi, NULL);
  if (result != THARNWICK_SUCCESS) {
    fprintf(stderr, "reinitialization failed: %s (result code %d)\n",
            tharnwick_result_string(result), result);
    return 1;
  }

  printf("%10s %10s %14s %14s\n", "x", "y", "distance", "exact");
  for (j = 0; j < POINTS; j += 20) {
    const int n = j + POINTS * j;
    const double x = coords[3 * n], y = coords[3 * n + 1];
    printf("%10.4f %10.4f %14.8f %14.8f\n", x, y, phi[n],
           sqrt(x * x + y * y) - RADIUS);
  }
  for (i = 0; i < node_count; ++i) {
    const double x = coords[3 * i], y = coords[3 * i + 1];
    const double error = fabs(phi[i] - (sqrt(x * x + y * y) - RADIUS));
    if (error > max_error) max_error = error;
  }
  printf("largest error over all %d nodes: %.3g\n", node_count, max_error);

  free(coords);
  free(phi);
  free(types);
  free(offsets);
  free(connectivity);
  return max_error < 1e-3 ? 0 : 1;
}
