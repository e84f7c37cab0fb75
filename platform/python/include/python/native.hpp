// Python classes that hold one C++ value, created from type specifications at run time.
//
// A class is described by a `Class` type with
//   using Value = ...;                                // the held C++ value
//   static Result<Object> build_type();               // the class object (via `TypeSpecBuilder`)
// `Native<Class>` keeps the class object in a process-wide once-cell (built on first need, under
// the interpreter lock, kept until the process ends), makes instances that hold a `Value`, and
// finds the `Value` of an instance. Instances carry a `BorrowFlag` (python/borrow.hpp).
//
// The trampolines turn C++ functions returning `Result<...>` into the C API's slots: an error
// value is raised, and a C++ exception that escapes (an allocation failure) becomes RuntimeError
// instead of crossing into CPython.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "python/borrow.hpp"
#include "python/error.hpp"

namespace python {

template <class V>
struct Instance {
  PyObject_HEAD;
  BorrowFlag borrow;
  V value;
};

namespace detail {
void raise_internal(const char* what) noexcept;
}

template <class Class>
class Native {
 public:
  using Value = typename Class::Value;
  using Holder = Instance<Value>;

  // The class object (borrowed), built on first call; null with an exception set on failure.
  static PyObject* type() {
    if (cell_ == nullptr) {
      auto t = Class::build_type();
      if (!t) {
        std::move(t.error()).restore();
        return nullptr;
      }
      cell_ = t->release();  // kept for the life of the process
    }
    return cell_;
  }
  static Result<PyObject*> checked_type() {
    PyObject* t = type();
    if (t == nullptr) return fetch_error();
    return t;
  }

  // A new instance holding `value`, without running the class's constructor.
  static Result<Object> create(Value value) {
    auto t = checked_type();
    if (!t) return std::unexpected(std::move(t.error()));
    return create_as(reinterpret_cast<PyTypeObject*>(*t), std::move(value));
  }
  // As `create`, for `type` (the class or a type derived from it).
  static Result<Object> create_as(PyTypeObject* type, Value value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* o = alloc(type, 0);
    if (o == nullptr) return fetch_error();
    auto* h = reinterpret_cast<Holder*>(o);
    new (&h->borrow) BorrowFlag();
    new (&h->value) Value(std::move(value));
    return Object::steal(o);
  }

  static bool is_instance(PyObject* o) {
    PyObject* t = type();
    if (t == nullptr) {
      PyErr_Clear();
      return false;
    }
    return PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(t));
  }
  // The holder of an instance; the caller has checked `is_instance` (or `o` is `self` of a slot).
  static Holder& holder(PyObject* o) { return *reinterpret_cast<Holder*>(o); }
  static Value& value(PyObject* o) { return holder(o).value; }

  // tp_dealloc of the class.
  static void dealloc(PyObject* o) noexcept {
    PyTypeObject* tp = Py_TYPE(o);
    auto* h = reinterpret_cast<Holder*>(o);
    h->value.~Value();
    h->borrow.~BorrowFlag();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(o);
    Py_DECREF(reinterpret_cast<PyObject*>(tp));
  }

 private:
  static inline PyObject* cell_ = nullptr;
};

// Builds a `PyType_Spec` whose slot and member tables live as long as the class (the builder
// keeps them in static storage per class through `Keep`).
class TypeSpecBuilder {
 public:
  TypeSpecBuilder(const char* name, int basicsize) : name_(name), basicsize_(basicsize) {}
  TypeSpecBuilder& doc(const char* d) { return slot(Py_tp_doc, const_cast<char*>(d)); }
  TypeSpecBuilder& slot(int id, void* p) {
    slots_.push_back({id, p});
    return *this;
  }
  TypeSpecBuilder& flags(unsigned f) {
    flags_ |= f;
    return *this;
  }
  // Creates the class. A qualified name ("package.Name", with static storage) places the class in
  // that module; a name without a module part is reported as a member of builtins. A failure is
  // "failed to create type object for Name". The method and getset tables passed through `slot` must have static
  // storage; the spec itself is copied by CPython.
  Result<Object> build();

 private:
  const char* name_;
  int basicsize_;
  unsigned flags_ = Py_TPFLAGS_DEFAULT;
  std::vector<PyType_Slot> slots_;
};

// A C function of any of the method shapes as the PyCFunction that method records hold.
template <class R, class... A>
PyCFunction cfunction(R (*f)(A...) noexcept) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Wraps `F(self, args, kwargs) -> Result<Object>` as a METH_VARARGS | METH_KEYWORDS function.
template <auto F>
PyObject* method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  try {
    auto r = F(self, args, kwargs);
    if (!r) {
      std::move(r.error()).restore();
      return nullptr;
    }
    return r->release();
  } catch (...) {
    detail::raise_internal("method");
    return nullptr;
  }
}

// Wraps `F(type, args, kwargs) -> Result<Object>` as tp_new.
template <auto F>
PyObject* constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  try {
    auto r = F(type, args, kwargs);
    if (!r) {
      std::move(r.error()).restore();
      return nullptr;
    }
    return r->release();
  } catch (...) {
    detail::raise_internal("constructor");
    return nullptr;
  }
}

// tp_new of a class that Python code cannot construct.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// Wraps `F(self) -> Result<Object>` as a getter.
template <auto F>
PyObject* getter(PyObject* self, void*) noexcept {
  try {
    auto r = F(self);
    if (!r) {
      std::move(r.error()).restore();
      return nullptr;
    }
    return r->release();
  } catch (...) {
    detail::raise_internal("getter");
    return nullptr;
  }
}

// Wraps `F(self, value) -> Result<void>` as a setter; deleting the attribute raises
// AttributeError "can't delete attribute".
template <auto F>
int setter(PyObject* self, PyObject* value, void*) noexcept {
  try {
    if (value == nullptr) {
      PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
      return -1;
    }
    auto r = F(self, value);
    if (!r) {
      std::move(r.error()).restore();
      return -1;
    }
    return 0;
  } catch (...) {
    detail::raise_internal("setter");
    return -1;
  }
}

// Rich comparison of classes that compare only with their own class: `Eq(a, b) -> Result<bool>`
// for two instances of `Class`; `!=` is the negation of Python's `==` on the same operands;
// ordering and other types give NotImplemented; an unknown operation code is "invalid compareop".
template <class Class, auto Eq>
PyObject* equality_only(PyObject* a, PyObject* b, int op) noexcept {
  try {
    switch (op) {
      case Py_EQ: {
        if (!Native<Class>::is_instance(a) || !Native<Class>::is_instance(b)) Py_RETURN_NOTIMPLEMENTED;
        auto r = Eq(a, b);
        if (!r) {
          std::move(r.error()).restore();
          return nullptr;
        }
        return PyBool_FromLong(*r ? 1 : 0);
      }
      case Py_NE: {
        const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
        if (eq < 0) return nullptr;
        return PyBool_FromLong(eq ? 0 : 1);
      }
      case Py_LT:
      case Py_LE:
      case Py_GT:
      case Py_GE:
        Py_RETURN_NOTIMPLEMENTED;
      default:
        PyErr_SetString(PyExc_SystemError, "invalid compareop");
        return nullptr;
    }
  } catch (...) {
    detail::raise_internal("comparison");
    return nullptr;
  }
}

// Wraps `F(self) -> std::size_t` as sq_length / mp_length.
template <auto F>
Py_ssize_t length(PyObject* self) noexcept {
  return static_cast<Py_ssize_t>(F(self));
}

}  // namespace python
