// The one replacement of the global allocation functions for the tests.
// Every block carries its size in a header in front of it, so that the bytes
// live are known on delete whichever form frees it; the header is as large
// as the block's alignment, which keeps the block aligned.
#include "counting_allocator.h"

#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// malloc aligns its blocks to this much, so a header of this size keeps the caller's part just as
// aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// ---- Marked libraries: their loaded address ranges -------------------------

struct AddressRange {
  // Half open: end is the first address past the segment.
  std::uintptr_t begin, end;
};
constexpr int kMaxRanges = 512;
// A fixed array, since operator new reads it and must not allocate for that. It has no lock, so
// libraries are to be marked before counting starts.
AddressRange marked_ranges[kMaxRanges];
int marked_range_count = 0;
tharnwick::Attribution marked_attribution = tharnwick::Attribution::caller;

struct MarkRequest {
  std::initializer_list<const char*> prefixes;
  int libraries = 0;
};

// Called by dl_iterate_phdr for each loaded object; returning 0 goes on to the next. The prefix is
// compared with the file name alone, so "libfoo" matches /usr/lib/libfoo.so.1.
int note_marked_ranges(dl_phdr_info* info, std::size_t, void* data) {
  auto* request = static_cast<MarkRequest*>(data);
  const char* path = info->dlpi_name ? info->dlpi_name : "";
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  bool wanted = false;
  for (const char* prefix : request->prefixes) {
    wanted = wanted || std::strncmp(name, prefix, std::strlen(prefix)) == 0;
  }
  if (!wanted) return 0;
  ++request->libraries;
  for (int h = 0; h < info->dlpi_phnum && marked_range_count < kMaxRanges; ++h) {
    const ElfW(Phdr)& header = info->dlpi_phdr[h];
    if (header.p_type != PT_LOAD) continue;
    // p_vaddr is relative to where the object was loaded, so the load address is added.
    const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    marked_ranges[marked_range_count++] = {begin, begin + header.p_memsz};
  }
  return 0;
}

bool in_marked_library(const void* code) {
  const auto address = reinterpret_cast<std::uintptr_t>(code);
  for (int r = 0; r < marked_range_count; ++r) {
    if (address >= marked_ranges[r].begin && address < marked_ranges[r].end) return true;
  }
  return false;
}

// By caller, the code that called operator new decides; by call stack, a marked library anywhere
// in the innermost 64 frames does, which also catches allocations made by others on its behalf.
tharnwick::AllocationOrigin origin_of(const void* caller) {
  using tharnwick::AllocationOrigin;
  if (marked_range_count == 0) return AllocationOrigin::unmarked;
  if (marked_attribution == tharnwick::Attribution::caller) {
    return in_marked_library(caller) ? AllocationOrigin::marked : AllocationOrigin::unmarked;
  }
  void* frames[64];
  const int depth = backtrace(frames, 64);
  for (int f = 0; f < depth; ++f) {
    if (in_marked_library(frames[f])) return AllocationOrigin::marked;
  }
  return AllocationOrigin::unmarked;
}

// ---- Bookkeeping, through atomics only: callers allocate on many threads ---

std::atomic<bool> counting{false};
std::atomic<bool> counting_all_threads{true};
// Set on the thread that starts counting; it matters only when not all threads are counted.
thread_local bool counted_thread = false;
// Set while an allocation is being attributed: what the unwinder allocates
// then is neither numbered nor failed.
thread_local bool attributing = false;

// Indexed by the AllocationOrigin's value: 0 unmarked, 1 marked.
std::atomic<long> numbered[2];
std::atomic<int> fail_origin{0};
std::atomic<long> fail_first{0};  // 0: none fails
std::atomic<long> fail_last{0};
std::atomic<long> failed{0};

// These three are kept whether or not counting is on, so a block allocated before a count and
// freed during it still balances.
std::atomic<long> blocks_live{0};
std::atomic<std::size_t> bytes_live{0};
std::atomic<std::size_t> bytes_peak{0};

// Numbers the allocation within its origin, from 1, and tells whether it is to fail. After
// fail_allocation(marked, 3), first and last are both 3, so the third marked allocation fails and
// the fourth succeeds.
bool numbered_to_fail(const void* caller) {
  if (!counting.load(std::memory_order_relaxed)) return false;
  if (!counting_all_threads.load() && !counted_thread) return false;
  if (attributing) return false;
  // backtrace may allocate and so enter this function again on the same thread; the flag stops
  // that recursion.
  attributing = true;
  const int origin = static_cast<int>(origin_of(caller));
  attributing = false;
  const long index = ++numbered[origin];
  const long first = fail_first.load();
  if (first == 0 || origin != fail_origin.load() || index < first || index > fail_last.load()) {
    return false;
  }
  ++failed;
  return true;
}

// A failure on request leaves block null and so takes the same way out as a real lack of memory. A
// request of size 0 still gets a block of its own, because of the header.
void* allocate(std::size_t size, std::size_t alignment, bool nothrow, const void* caller) {
  void* block = nullptr;
  const std::size_t header = alignment > kHeader ? alignment : kHeader;
  // The bound keeps both size + header and the rounding up to whole alignments below from wrapping
  // round to a small block.
  if (!numbered_to_fail(caller) && size <= SIZE_MAX - 2 * header) {
    if (alignment > kHeader) {
      // aligned_alloc takes whole multiples of the alignment only.
      const std::size_t whole = (size + header + alignment - 1) / alignment * alignment;
      // For size 100 and alignment 64 the header is 64 and whole is 227 / 64 * 64 = 192.
      block = std::aligned_alloc(alignment, whole);
    } else {
      block = std::malloc(size + header);
    }
  }
  if (!block) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  *static_cast<std::size_t*>(block) = size;
  ++blocks_live;
  // fetch_add returns the value before, so size is added again to get this thread's own view of
  // the total.
  const std::size_t live = bytes_live.fetch_add(size) + size;
  std::size_t peak = bytes_peak.load();
  // A failed exchange loads the current peak, so the loop ends once this thread has stored its
  // total or another has stored one at least as high.
  while (live > peak && !bytes_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + header;
}

// The alignment must be the one the block was allocated with, as it decides how far back the
// header starts.
void release(void* pointer, std::size_t alignment) noexcept {
  if (!pointer) return;
  const std::size_t header = alignment > kHeader ? alignment : kHeader;
  void* block = static_cast<char*>(pointer) - header;
  --blocks_live;
  // The size is read from the header, so this has to come before the free.
  bytes_live.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

constexpr std::size_t kDefault = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

std::size_t alignment_of(std::align_val_t alignment) {
  return static_cast<std::size_t>(alignment);
}

}  // namespace

// ---- The replaced allocation functions, every form -------------------------

void* operator new(std::size_t size) {
  // The return address is taken here in the operator, where it points into the code that asked for
  // memory; within allocate it could point back into this operator.
  return allocate(size, kDefault, false, __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
  return allocate(size, kDefault, false, __builtin_return_address(0));
}
// The nothrow forms pass true to get null on failure: an exception leaving a noexcept function
// would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault, true, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, kDefault, true, __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment_of(alignment), false, __builtin_return_address(0));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment_of(alignment), false, __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, alignment_of(alignment), true, __builtin_return_address(0));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate(size, alignment_of(alignment), true, __builtin_return_address(0));
}

void operator delete(void* p) noexcept { release(p, kDefault); }
void operator delete[](void* p) noexcept { release(p, kDefault); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, kDefault); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, kDefault); }
// The sized forms ignore the size they are given, as the header already holds it.
void operator delete(void* p, std::size_t) noexcept { release(p, kDefault); }
void operator delete[](void* p, std::size_t) noexcept { release(p, kDefault); }
void operator delete(void* p, std::align_val_t alignment) noexcept {
  release(p, alignment_of(alignment));
}
void operator delete[](void* p, std::align_val_t alignment) noexcept {
  release(p, alignment_of(alignment));
}
void operator delete(void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  release(p, alignment_of(alignment));
}
void operator delete[](void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  release(p, alignment_of(alignment));
}
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept {
  release(p, alignment_of(alignment));
}
void operator delete[](void* p, std::size_t, std::align_val_t alignment) noexcept {
  release(p, alignment_of(alignment));
}

// ---- The tests' interface ---------------------------------------------------

namespace tharnwick {

int mark_libraries(std::initializer_list<const char*> name_prefixes, Attribution attribution) {
  MarkRequest request{name_prefixes};
  // Each call replaces the earlier marks. Libraries loaded after it have no ranges and count as
  // unmarked until it is called again.
  marked_range_count = 0;
  marked_attribution = attribution;
  dl_iterate_phdr(note_marked_ranges, &request);
  if (attribution == Attribution::call_stack) {
    // The first backtrace loads the unwinder: here, not while counting.
    void* frame[1];
    backtrace(frame, 1);
  }
  // 0 means that no loaded library matched, and every allocation will then count as unmarked.
  return request.libraries;
}

// Indices start at 1, as 0 in fail_first means that none fails. fail_first is stored last, so a
// thread that sees the new value also sees the origin and the end that belong to it.
void fail_allocation(AllocationOrigin origin, long index) {
  fail_origin = static_cast<int>(origin);
  fail_last = index;
  fail_first = index;
}

void fail_allocations_from(AllocationOrigin origin, long index) {
  fail_origin = static_cast<int>(origin);
  // An end that no count reaches, so every allocation of the origin from index on fails.
  fail_last = LONG_MAX;
  fail_first = index;
}

// Leaves the failure range as it is, so that can be set beforehand. Counting is switched on last,
// once the counters are zero.
void start_counting_allocations(CountedThreads threads) {
  numbered[0] = 0;
  numbered[1] = 0;
  failed = 0;
  counted_thread = true;
  counting_all_threads = threads == CountedThreads::all;
  counting = true;
}

// Call it on the thread that started the count, as counted_thread is cleared for the calling
// thread alone. It also drops the failure range, which has to be set again for the next count.
AllocationCounts stop_counting_allocations() {
  counting = false;
  counted_thread = false;
  fail_first = 0;
  AllocationCounts counts;
  counts.unmarked = numbered[0].load();
  counts.marked = numbered[1].load();
  counts.failed = failed.load();
  return counts;
}

long live_allocations() { return blocks_live.load(); }

// The sum of the sizes asked for, without headers or padding.
std::size_t live_allocated_bytes() { return bytes_live.load(); }

std::size_t peak_allocated_bytes() { return bytes_peak.load(); }

// Lowers the peak to what is live now, so that the next reading covers just what follows.
void reset_peak_allocated_bytes() { bytes_peak = bytes_live.load(); }

}  // namespace tharnwick
