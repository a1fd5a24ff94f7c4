/*
 * Copies the fields of a caller's options record into the library's own structures, reading an
 * optional field only where struct_size shows that the record reaches its end. A record that ends
 * early leaves the later fields at their defaults, which the readers set before they look at it.
 * The message buffer is found by message_of_options first, since the readers that can refuse a
 * record explain themselves into it.
 */
#include "options_reader.h"

#include "call_message.h"

#include <algorithm>
#include <cstddef>
#include <thread>

namespace tharnwick {
namespace {

// The field lies wholly within the part of the record the caller has.
template <typename Field>
bool holds(const tharnwick_options& options, std::size_t offset) {
  // The field's last byte counts, not its first: a 4-byte field at offset 16 needs a struct_size
  // of at least 20.
  return options.struct_size >= offset + sizeof(Field);
}

}  // namespace

int default_thread_count() {
  // hardware_concurrency may return 0 when the count is not known, hence the floor of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

CallMessage message_of_options(const tharnwick_options* options) {
  // The test on message_size stands for both fields, which relies on message lying before it in
  // the record.
  if (!options || !holds<std::size_t>(*options, offsetof(tharnwick_options, message_size))) {
    return CallMessage{};
  }
  return CallMessage{options->message, options->message_size};
}

int read_options(const tharnwick_options* options, int* thread_count,
                 const CallMessage& explain_to) {
  *thread_count = default_thread_count();
  if (!options) return THARNWICK_SUCCESS;
  // Refused without a message: a record this short cannot hold message_size, so there is no buffer
  // to write to.
  if (options->struct_size < sizeof(std::size_t)) return THARNWICK_INVALID_INPUT;
  if (holds<int>(*options, offsetof(tharnwick_options, thread_count))) {
    if (options->thread_count < 0) {
      write_message(explain_to,
                    "thread count is %d; it must be 0 (one per hardware thread) or more",
                    options->thread_count);
      return THARNWICK_INVALID_INPUT;
    }
    // A count of 0 leaves the default set above in place.
    if (options->thread_count > 0) *thread_count = options->thread_count;
  }
  return THARNWICK_SUCCESS;
}

int read_interface_outputs(const tharnwick_options* options, bool distributed, int node_count,
                           InterfaceOutputs* outputs, const CallMessage& explain_to) {
  *outputs = InterfaceOutputs{};
  if (!options) return THARNWICK_SUCCESS;
  if (holds<double*>(*options, offsetof(tharnwick_options, closest_points))) {
    outputs->closest_points = options->closest_points;
  }
  if (holds<int*>(*options, offsetof(tharnwick_options, nearest_elements))) {
    outputs->nearest_elements = options->nearest_elements;
  }
  if (distributed && holds<int*>(*options, offsetof(tharnwick_options, nearest_ranks))) {
    outputs->nearest_ranks = options->nearest_ranks;
  }
  // Stands for field_count and fields too, which must lie before extended_fields in the record.
  if (!holds<double*>(*options, offsetof(tharnwick_options, extended_fields))) {
    return THARNWICK_SUCCESS;
  }
  const int count = options->field_count;
  if (count < 0) {
    write_message(explain_to, "field count is %d; it must be 0 (no field to extend) or more",
                  count);
    return THARNWICK_INVALID_INPUT;
  }
  // Null arrays pass when nothing would be read or written through them: no fields, or no nodes.
  // With both null, the message names fields.
  if (count > 0 && node_count > 0 && (!options->fields || !options->extended_fields)) {
    write_message(explain_to, "field count is %d, but %s is null", count,
                  options->fields ? "extended_fields" : "fields");
    return THARNWICK_INVALID_INPUT;
  }
  outputs->field_count = count;
  // With a count of 0 the caller's pointers are dropped, whatever they hold.
  outputs->fields = count > 0 ? options->fields : nullptr;
  outputs->extended_fields = count > 0 ? options->extended_fields : nullptr;
  return THARNWICK_SUCCESS;
}

bool read_progress(const tharnwick_options* options, CallProgress* progress) {
  *progress = CallProgress{};
  // Tests the user data, the later of the pair, so that a callback is never taken without it.
  if (!options || !holds<void*>(*options, offsetof(tharnwick_options, progress_user_data))) {
    return false;
  }
  progress->callback = options->progress;
  progress->user_data = options->progress_user_data;
  return progress->callback != nullptr;
}

void read_mass_keeping(const tharnwick_options* options, ReinitCall* call) {
  call->keep_interface = false;
  call->keep_volume = false;
  if (!options) return;
  if (holds<int>(*options, offsetof(tharnwick_options, keep_interface))) {
    call->keep_interface = options->keep_interface != 0;
  }
  // Tested apart from keep_interface, so a record that ends between the two still gives the first.
  if (holds<int>(*options, offsetof(tharnwick_options, keep_volume))) {
    call->keep_volume = options->keep_volume != 0;
  }
}

}  // namespace tharnwick
