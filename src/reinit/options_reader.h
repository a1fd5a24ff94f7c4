// Reading a caller's options record: one reader for every entry point that
// takes tharnwick_options, the companion MPI library's included.
#ifndef THARNWICK_SRC_REINIT_OPTIONS_READER_H
#define THARNWICK_SRC_REINIT_OPTIONS_READER_H

#include "call_progress.h"
#include "reinit_call.h"

#include <tharnwick/tharnwick.h>

namespace tharnwick {

// One thread per hardware thread, and at least one: what thread_count 0
// stands for.
int default_thread_count();

// The caller's message buffer, when the record holds it within struct_size;
// otherwise (or for null options) none.
CallMessage message_of_options(const tharnwick_options* options);

// Reads the thread count of a caller's options record, when it lies within
// struct_size, into *thread_count, the default resolved; null options give
// the default. Returns 0, or 1 when the record is refused: struct_size
// smaller than a size_t (then nothing of it is read), or a negative thread
// count, which is explained into explain_to.
int read_options(const tharnwick_options* options, int* thread_count,
                 const CallMessage& explain_to);

// Reads the optional outputs of a caller's options record (those within
// struct_size; null options: none) into *outputs. nearest_ranks is read
// only when the caller is the distributed function. Returns 0, or 1 when
// the fields to extend are refused: a negative field_count, or a positive
// one with fields or extended_fields null while there are nodes (a
// distributed call's part may have none), which is explained into
// explain_to.
int read_interface_outputs(const tharnwick_options* options, bool distributed, int node_count,
                           InterfaceOutputs* outputs, const CallMessage& explain_to);

// The progress callback of a caller's options record, when the record holds
// it within struct_size, into *progress; otherwise (or for null options)
// none. True when there is a callback.
bool read_progress(const tharnwick_options* options, CallProgress* progress);

// Reads keep_interface and keep_volume (those within struct_size; nonzero
// is on) into the call; off for null options.
void read_mass_keeping(const tharnwick_options* options, ReinitCall* call);

}  // namespace tharnwick

#endif
