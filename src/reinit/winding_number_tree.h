// The generalized winding number in O(log n) a point (winding_number_tree.cpp):
// a binary tree over the faces whose far clusters count as one dipole,
// each within a proven share of a fixed error budget, and whose near
// faces are summed exactly as winding_number does (surface_sign.h), their
// signs decided exactly (Barill, Dickson, Schmidt, Levin and Jacobson, Fast
// winding numbers for soups and clouds, SIGGRAPH 2018, with the error bound
// below in place of their fixed accuracy parameter).
//
// The bound: a triangle's solid angle is the integral over it of
// f(x) = n . (x - p) / |x - p|^3, and |grad f| <= 2 / |x - p|^3. A cluster of
// area A within the ball of radius r about c, seen from p at R = |p - c| > r,
// thus differs from its dipole (its area vector) . (c - p) / R^3 by at most
// 2 A r / (R - r)^3. A cluster is taken as its dipole only where that is at
// most its share A / A_total of the budget, so the whole error is at most
// the budget: kWindingErrorBudget in units of the winding number. In 2-D
// the same holds with f = n . (x - p) / |x - p|^2, |grad f| <= 1 / |x - p|^2.
#ifndef THARNWICK_SRC_REINIT_WINDING_NUMBER_TREE_H
#define THARNWICK_SRC_REINIT_WINDING_NUMBER_TREE_H

#include "wide_tree.h"

#include <cstdint>
#include <vector>

namespace tharnwick {

// The most the tree's winding number may differ from the exact sum of
// every face's (before rounding): far below the 1/2 that decides a side,
// so a point of a closed surface, whose winding number is 0 or 1, always
// gets its side.
constexpr double kWindingErrorBudget = 1e-3;

struct WindingNumberTree {
  struct Node {
    double centre[3];
    double radius;          // every corner below lies within it of centre
    double area_vector[3];  // sum of the faces' area vectors (2-D: length times normal)
    std::int32_t first;     // leaves: primitives first .. first + count - 1
    std::int32_t count;     // > 0: a leaf
    std::int32_t children[2];
  };
  int corners_per_primitive = 0;
  std::vector<double> corners;  // in the tree's order
  std::vector<Node> nodes;      // nodes[0] the root
  // Twice (3-D) or once (2-D) the budget in the units of the clusters'
  // bound over the total area: a cluster of radius r at R is its dipole
  // where r / (R - r)^3 (2-D: r / (R - r)^2) is at most this.
  double acceptance = 0.0;
};

// The tree over the search tree's primitives (its corners, in its order),
// on the caller's thread: the same tree for every thread count.
WindingNumberTree build_winding_number_tree(const WideTree& tree);

// The winding number at p, within kWindingErrorBudget of winding_number's.
double fast_winding_number(const WindingNumberTree& tree, const double p[3]);

}  // namespace tharnwick

#endif
