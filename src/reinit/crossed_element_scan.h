// The elements that the iso value crosses, found on one sign bit per node
// (crossed_element_scan.cpp): what the fast contour marches over.
#ifndef THARNWICK_SRC_REINIT_CROSSED_ELEMENT_SCAN_H
#define THARNWICK_SRC_REINIT_CROSSED_ELEMENT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tharnwick {

// The nodes at or above the iso value, one bit each (bit i % 64 of word
// i / 64, in the contour's unit), and the elements that the iso value
// crosses, in ascending order. A mesh's crossed test then reads a small
// array that stays in cache, however its nodes are numbered.
struct CrossedElements {
  std::vector<std::uint64_t> node_signs;
  std::vector<int> elements;
};

inline unsigned node_sign(const std::uint64_t* node_signs, int node) {
  const std::size_t i = static_cast<std::size_t>(node);
  return static_cast<unsigned>(node_signs[i / 64] >> (i % 64)) & 1u;
}

// element_crosses on the sign bits: some corner at or above, some below.
inline bool element_crosses_by_signs(const int* corners, int count,
                                     const std::uint64_t* node_signs) {
  unsigned any = 0, all = 1;
  for (int k = 0; k < count; ++k) {
    const unsigned sign = node_sign(node_signs, corners[k]);
    any |= sign;
    all &= sign;
  }
  return any != 0 && all == 0;
}

// Sets the sign bits of the nodes [begin, end), begin a multiple of 64, in
// words that no other range shares unless end is the last node.
void set_node_signs(std::size_t begin, std::size_t end, const double* node_phi,
                    double iso_value, std::uint64_t* node_signs);

// The sign bits of node_count values, on up to thread_count threads.
std::vector<std::uint64_t> find_node_signs(int thread_count, int node_count,
                                           const double* node_phi, double iso_value);

// The elements of a validated mesh that the sign bits make crossed, in
// ascending order, on up to thread_count threads in fixed runs.
std::vector<int> crossed_elements_by_signs(int thread_count, int element_count,
                                           const int* element_offsets,
                                           const int* element_connectivity,
                                           const std::uint64_t* node_signs);

// The sign bits and crossed elements of a validated mesh, on up to
// thread_count threads in fixed runs: the same for every thread count.
CrossedElements find_crossed_elements(int thread_count, int node_count, int element_count,
                                      const int* element_offsets,
                                      const int* element_connectivity, const double* node_phi,
                                      double iso_value);

}  // namespace tharnwick

#endif
