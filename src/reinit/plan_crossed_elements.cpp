// A plan's crossed elements from the nodes whose sign changed: the previous
// list less the elements around changed nodes that no longer cross, merged
// with those around them that newly do.
#include "plan_crossed_elements.h"

#include "parallel_runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace tharnwick {
namespace {

constexpr std::size_t kWordsPerRun = 1 << 10;
// A changed node's elements are a few dozen, each tested twice.
constexpr std::size_t kChangedNodesPerRun = 1 << 6;

// Walking a changed node's elements reads them out of order, and a full
// scan reads the connectivity in order on every thread: the walk is chosen
// while it reads at most this fraction of the connectivity's entries.
constexpr std::size_t kWalkFraction = 8;

template <typename T>
std::vector<T> concatenated(std::vector<std::vector<T>>& parts) {
  std::size_t total = 0;
  for (const std::vector<T>& part : parts) total += part.size();
  std::vector<T> all;
  all.reserve(total);
  for (std::vector<T>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
    std::vector<T>().swap(part);
  }
  return all;
}

bool crosses(const IncidentMesh& mesh, int element, const std::uint64_t* signs) {
  const int begin = mesh.element_offsets[element];
  return element_crosses_by_signs(mesh.element_connectivity + begin,
                                  mesh.element_offsets[element + 1] - begin, signs);
}

}  // namespace

CrossedElements crossed_after_sign_change(int thread_count, const IncidentMesh& mesh,
                                          const CrossedElements& previous,
                                          std::vector<std::uint64_t> node_signs) {
  CrossedElements crossed;
  crossed.node_signs = std::move(node_signs);
  const std::uint64_t* now = crossed.node_signs.data();
  const std::size_t words = crossed.node_signs.size();
  const bool comparable = previous.node_signs.size() == words;

  // The changed nodes, run by run of sign words, and how many incident
  // entries walking them reads.
  std::vector<int> changed;
  std::size_t walk = 0;
  const std::size_t connectivity =
      static_cast<std::size_t>(mesh.element_offsets[mesh.element_count]);
  if (comparable) {
    const std::uint64_t* before = previous.node_signs.data();
    const std::size_t runs = (words + kWordsPerRun - 1) / kWordsPerRun;
    std::vector<std::vector<int>> run_changed(runs);
    for_each_run(thread_count, runs, 1, [&](std::size_t run) {
      const std::size_t end = std::min(words, (run + 1) * kWordsPerRun);
      for (std::size_t w = run * kWordsPerRun; w < end; ++w) {
        for (std::uint64_t bits = now[w] ^ before[w]; bits != 0; bits &= bits - 1) {
          int bit = 0;
          while (!((bits >> bit) & 1u)) ++bit;
          run_changed[run].push_back(static_cast<int>(64 * w + static_cast<std::size_t>(bit)));
        }
      }
      return true;
    });
    changed = concatenated(run_changed);
    const int* starts = mesh.incidence->starts.data();
    for (int node : changed) {
      walk += static_cast<std::size_t>(starts[node + 1] - starts[node]);
      if (walk > connectivity / kWalkFraction) break;
    }
  }
  if (!comparable || walk > connectivity / kWalkFraction) {
    crossed.elements = crossed_elements_by_signs(thread_count, mesh.element_count,
                                                 mesh.element_offsets,
                                                 mesh.element_connectivity, now);
    return crossed;
  }

  // Only the elements around changed nodes can have changed: those that
  // cross now and did not, and those that did and no longer do, each found
  // once for each of its changed corners. Every other element crossed
  // before still is, and the list before is read in order, not tested.
  const std::uint64_t* before = previous.node_signs.data();
  const int* starts = mesh.incidence->starts.data();
  const int* incident = mesh.incidence->elements.data();
  const std::size_t runs = (changed.size() + kChangedNodesPerRun - 1) / kChangedNodesPerRun;
  std::vector<std::vector<int>> run_new(runs), run_gone(runs);
  for_each_run(thread_count, runs, 1, [&](std::size_t run) {
    const std::size_t end = std::min(changed.size(), (run + 1) * kChangedNodesPerRun);
    for (std::size_t k = run * kChangedNodesPerRun; k < end; ++k) {
      const int node = changed[k];
      for (int j = starts[node]; j < starts[node + 1]; ++j) {
        const int element = incident[j];
        const bool now_crosses = crosses(mesh, element, now);
        if (now_crosses != crosses(mesh, element, before)) {
          (now_crosses ? run_new : run_gone)[run].push_back(element);
        }
      }
    }
    return true;
  });
  std::vector<int> newly = concatenated(run_new);
  std::vector<int> gone = concatenated(run_gone);
  for (std::vector<int>* list : {&newly, &gone}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  std::vector<int> kept;
  kept.reserve(previous.elements.size() - gone.size());
  std::set_difference(previous.elements.begin(), previous.elements.end(), gone.begin(), gone.end(),
                      std::back_inserter(kept));

  crossed.elements.resize(kept.size() + newly.size());
  std::merge(kept.begin(), kept.end(), newly.begin(), newly.end(), crossed.elements.begin());
  return crossed;
}

}  // namespace tharnwick
