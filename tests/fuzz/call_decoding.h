// The byte layout that the entry-point fuzz target decodes into a call, and
// its inverse for seeds. Every count is small, and every array gets the size
// that the counts and offsets imply, so the caller's guarantees on extents
// hold whatever the bytes say; all else (dimension, types, offsets, indices,
// numbers, options) is whatever the bytes say.
//
// Layout, read front to back; a byte past the end reads as 0:
//   flags        bit 0: out_distance is node_phi itself
//                bit 1: options null; bits 2-3: struct_size (full, one
//                size_t, 0, larger than the record); bits 4-7: thread
//                count + 1 (so -1 to 14)
//   number form  0: each number one signed byte / 8; otherwise eight bytes
//                of a double as they are
//   dimension    signed byte
//   node count, element count: one byte each
//   per element  type code (signed byte), then one signed byte per node
//                that the type has (or 3 for a bad type), the index
//   offset fault signed byte: 0 keeps the offsets the types imply, any other
//                value is added to offset (fault mod (elements + 1))
//   numbers      x y z per node, phi per node, iso value, max distance
#ifndef THARNWICK_TESTS_FUZZ_CALL_DECODING_H
#define THARNWICK_TESTS_FUZZ_CALL_DECODING_H

#include <tharnwick/tharnwick.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tharnwick {

struct DecodedCall {
  bool in_place = false;
  bool options_null = false;
  int struct_size_form = 0;
  int thread_count = 0;
  bool raw_numbers = false;
  int dimension = 0;
  int node_count = 0;
  int element_count = 0;
  std::vector<int> types;
  std::vector<int> offsets;
  std::vector<int> connectivity;
  std::vector<double> coords;
  std::vector<double> phi;
  double iso_value = 0.0;
  double max_distance = 0.0;
};


struct ByteCursor {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  double number(bool raw) {
    if (!raw) return static_cast<std::int8_t>(next()) / 8.0;
    std::uint8_t bytes[8];
    for (std::uint8_t& b : bytes) b = next();
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
};

// Nodes per element type as the decoder lays out connectivity: the type's
// own count, or 3 for a code that names no type.
inline int decoded_nodes_per_type(int type) {
  static const int counts[] = {3, 4, 4, 6, 8, 5};
  return type >= 1 && type <= 6 ? counts[type - 1] : 3;
}

inline DecodedCall decode_call(const std::uint8_t* data, std::size_t size) {
  ByteCursor in{data, size};
  DecodedCall call;
  const std::uint8_t flags = in.next();
  call.in_place = flags & 1;
  call.options_null = flags & 2;
  call.struct_size_form = (flags >> 2) & 3;
  call.thread_count = (flags >> 4) - 1;
  call.raw_numbers = in.next() != 0;
  call.dimension = static_cast<std::int8_t>(in.next());
  call.node_count = in.next();
  call.element_count = in.next();
  call.offsets.push_back(0);
  for (int e = 0; e < call.element_count; ++e) {
    const int type = static_cast<std::int8_t>(in.next());
    call.types.push_back(type);
    for (int k = decoded_nodes_per_type(type); k > 0; --k) {
      call.connectivity.push_back(static_cast<std::int8_t>(in.next()));
    }
    call.offsets.push_back(static_cast<int>(call.connectivity.size()));
  }
  const int fault = static_cast<std::int8_t>(in.next());
  if (fault != 0) {
    const std::size_t which = static_cast<std::size_t>(fault + 128) % call.offsets.size();
    call.offsets[which] += fault;
  }
  // Room for every entry that any offset points at.
  const int furthest = *std::max_element(call.offsets.begin(), call.offsets.end());
  call.connectivity.resize(std::max<std::size_t>(call.connectivity.size(),
                                                 static_cast<std::size_t>(std::max(furthest, 0))));
  for (int i = 0; i < 3 * call.node_count; ++i) call.coords.push_back(in.number(call.raw_numbers));
  for (int i = 0; i < call.node_count; ++i) call.phi.push_back(in.number(call.raw_numbers));
  call.iso_value = in.number(call.raw_numbers);
  call.max_distance = in.number(call.raw_numbers);
  return call;
}

// The bytes that decode into the given valid mesh call (numbers as raw
// doubles, consistent offsets, default options on the caller's thread).
inline std::vector<std::uint8_t> encode_call(const LevelsetMeshData& mesh, double iso_value,
                                             double max_distance) {
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(2 << 4));  // one thread, full options
  bytes.push_back(1);                                   // raw doubles
  bytes.push_back(static_cast<std::uint8_t>(mesh.dimension));
  bytes.push_back(static_cast<std::uint8_t>(mesh.node_coords.size() / 3));
  bytes.push_back(static_cast<std::uint8_t>(mesh.element_types.size()));
  for (std::size_t e = 0; e < mesh.element_types.size(); ++e) {
    bytes.push_back(static_cast<std::uint8_t>(mesh.element_types[e]));
    for (int k = mesh.element_offsets[e]; k < mesh.element_offsets[e + 1]; ++k) {
      bytes.push_back(static_cast<std::uint8_t>(mesh.element_connectivity[k]));
    }
  }
  bytes.push_back(0);
  auto put = [&bytes](double value) {
    std::uint8_t raw[8];
    std::memcpy(raw, &value, sizeof value);
    bytes.insert(bytes.end(), raw, raw + 8);
  };
  for (double c : mesh.node_coords) put(c);
  for (double p : mesh.node_phi) put(p);
  put(iso_value);
  put(max_distance);
  return bytes;
}

}  // namespace tharnwick

#endif
