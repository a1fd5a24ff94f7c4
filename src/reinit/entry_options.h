// Reading a caller's options record: one reader for every entry point that
// takes tharnwick_options, the companion MPI library's included.
#ifndef THARNWICK_SRC_REINIT_ENTRY_OPTIONS_H
#define THARNWICK_SRC_REINIT_ENTRY_OPTIONS_H

#include <tharnwick/tharnwick.h>

namespace tharnwick {

// Reads the fields of a caller's options record that lie within its size;
// null gives the defaults. *thread_count receives the thread count as given,
// 0 standing for one thread per hardware thread. False when the record is
// refused (result code 1): struct_size smaller than a size_t, or a negative
// thread count.
bool read_options(const tharnwick_options* options, int* thread_count);

}  // namespace tharnwick

#endif
