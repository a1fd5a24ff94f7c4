/* A C user of the installed library: only the public header and
 * libtharnwick.so. Returns 0 when every check holds. */
#include <tharnwick/tharnwick.h>

#include <stdio.h>

static int failures = 0;

static void expect_near(const char* what, int node, double actual, double expected) {
  const double difference = actual - expected;
  if (difference > 1e-12 || difference < -1e-12) {
    fprintf(stderr, "%s: node %d is %.17g, expected %.17g\n", what, node, actual, expected);
    ++failures;
  }
}

static void expect_code(const char* what, int actual, int expected) {
  if (actual != expected) {
    fprintf(stderr, "%s: result code %d, expected %d\n", what, actual, expected);
    ++failures;
  }
}

/* The reference function behind the fast function's signature. */
static int reference(int dimension, int node_count, const double* node_coords, int element_count,
                     const int* element_types, const int* element_offsets,
                     const int* element_connectivity, const double* node_phi, double iso_value,
                     double max_distance, double* out_distance,
                     const tharnwick_options* options) {
  (void)options;
  return tharnwick_reinitialize_signed_distance(dimension, node_count, node_coords, element_count,
                                                element_types, element_offsets,
                                                element_connectivity, node_phi, iso_value,
                                                max_distance, out_distance);
}

typedef int (*reinitialize_function)(int, int, const double*, int, const int*, const int*,
                                     const int*, const double*, double, double, double*,
                                     const tharnwick_options*);

/* The unit square as two triangles. The level set 3 (x - 0.25) is zero on
 * the line x = 0.25 but is not a distance, so every value changes. */
static const double coords[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
static const int types[] = {THARNWICK_TRIANGLE, THARNWICK_TRIANGLE};
static const int offsets[] = {0, 3, 6};
static const int connectivity[] = {0, 1, 2, 0, 2, 3};
static const double level_set[] = {-0.75, 2.25, 2.25, -0.75};

/* What reinitialize answers on the square: the distances when computes is
 * set, otherwise code 5 for every call that passes the checks (the
 * reference function of a library built without VTK). */
static void check_function(const char* name, reinitialize_function reinitialize, int computes) {
  static const double exact[] = {-0.25, 0.75, 0.75, -0.25};
  static const double clamped[] = {-0.25, 0.5, 0.5, -0.25};
  const int computed = computes ? THARNWICK_SUCCESS : THARNWICK_STAGE_FAILURE;
  double values[4];
  int i, code;

  /* In place, as the header allows. */
  for (i = 0; i < 4; ++i) values[i] = level_set[i];
  code = reinitialize(2, 4, coords, 2, types, offsets, connectivity, values, 0.0, 0.0, values,
                      NULL);
  expect_code(name, code, computed);
  for (i = 0; i < 4; ++i) expect_near(name, i, values[i], computes ? exact[i] : level_set[i]);

  for (i = 0; i < 4; ++i) values[i] = 42.0;
  code = reinitialize(2, 4, coords, 2, types, offsets, connectivity, level_set, 0.0, 0.5, values,
                      NULL);
  expect_code(name, code, computed);
  for (i = 0; i < 4; ++i) expect_near(name, i, values[i], computes ? clamped[i] : 42.0);

  /* Refused calls leave the output alone. */
  for (i = 0; i < 4; ++i) values[i] = 42.0;
  code = reinitialize(4, 4, coords, 2, types, offsets, connectivity, level_set, 0.0, 0.0, values,
                      NULL);
  expect_code(name, code, THARNWICK_INVALID_INPUT);
  code = reinitialize(2, 4, coords, 2, types, offsets, connectivity, level_set, 10.0, 0.0, values,
                      NULL);
  expect_code(name, code, computes ? THARNWICK_EMPTY_LEVEL_SET : computed);
  for (i = 0; i < 4; ++i) expect_near(name, i, values[i], 42.0);
}

int main(void) {
  check_function("fast", tharnwick_reinitialize_signed_distance_ex, 1);
  check_function("reference", reference, CONSUMER_HAS_REFERENCE_FUNCTION);

  if (failures != 0) {
    fprintf(stderr, "consumer_c: %d failed checks\n", failures);
    return 1;
  }
  printf("consumer_c: tharnwick %d.%d.%d%s, all checks passed\n", THARNWICK_VERSION_MAJOR,
         THARNWICK_VERSION_MINOR, THARNWICK_VERSION_PATCH,
         CONSUMER_HAS_REFERENCE_FUNCTION ? "" : " without the reference function");
  return 0;
}
