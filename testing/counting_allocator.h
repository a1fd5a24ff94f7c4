// Counting and failing allocations, for the tests that bound what a call
// allocates or check how it answers when an allocation fails. Linking
// counting_allocator.cpp (the CMake object library
// tharnwick_counting_allocator) replaces every global operator new and
// delete of the program; only test programs that ask for it link it.
//
// Always kept, for the whole process: the blocks and the bytes live, and the
// peak of the bytes live. While counting: each allocation of the counted
// threads is numbered from 1, separately for those that the marked
// libraries ask for and for the rest, and the ones chosen by number fail
// (std::bad_alloc, or null from the nothrow forms).
#ifndef THARNWICK_TESTING_COUNTING_ALLOCATOR_H
#define THARNWICK_TESTING_COUNTING_ALLOCATOR_H

#include <cstddef>
#include <initializer_list>

namespace tharnwick {

// Who asked for an allocation; without marked libraries every allocation is
// unmarked.
enum class AllocationOrigin { unmarked = 0, marked = 1 };

// How an allocation is found to be a marked library's.
enum class Attribution {
  // The code that called operator new lies in one of them.
  caller,
  // One of them is anywhere on the call stack: templates such as
  // std::vector's exist once in the process, shared by every library, so
  // their immediate caller does not say who asked.
  call_stack,
};

// Marks the loaded libraries whose file name starts with one of the
// prefixes (for example "libvtk"). Call after they are loaded and before
// counting. Returns how many libraries were found.
int mark_libraries(std::initializer_list<const char*> name_prefixes, Attribution attribution);

enum class CountedThreads { all, calling_thread };

struct AllocationCounts {
  long unmarked = 0;  // allocations numbered, of each origin
  long marked = 0;
  long failed = 0;    // of those, made to fail
};

// The index-th (1-based) allocation of origin after counting starts fails;
// with fail_allocations_from, that one and every later one of origin.
// Stays chosen until counting stops.
void fail_allocation(AllocationOrigin origin, long index);
void fail_allocations_from(AllocationOrigin origin, long index);

// Numbers the allocations of every thread, or of the calling thread only
// (other threads, such as VTK's own workers, allocate at any time).
void start_counting_allocations(CountedThreads threads = CountedThreads::all);

// Stops counting and failing, and returns what was counted.
AllocationCounts stop_counting_allocations();

// Blocks and bytes allocated and not yet freed, in the whole process.
long live_allocations();
std::size_t live_allocated_bytes();

// The most bytes live at any moment since the last reset; a reset makes it
// the bytes live now.
std::size_t peak_allocated_bytes();
void reset_peak_allocated_bytes();

// Runs work once with its allocations counted, none failing.
template <typename Work>
AllocationCounts count_allocations(Work&& work, CountedThreads threads = CountedThreads::all) {
  start_counting_allocations(threads);
  work();
  return stop_counting_allocations();
}

// Runs work once with the index-th allocation of origin failing; the counts'
// failed says whether work made that many.
template <typename Work>
AllocationCounts run_with_failing_allocation(AllocationOrigin origin, long index, Work&& work,
                                             CountedThreads threads = CountedThreads::all) {
  fail_allocation(origin, index);
  start_counting_allocations(threads);
  work();
  return stop_counting_allocations();
}

}  // namespace tharnwick

#endif
