/*
 * Fills one slot per parameter in two passes, positional items first and keywords second, and then
 * looks for required slots still null. The first problem found ends the parse with an error value,
 * so slots may be partly filled on failure.
 */
#include "python/args.hpp"

#include <cstring>

#include <fmt/format.h>

namespace python::detail {

Result<void> parse_arguments(PyObject* args, PyObject* kwargs, const char* function, std::span<const char* const> names,
                             std::size_t required, std::span<PyObject*> out) {
  const std::string fn = std::string(function) + "()";
  const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
  if (given < 0) return fetch_error();
  const auto n = static_cast<Py_ssize_t>(names.size());
  // Must come before the copy loop: it keeps `given` within `out`, which needs a slot for each
  // name.
  if (given > n) {
    if (n == 0)
      return std::unexpected(Error::type_error(fn + " takes no arguments (" + std::to_string(given) + " given)"));
    return std::unexpected(Error::type_error(fn + " takes at most " + std::to_string(n) + " positional argument" +
                                             (n == 1 ? "" : "s") + " (" + std::to_string(given) + " given)"));
  }
  for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) return std::unexpected(Error::type_error(fn + " keywords must be strings"));
      const char* k = PyUnicode_AsUTF8AndSize(key, nullptr);
      if (k == nullptr) return fetch_error();
      // `names.size()` stands for "no match", as no valid index can equal it.
      std::size_t index = names.size();
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::strcmp(names[i], k) == 0) index = i;
      }
      if (index == names.size()) {
        return std::unexpected(Error::type_error(fmt::format("'{}' is an invalid keyword argument for {}", k, fn)));
      }
      // Positional arguments fill slots 0 to `given` - 1. With names {a, b} and one positional
      // argument, keyword `a` has index 0 < 1 and is refused as position (1), while `b` passes.
      if (static_cast<Py_ssize_t>(index) < given) {
        return std::unexpected(Error::type_error("argument for " + fn + " given by name ('" + k + "') and position (" +
                                                 std::to_string(index + 1) + ")"));
      }
      out[index] = value;
    }
  }
  // Relies on the caller handing in `out` zeroed.
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      return std::unexpected(
          Error::type_error(fn + " missing required argument '" + names[i] + "' (pos " + std::to_string(i + 1) + ")"));
    }
  }
  return {};
}

Error name_type_error(const char* name, Error e) {
  // Only the text of `e` is carried over, so a TypeError subclass becomes a plain TypeError.
  return Error::type_error(std::string("argument '") + name + "': " + e.message());
}

}  // namespace python::detail
