// Conversions between Python objects and C++ values. Every function needs the interpreter lock and
// copies: nothing returned shares storage with a Python object.
//
// Integers of any size go through `int.to_bytes` / `int.from_bytes` (the limited API has no direct
// access to a long's digits); values that fit 64 bits take a direct path.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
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

// A `bytearray` (or subclass) as bytes; TypeError for anything else, `bytes` included.
Result<std::vector<std::uint8_t>> bytearray_to_bytes(PyObject* o);
Result<Object> bytes_to_bytearray(const std::vector<std::uint8_t>& b);

// The items of a sequence (list, tuple, ...) as new references; a `str` and non-sequences are a
// TypeError.
Result<std::vector<Object>> sequence_items(PyObject* o);

Object from_bool(bool b);
Object none();
Object not_implemented();

}  // namespace python
