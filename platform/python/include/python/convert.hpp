// Conversions between Python objects and C++ values. Every function needs the interpreter lock and
// copies: nothing returned shares storage with a Python object.
//
// Integers of any size go through `int.to_bytes` / `int.from_bytes` (the limited API has no direct
// access to a long's digits); values that fit 64 bits take a direct path.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/error.hpp"

namespace python {

using BigInt = boost::multiprecision::cpp_int;

// A `str` as UTF-8; TypeError for anything else (a subclass of str counts).
Result<std::string> to_string(PyObject* o);
Result<Object> from_string(std::string_view s);
// None or a str.
Result<std::optional<std::string>> to_optional_string(PyObject* o);

// Python's index protocol: an int (a bool counts), or an object with `__index__`; TypeError else.
Result<BigInt> to_big_int(PyObject* o);
// As `to_big_int`; a negative number is OverflowError "can't convert negative int to unsigned".
Result<BigInt> to_big_uint(PyObject* o);
Result<Object> from_big_int(const BigInt& v);

// A `bytearray` (or subclass) as bytes; TypeError for anything else, `bytes` included. `Bytes` is
// any vector of bytes (one with a wiping allocator for secrets).
template <class Bytes = std::vector<std::uint8_t>>
Result<Bytes> bytearray_to_bytes(PyObject* o);
Result<Object> bytes_to_bytearray(std::span<const std::uint8_t> b);

namespace detail {
Result<std::span<const std::uint8_t>> bytearray_view(PyObject* o);
}
template <class Bytes>
Result<Bytes> bytearray_to_bytes(PyObject* o) {
  auto view = detail::bytearray_view(o);
  if (!view) return std::unexpected(std::move(view.error()));
  return Bytes(view->begin(), view->end());
}

// The items of a sequence (list, tuple, ...) as new references; a `str` and non-sequences are a
// TypeError.
Result<std::vector<Object>> sequence_items(PyObject* o);

// The items of a sequence, each converted by `from_py` (PyObject* -> Result<T>); the first failure
// ends it.
template <class T, class FromPy>
Result<std::vector<T>> vector_from_sequence(PyObject* o, FromPy from_py) {
  auto items = sequence_items(o);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<T> out;
  out.reserve(items->size());
  for (const Object& item : *items) {
    auto v = from_py(item.get());
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// A new list of `values`, each converted by `to_py` (value -> Result<Object>).
template <class Range, class ToPy>
Result<Object> list_from(const Range& values, ToPy to_py) {
  auto list = checked(PyList_New(0));
  if (!list) return list;
  for (const auto& v : values) {
    auto o = to_py(v);
    if (!o) return o;
    if (PyList_Append(list->get(), o->get()) != 0) return fetch_error();
  }
  return list;
}

Object from_bool(bool b);
Object none();
Object not_implemented();

}  // namespace python
