// Encoding and decoding of whole values in the two binary forms.
//
//   serde::compact::encode(v)   the codec's body encoding (variable-length integers)
//   serde::fixed::encode(v)     the encoding of signed bytes and program files (fixed widths)
//
// Encoding makes a counting pass (against an optional size limit) and then appends to a buffer
// reserved at exactly the counted size, each output byte written once; a failure returns the
// error and no bytes. Decoding reads one value
// from the front of the input; trailing bytes are allowed and ignored. Every function is
// stateless and may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <vector>

#include "serde/error.hpp"
#include "serde/reader.hpp"
#include "serde/writer.hpp"

namespace serde {

inline constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

template <class Format, class T>
std::expected<std::size_t, Error> encoded_size(const T& value, std::size_t limit = no_limit) {
  CountingSink counter(limit);
  Writer<Format, CountingSink> w(counter);
  w.write(value);
  if (w.error()) return std::unexpected(*w.error());
  return counter.size();
}

// Appends the encoding of `value` to `out`; on failure `out` is left as it was.
template <class Format, class T>
std::expected<void, Error> encode_append(const T& value, std::vector<std::uint8_t>& out, std::size_t limit = no_limit) {
  auto size = encoded_size<Format>(value, limit);
  if (!size) return std::unexpected(size.error());
  const std::size_t start = out.size();
  out.reserve(start + *size);
  AppendSink sink(out);
  Writer<Format, AppendSink> w(sink);
  w.write(value);
  sink.flush();
  if (w.error()) {
    out.resize(start);
    return std::unexpected(*w.error());
  }
  return {};
}

template <class Format, class T>
std::expected<std::vector<std::uint8_t>, Error> encode(const T& value, std::size_t limit = no_limit) {
  std::vector<std::uint8_t> out;
  if (auto r = encode_append<Format>(value, out, limit); !r) return std::unexpected(r.error());
  return out;
}

// Decodes one value from the front of `input`; `consumed`, when given, receives the bytes read.
template <class Format, class T>
std::expected<T, Error> decode(std::span<const std::uint8_t> input, std::size_t* consumed = nullptr,
                               std::size_t depth_limit = default_depth_limit) {
  Reader<Format> r(input, depth_limit);
  T value{};
  r.read(value);
  if (r.error()) return std::unexpected(*r.error());
  if (consumed) *consumed = r.position();
  return value;
}

namespace compact {
template <class T>
auto encode(const T& v, std::size_t limit = no_limit) {
  return serde::encode<Compact>(v, limit);
}
template <class T>
auto encoded_size(const T& v, std::size_t limit = no_limit) {
  return serde::encoded_size<Compact>(v, limit);
}
template <class T>
auto decode(std::span<const std::uint8_t> in, std::size_t* consumed = nullptr) {
  return serde::decode<Compact, T>(in, consumed);
}
}  // namespace compact

namespace fixed {
template <class T>
auto encode(const T& v) {
  return serde::encode<Fixed>(v);
}
template <class T>
auto encoded_size(const T& v) {
  return serde::encoded_size<Fixed>(v);
}
template <class T>
auto decode(std::span<const std::uint8_t> in, std::size_t* consumed = nullptr) {
  return serde::decode<Fixed, T>(in, consumed);
}
}  // namespace fixed

}  // namespace serde
