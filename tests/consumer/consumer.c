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

int main(void) {
  /* The unit square as two triangles. The level set 3 (x - 0.25) is zero on
   * the line x = 0.25 but is not a distance, so every value changes. */
  static const double coords[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  static const int types[] = {THARNWICK_TRIANGLE, THARNWICK_TRIANGLE};
  static const int offsets[] = {0, 3, 6};
  static const int connectivity[] = {0, 1, 2, 0, 2, 3};
  static const double level_set[] = {-0.75, 2.25, 2.25, -0.75};
  static const double exact[] = {-0.25, 0.75, 0.75, -0.25};
  static const double clamped[] = {-0.25, 0.5, 0.5, -0.25};
  double values[4];
  int i, code;

  /* In place, as the header allows. */
  for (i = 0; i < 4; ++i) values[i] = level_set[i];
  code = tharnwick_reinitialize_signed_distance(2, 4, coords, 2, types, offsets, connectivity,
                                                values, 0.0, 0.0, values);
  expect_code("unclamped", code, THARNWICK_SUCCESS);
  for (i = 0; i < 4; ++i) expect_near("unclamped", i, values[i], exact[i]);

  code = tharnwick_reinitialize_signed_distance(2, 4, coords, 2, types, offsets, connectivity,
                                                level_set, 0.0, 0.5, values);
  expect_code("clamped", code, THARNWICK_SUCCESS);
  for (i = 0; i < 4; ++i) expect_near("clamped", i, values[i], clamped[i]);

  /* Refused calls leave the output alone. */
  for (i = 0; i < 4; ++i) values[i] = 42.0;
  code = tharnwick_reinitialize_signed_distance(4, 4, coords, 2, types, offsets, connectivity,
                                                level_set, 0.0, 0.0, values);
  expect_code("dimension 4", code, THARNWICK_INVALID_INPUT);
  code = tharnwick_reinitialize_signed_distance(2, 4, coords, 2, types, offsets, connectivity,
                                                level_set, 10.0, 0.0, values);
  expect_code("iso value 10", code, THARNWICK_EMPTY_LEVEL_SET);
  for (i = 0; i < 4; ++i) expect_near("refused calls", i, values[i], 42.0);

  if (failures != 0) {
    fprintf(stderr, "consumer_c: %d failed checks\n", failures);
    return 1;
  }
  printf("consumer_c: tharnwick %d.%d.%d, all checks passed\n", THARNWICK_VERSION_MAJOR,
         THARNWICK_VERSION_MINOR, THARNWICK_VERSION_PATCH);
  return 0;
}
