// How the program model meets the fixed-width binary form.
//
// The records of a program declare their fields once, in stored order, and hand them to
// `stored_form::fields`. Writing goes straight to the writer. Reading adds three rules of the
// program file on top of the generic reader:
// - a text whose byte count passes the remaining input fails with "io error: " (a fixed-width
//   number that runs out fails with "io error: unexpected end of file", as everywhere);
// - an instruction map refuses an entry whose key repeats an earlier key ("instruction id 4 is
//   repeated") or differs from the `id` of its own operation ("instruction id 4 holds an
//   operation with id 5"), so nothing is silently dropped or re-keyed;
// - the source-file map keeps the later value of a repeated file name.
// - a sequence or map count is never trusted: the reader reserves at most 1 MiB for a sequence
//   and reads elements until the count is reached or the input fails.
// Every failure is sticky in the reader; nothing here throws.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "serde/error.hpp"
#include "serde/traits.hpp"
#include "serde/utf8.hpp"

namespace compiler_backend::models::mir::stored_form {

template <class Ar, class T>
void field(Ar& ar, T& value);

template <class T>
inline constexpr bool is_text_map = std::is_same_v<T, std::map<std::string, std::string>>;

template <class T>
struct is_instruction_map : std::false_type {};
template <class V>
struct is_instruction_map<std::map<std::int64_t, V>> : std::true_type {};

template <class R>
void read_text(R& r, std::string& out) {
  const std::uint64_t n = r.length();
  if (!r.ok()) return;
  if (n > r.remaining()) return r.fail(serde::Error(serde::ErrorKind::UnexpectedEnd, "io error: "));
  const auto bytes = r.raw(static_cast<std::size_t>(n));
  if (auto problem = serde::utf8_problem(bytes)) return r.fail(serde::Error::invalid_utf8(*problem));
  out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <class R>
void read_text_map(R& r, std::map<std::string, std::string>& m) {
  typename R::Nest nest(r);
  if (!r.ok()) return;
  m.clear();
  const std::uint64_t n = r.length();
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    std::string key;
    std::string value;
    read_text(r, key);
    read_text(r, value);
    if (r.ok()) m.insert_or_assign(std::move(key), std::move(value));
  }
}

template <class R, class V>
void read_instruction_map(R& r, std::map<std::int64_t, V>& m) {
  typename R::Nest nest(r);
  if (!r.ok()) return;
  m.clear();
  const std::uint64_t n = r.length();
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    std::int64_t key = 0;
    V value{};
    r.read(key);
    r.read(value);
    if (!r.ok()) return;
    if (value.id() != key) {
      return r.fail(
          serde::Error::custom(fmt::format("instruction id {} holds an operation with id {}", key, value.id())));
    }
    if (!m.try_emplace(key, std::move(value)).second) {
      return r.fail(serde::Error::custom(fmt::format("instruction id {} is repeated", key)));
    }
  }
}

// A sequence reserves room for at most 1 MiB of elements on the strength of its count, and never
// for more elements than the remaining input can hold; it grows as elements actually arrive, and a
// count beyond the input fails when the input runs out.
template <class R, class E>
void read_sequence(R& r, std::vector<E>& v) {
  typename R::Nest nest(r);
  if (!r.ok()) return;
  v.clear();
  const std::uint64_t n = r.length();
  if (!r.ok()) return;
  // Every element of the model takes at least 8 bytes of input, so a count is also capped by
  // what the remaining input can hold.
  const std::uint64_t room = std::min<std::uint64_t>(r.remaining() / 8, serde::max_preallocation_bytes / sizeof(E));
  v.reserve(static_cast<std::size_t>(std::min(n, room)));
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
    v.emplace_back();
    field(r, v.back());
  }
  if (!r.ok()) v.clear();
}

template <class Ar, class T>
void field(Ar& ar, T& value) {
  if constexpr (!Ar::is_reader) {
    ar(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    read_text(ar, value);
  } else if constexpr (serde::is_vector<T>::value) {
    read_sequence(ar, value);
  } else if constexpr (is_text_map<T>) {
    read_text_map(ar, value);
  } else if constexpr (is_instruction_map<T>::value) {
    read_instruction_map(ar, value);
  } else {
    ar(value);
  }
}

// Reads or writes the given fields in order.
template <class Ar, class... T>
void fields(Ar& ar, T&... values) {
  (field(ar, values), ...);
}

}  // namespace compiler_backend::models::mir::stored_form
