// Arguments of methods that take an argument tuple and a keyword dictionary.
//
// Every parameter may be given by position or by keyword. The parser checks counts and names with
// CPython's own wording and yields borrowed pointers (valid while the call's tuple and dictionary
// live); an absent optional parameter is null. `argument` converts one of them and, when the
// conversion fails with a TypeError, raises a new TypeError "argument '<name>': <message>";
// other exceptions pass unchanged. Interpreter lock held throughout.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "python/error.hpp"

namespace python {

namespace detail {
Result<void> parse_arguments(PyObject* args, PyObject* kwargs, const char* function, std::span<const char* const> names,
                             std::size_t required, std::span<PyObject*> out);
Error name_type_error(const char* name, Error e);
}  // namespace detail

// Parses `args`/`kwargs` against `names`; the first `required` parameters must be given.
template <std::size_t N>
Result<std::array<PyObject*, N>> parse_arguments(PyObject* args, PyObject* kwargs, const char* function,
                                                 const std::array<const char*, N>& names, std::size_t required = N) {
  std::array<PyObject*, N> out{};
  if (auto r = detail::parse_arguments(args, kwargs, function, names, required, out); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

// Runs `convert(object)` (returning a Result); a TypeError gains the argument's name.
template <class F>
auto argument(const char* name, PyObject* object, F&& convert) -> decltype(convert(object)) {
  auto r = convert(object);
  if (!r && r.error().is_type_error()) return std::unexpected(detail::name_type_error(name, std::move(r.error())));
  return r;
}

}  // namespace python
