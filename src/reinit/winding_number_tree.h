// The generalized winding number in O(log n) a point (winding_number_tree.cpp):
// a binary tree over the faces whose far clusters count as one dipole,
// each within a proven share of a fixed error budget, and whose near
// faces are summed exactly as winding_number does (surface_sign.h), their
// signs decided exactly (Barill, Dickson, Schmidt, Levin and Jacobson, Fast
// winding numbers for soups and clouds, SIGGRAPH 2018, with the error bound
// below in place of their fixed accuracy parameter).
//
// The bound: a triangle's solid angle is the integral over it of
// f(x) = n . g(x - p), g(y) = y / |y|^3 = -grad(1 / |y|). A cluster within
// the ball of radius r about c, seen from p at R = |c - p| > r, is taken as
// its expansion to second order about c: its area vector a = sum A_t n_t
// and its moment M = sum A_t n_t (centroid_t - c)^T give
//   a . g(y) + tr(M) / |y|^3 - 3 y^T M y / |y|^5,  y = c - p.
// The remainder is at most 1/2 r^2 sup |D^3 (1 / |y|)| per unit area, and
// the norm of that symmetric form is its largest value on equal unit
// vectors (Banach), 3! / |y|^4 (the Legendre polynomials are at most 1): so
// a cluster of area A errs by at most 3 A r^2 / (R - r)^4. It is taken only
// where that is at most its share A / A_total of half the budget, so the
// whole error is at most the budget (the other half for rounding). In 2-D,
// with g = y / |y|^2 (the gradient of log |y|, whose third derivatives are
// at most 2 / |y|^3): the same expansion with 2 y^T M y / |y|^4 and tr(M) /
// |y|^2, and at most A r^2 / (R - r)^3.
#ifndef THARNWICK_SRC_REINIT_WINDING_NUMBER_TREE_H
#define THARNWICK_SRC_REINIT_WINDING_NUMBER_TREE_H

#include "wide_tree.h"

#include <cstdint>
#include <vector>

namespace tharnwick {

// The most the tree's winding number may differ from the exact sum of
// every face's: less than the 1/2 that decides a side, so a point of a
// closed surface, whose winding number is 0 or 1, always gets its side, and
// any point does whose exact winding number lies farther than this from 1/2.
constexpr double kWindingErrorBudget = 0.25;

struct WindingNumberTree {
  struct Node {
    double centre[3];
    double radius;          // every corner below lies within it of centre
    double area_vector[3];  // sum of the faces' area vectors (2-D: length times normal)
    double moment[3][3];    // sum of area vector (row) times centroid - centre (column)
    double area;            // sum of the faces' areas (2-D: lengths)
    std::int32_t first;     // leaves: primitives first .. first + count - 1
    std::int32_t count;     // > 0: a leaf
    std::int32_t children[2];
  };
  int corners_per_primitive = 0;
  std::vector<double> corners;  // in the tree's order
  std::vector<Node> nodes;      // nodes[0] the root
  // The budget in the units of the clusters' bound: a cluster of radius r
  // at R is its expansion where r^2 / (R - r)^4 (2-D: r^2 / (R - r)^3) is at
  // most this.
  double acceptance = 0.0;
};

// The tree over the search tree's primitives (its corners, in its order),
// on up to thread_count threads: the same tree for every thread count.
WindingNumberTree build_winding_number_tree(const WideTree& tree, int thread_count = 1);

// The winding number at p, within kWindingErrorBudget of winding_number's.
// A first pass takes every cluster whose radius is at most 0.22 of its
// distance less that radius as its expansion and adds up the clusters'
// remainder bounds;
// where that bound is within the budget and the value lies farther from
// 1/2 than it, the side is proven and the pass's value is the answer.
// Elsewhere (near many faces, or with w near 1/2) the pass above, whose
// clusters each keep to their share of the budget, gives it.
double fast_winding_number(const WindingNumberTree& tree, const double p[3]);

}  // namespace tharnwick

#endif
