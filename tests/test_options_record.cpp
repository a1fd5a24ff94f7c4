// The options record as each version's callers have it: the exported
// tharnwick_options_init, which programs built against the first header
// call, writes that header's 16 bytes and no more; tharnwick_options_init_size
// writes the caller's size, capped at this version's; the header's inline
// tharnwick_options_init passes its own sizeof.
#define THARNWICK_EXPORTED_OPTIONS_INIT
#include <tharnwick/tharnwick.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Every size the record has shipped with, then this header's.
constexpr std::size_t kFirstRecord = 16;   // struct_size, thread_count
constexpr std::size_t kSecondRecord = 32;  // and message, message_size
constexpr std::size_t kThirdRecord = 80;   // and the interface outputs
constexpr std::size_t kFourthRecord = 96;  // and the progress callback

// Guard bytes around a record of `size` bytes: how many bytes the call
// changed, counted from the record's start, and that it changed none before.
struct GuardedRecord {
  static constexpr unsigned char kGuard = 0xAB;
  alignas(tharnwick_options) unsigned char bytes[8 * sizeof(tharnwick_options)];
  GuardedRecord() { std::memset(bytes, kGuard, sizeof bytes); }
  tharnwick_options* record() { return reinterpret_cast<tharnwick_options*>(bytes); }
  // One past the last byte that is no longer the guard.
  std::size_t written_extent() const {
    std::size_t extent = 0;
    for (std::size_t k = 0; k < sizeof bytes; ++k) {
      if (bytes[k] != kGuard) extent = k + 1;
    }
    return extent;
  }
};

TEST(OptionsRecord, TheSizesItShippedWith) {
  EXPECT_EQ(offsetof(tharnwick_options, message), kFirstRecord);
  EXPECT_EQ(offsetof(tharnwick_options, closest_points), kSecondRecord);
  EXPECT_EQ(offsetof(tharnwick_options, progress), kThirdRecord);
  EXPECT_EQ(offsetof(tharnwick_options, keep_interface), kFourthRecord);
  EXPECT_EQ(offsetof(tharnwick_options, keep_volume), kFourthRecord + sizeof(int));
  EXPECT_EQ(sizeof(tharnwick_options), kFourthRecord + 2 * sizeof(int));
}

TEST(OptionsRecord, TheExportedInitializerWritesTheFirstRecordOnly) {
  for (std::size_t caller_size : {kFirstRecord, kSecondRecord, sizeof(tharnwick_options)}) {
    SCOPED_TRACE(caller_size);
    GuardedRecord buffer;
    tharnwick_options_init(buffer.record());
    // Within the first record, the defaults; beyond it, every guard byte.
    EXPECT_LE(buffer.written_extent(), kFirstRecord);
    EXPECT_EQ(buffer.record()->struct_size, kFirstRecord);
    EXPECT_EQ(buffer.record()->thread_count, 0);
    for (std::size_t k = kFirstRecord; k < sizeof buffer.bytes; ++k) {
      ASSERT_EQ(buffer.bytes[k], GuardedRecord::kGuard) << "byte " << k;
    }
  }
}

TEST(OptionsRecord, InitSizeWritesTheCallersRecordOnly) {
  const struct {
    const char* how;
    std::size_t size;     // passed to tharnwick_options_init_size
    std::size_t written;  // the record it fills, struct_size among it
  } rows[] = {
      {"the first record", kFirstRecord, kFirstRecord},
      {"the second record", kSecondRecord, kSecondRecord},
      {"the third record", kThirdRecord, kThirdRecord},
      {"the fourth record", kFourthRecord, kFourthRecord},
      {"this header's record", sizeof(tharnwick_options), sizeof(tharnwick_options)},
      {"a larger record from a later header", 4 * sizeof(tharnwick_options),
       sizeof(tharnwick_options)},
      {"smaller than a size_t", sizeof(std::size_t) - 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    GuardedRecord buffer;
    tharnwick_options_init_size(buffer.record(), row.size);
    EXPECT_LE(buffer.written_extent(), row.written);
    for (std::size_t k = row.written; k < sizeof buffer.bytes; ++k) {
      ASSERT_EQ(buffer.bytes[k], GuardedRecord::kGuard) << "byte " << k;
    }
    if (row.written == 0) continue;
    const tharnwick_options* options = buffer.record();
    EXPECT_EQ(options->struct_size, row.written);
    EXPECT_EQ(options->thread_count, 0);
    if (row.written >= kSecondRecord) {
      EXPECT_EQ(options->message, nullptr);
      EXPECT_EQ(options->message_size, 0u);
    }
    if (row.written >= kThirdRecord) {
      EXPECT_EQ(options->closest_points, nullptr);
      EXPECT_EQ(options->nearest_elements, nullptr);
      EXPECT_EQ(options->field_count, 0);
      EXPECT_EQ(options->fields, nullptr);
      EXPECT_EQ(options->extended_fields, nullptr);
      EXPECT_EQ(options->nearest_ranks, nullptr);
    }
    if (row.written >= kFourthRecord) {
      EXPECT_EQ(options->progress, nullptr);
      EXPECT_EQ(options->progress_user_data, nullptr);
    }
    if (row.written == sizeof(tharnwick_options)) {
      EXPECT_EQ(options->keep_interface, 0);
      EXPECT_EQ(options->keep_volume, 0);
    }
  }
}

}  // namespace
