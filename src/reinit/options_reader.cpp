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
  return options.struct_size >= offset + sizeof(Field);
}

}  // namespace

int default_thread_count() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

CallMessage message_of_options(const tharnwick_options* options) {
  if (!options || !holds<std::size_t>(*options, offsetof(tharnwick_options, message_size))) {
    return CallMessage{};
  }
  return CallMessage{options->message, options->message_size};
}

int read_options(const tharnwick_options* options, int* thread_count,
                 const CallMessage& explain_to) {
  *thread_count = default_thread_count();
  if (!options) return THARNWICK_SUCCESS;
  if (options->struct_size < sizeof(std::size_t)) return THARNWICK_INVALID_INPUT;
  if (holds<int>(*options, offsetof(tharnwick_options, thread_count))) {
    if (options->thread_count < 0) {
      write_message(explain_to,
                    "thread count is %d; it must be 0 (one per hardware thread) or more",
                    options->thread_count);
      return THARNWICK_INVALID_INPUT;
    }
    if (options->thread_count > 0) *thread_count = options->thread_count;
  }
  return THARNWICK_SUCCESS;
}

}  // namespace tharnwick
