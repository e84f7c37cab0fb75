// Python exceptions as values.
//
// An `Error` is an exception that has not been raised yet. It is either
// - lazy: the class (through an accessor that returns the class, building it on first use), one
//   message text and the texts of the failures below it (its causes, outermost first). It holds no
//   Python object, so it can be made, moved and dropped on any thread without the interpreter
//   lock; the exception object is built only when it is raised, each cause as a RuntimeError with
//   its text, chained as the `__cause__` of the one above it;
// - fetched: an exception that Python code raised, taken out of the thread's error indicator. It
//   holds Python objects: keep it, move it and drop it only under the interpreter lock.
// Functions of this layer that return `Result<T>` never leave the error indicator set.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "python/object.hpp"

namespace python {

// Returns a borrowed class object, or null with a Python exception set.
using ClassAccessor = PyObject* (*)();

class Error {
 public:
  static Error lazy(ClassAccessor cls, std::string message, std::vector<std::string> causes = {}) {
    return Error(Lazy{cls, std::move(message), std::move(causes)});
  }
  static Error type_error(std::string message);
  static Error value_error(std::string message);
  static Error runtime_error(std::string message);
  static Error overflow_error(std::string message);
  static Error attribute_error(std::string message);
  static Error import_error(std::string message);
  static Error file_not_found_error(std::string message);

  // This error with `causes` (outermost first) below it; only a lazy error takes causes (a
  // fetched one keeps its own).
  Error caused_by(std::vector<std::string> causes) &&;

  // Takes the exception set in the calling thread (interpreter lock held). When none is set,
  // a SystemError saying so.
  static Error fetch();

  // Raises the exception in the calling thread (interpreter lock held).
  void restore() &&;
  // Builds the exception object without raising it (interpreter lock held); never null: a failure
  // to build it gives the exception of that failure.
  Object into_exception() &&;

  // Whether the exception is an instance of `cls` (a subclass included). Interpreter lock held.
  bool is_instance_of(PyObject* cls) const;
  bool is_type_error() const { return is_instance_of(PyExc_TypeError); }
  // The text that str() of the exception gives. Interpreter lock held for a fetched error.
  std::string message() const;

 private:
  struct Lazy {
    ClassAccessor cls;
    std::string message;
    std::vector<std::string> causes;
  };
  struct Fetched {
    Object type, value, traceback;
  };
  explicit Error(Lazy l) : state_(std::move(l)) {}
  explicit Error(Fetched f) : state_(std::move(f)) {}
  std::variant<Lazy, Fetched> state_;
};

template <class T>
using Result = std::expected<T, Error>;

// The pending exception as an unexpected result.
inline std::unexpected<Error> fetch_error() { return std::unexpected(Error::fetch()); }

// Steals `p`; a null pointer becomes the pending exception.
inline Result<Object> checked(PyObject* p) {
  if (p == nullptr) return fetch_error();
  return Object::steal(p);
}

// Python's str() of an object as UTF-8 (interpreter lock held); "<unprintable>" when that fails.
std::string str_of(PyObject* o);
// The class name of an object's type, e.g. "int".
std::string type_name_of(PyObject* o);
// The TypeError of an object that is not of the type wanted (interpreter lock held):
// "'<the class name of o's type>' object cannot be converted to '<target>'".
Error conversion_error(PyObject* o, std::string_view target);

}  // namespace python
