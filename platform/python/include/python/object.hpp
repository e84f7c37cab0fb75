// An owned reference to a Python object.
//
// `Object` holds one strong reference (or none) and releases it when destroyed. Creating, copying
// and destroying a non-empty `Object` touches the reference count, so it needs the interpreter
// lock; moving does not. Code that may outlive the interpreter's lock (bridge completions) keeps
// Python objects only in places it releases under the lock.
#pragma once

#include <utility>

#include "python/capi.hpp"

namespace python {

class Object {
 public:
  Object() noexcept = default;
  // Takes over a new reference (the result of most C API calls); null stays empty.
  static Object steal(PyObject* p) noexcept { return Object(p); }
  // Adds a reference to a borrowed pointer.
  static Object borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Object(p);
  }

  Object(const Object& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  Object(Object&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Object& operator=(Object o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Object() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  // Hands the reference to the caller (a C API slot returning a new reference).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  // Gives the reference up without decrementing it: for objects that must not be touched once the
  // interpreter has gone.
  void abandon() noexcept { p_ = nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Object(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

}  // namespace python
