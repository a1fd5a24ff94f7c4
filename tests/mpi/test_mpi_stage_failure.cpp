// A failed allocation on one rank, at any point of the call: every rank
// returns the same code, THARNWICK_STAGE_FAILURE, instead of waiting in a
// collective operation for the failed one; and a later call succeeds.
//
// Only the allocations that the companion library makes itself are failed
// (its own code, and the standard library's containers, whose instances it
// keeps inside), told apart by the caller's address: VTK 9.1 is not safe
// against its own failed allocations (vtkUnstructuredGrid::New, for one,
// crashes in the destructor of its half-built cell types).
#include "mesh_partition.h"
#include "mpi_test_main.h"

#include <gtest/gtest.h>
#include <tharnwick/tharnwick_mpi.h>

#include <link.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The address ranges of the companion library, found once before any
// counting: an allocation whose caller lies in one of them is the library's.
struct AddressRange {
  std::uintptr_t begin, end;
};
constexpr int kMaxRanges = 64;
AddressRange library_ranges[kMaxRanges];
int library_range_count = 0;

int note_library_ranges(dl_phdr_info* info, std::size_t, void*) {
  const char* path = info->dlpi_name ? info->dlpi_name : "";
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  if (std::strncmp(name, "libtharnwick_mpi.", 17) != 0) return 0;
  for (int h = 0; h < info->dlpi_phnum && library_range_count < kMaxRanges; ++h) {
    const ElfW(Phdr)& header = info->dlpi_phdr[h];
    if (header.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    library_ranges[library_range_count++] = {begin, begin + header.p_memsz};
  }
  return 0;
}

bool called_from_library(const void* caller) {
  const auto address = reinterpret_cast<std::uintptr_t>(caller);
  for (int r = 0; r < library_range_count; ++r) {
    if (address >= library_ranges[r].begin && address < library_ranges[r].end) return true;
  }
  return false;
}

// The library's allocations left before the next one fails; negative means
// never fail.
std::atomic<long> allocations_until_failure{-1};

void* allocate(std::size_t size, const void* caller) {
  if (allocations_until_failure.load() >= 0 && called_from_library(caller) &&
      allocations_until_failure-- == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return allocate(size, __builtin_return_address(0)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tharnwick {
namespace {

int reinitialize_part(const LevelsetMeshData& part, double max_distance, double* out) {
  tharnwick_options options;
  tharnwick_options_init(&options);
  options.thread_count = 1;
  return tharnwick_reinitialize_signed_distance_mpi(
      MPI_COMM_WORLD, part.dimension, node_count_of(part), part.node_coords.data(),
      element_count_of(part), part.element_types.data(), part.element_offsets.data(),
      part.element_connectivity.data(), part.node_phi.data(), 0.0, max_distance, out,
      &options);
}

TEST(DistributedStageFailure, EveryRankReturnsFiveWhereverOneRankFails) {
  const int cells = 6;
  LevelsetMeshData whole = make_structured_mesh(MeshShape::tetrahedra, cells, -1.0, 1.0);
  assign_level_set(whole, [](double x, double y, double z) { return x * x + y * y + z * z - 0.4; });
  const MeshPart part =
      mesh_part(whole, PartitionScheme::slabs, world_rank(), world_size(), -1.0, 1.0, 2.0 / cells);
  dl_iterate_phdr(note_library_ranges, nullptr);
  ASSERT_GT(library_range_count, 0);
  const int failing_rank = world_size() - 1;
  for (double max_distance : {0.0, 0.3}) {
    SCOPED_TRACE(testing::Message() << "max_distance " << max_distance);
    std::vector<double> expected(part.mesh.node_phi.size());
    EXPECT_EQ(reinitialize_part(part.mesh, max_distance, expected.data()), THARNWICK_SUCCESS);

    // The k-th allocation of the failing rank's call fails, for every k
    // until its call makes fewer than k.
    std::vector<double> out(part.mesh.node_phi.size());
    long failures = 0;
    for (long k = 0;; ++k) {
      if (world_rank() == failing_rank) allocations_until_failure = k;
      const int code = reinitialize_part(part.mesh, max_distance, out.data());
      // The counter passed 0: the k-th allocation was made, and failed.
      const bool failed_here = allocations_until_failure.load() < 0;
      allocations_until_failure = -1;
      int failing_code = code;
      MPI_Bcast(&failing_code, 1, MPI_INT, failing_rank, MPI_COMM_WORLD);
      EXPECT_EQ(code, failing_code) << "allocation " << k << " on rank " << world_rank();
      if (world_rank() == failing_rank) {
        EXPECT_EQ(code, failed_here ? THARNWICK_STAGE_FAILURE : THARNWICK_SUCCESS)
            << "allocation " << k;
      }
      if (failing_code == THARNWICK_SUCCESS) break;
      ++failures;
    }
    // Allocations of every step: the tables, the contour's pieces, the
    // exchange's buffers, the tree.
    EXPECT_GT(failures, 10);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace tharnwick
