// The side of a line (2-D) or plane (3-D) that a point lies on, decided
// exactly: the sign of the orientation determinant of the doubles as given,
// as if every operation were exact (exact_orientation.cpp). The surface
// signs rest on it where the point is too near a face for rounding to be
// trusted.
#ifndef THARNWICK_SRC_REINIT_EXACT_ORIENTATION_H
#define THARNWICK_SRC_REINIT_EXACT_ORIENTATION_H

namespace tharnwick {

// The sign (-1, 0 or +1) of det[b - a, p - a] in the x-y plane: +1 when p
// lies to the left of the line from a to b.
int orientation_2d(const double a[3], const double b[3], const double p[3]);

// The sign (-1, 0 or +1) of det[b - a, c - a, p - a] = (p - a) . ((b - a) x
// (c - a)): +1 when p lies on the side that the right-hand normal of a-b-c
// points to.
int orientation_3d(const double a[3], const double b[3], const double c[3], const double p[3]);

// The sign of det[u, v, w] = u . (v x w) of three differences u = a - p,
// v = b - p, w = c - p, given det as computed in double from the rounded
// differences, its permanent (the same sum with every product's magnitude)
// and the points themselves: det's own sign when its rounding cannot have
// changed it, else -orientation_3d(a, b, c, p) exactly. The solid angle of
// the winding number takes its sign from it.
int checked_sign_3d(double det, double permanent, const double a[3], const double b[3],
                    const double c[3], const double p[3]);

// The same in the x-y plane: the sign of det[a - p, b - p], which is
// orientation_2d(a, b, p).
int checked_sign_2d(double det, double permanent, const double a[3], const double b[3],
                    const double p[3]);

}  // namespace tharnwick

#endif
