// One Python class holding one integer of any size: the family of the secret integer classes and
// the public integer classes.
//
// `Traits` gives the class name (and `qualified_name`, "py_corvane_client.<name>"), its doc, the doc of `value`,
// whether the number is unsigned, for the classes that refuse zero at construction the message of that refusal (null
// otherwise), and the held number type `Number` with `from_big` / `to_big` (the secret classes hold wiped storage). The
// classes compare only with their own class (python::equality_only), define no hash, cannot be subclassed and have no
// instance dictionary. `value` reads and writes the number; assigning runs no zero check.
#pragma once

#include <array>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client {

template <class Traits>
struct IntegerClass {
  using Value = typename Traits::Number;
  using N = python::Native<IntegerClass>;

  static python::Result<Value> convert(PyObject* o) {
    auto v = Traits::is_unsigned ? python::to_big_uint(o) : python::to_big_int(o);
    if (!v) return std::unexpected(std::move(v.error()));
    return Traits::from_big(*v);
  }

  static python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    auto a = python::parse_arguments(args, kwargs, Traits::name, std::array{"value"});
    if (!a) return std::unexpected(std::move(a.error()));
    auto v = python::argument("value", (*a)[0], convert);
    if (!v) return std::unexpected(std::move(v.error()));
    if (Traits::zero_message != nullptr && Traits::to_big(*v).is_zero()) {
      return std::unexpected(python::Error::value_error(Traits::zero_message));
    }
    return N::create_as(type, std::move(*v));
  }

  static python::Result<python::Object> get(PyObject* self) {
    auto& h = N::holder(self);
    auto b = h.borrow.shared();
    if (!b) return std::unexpected(std::move(b.error()));
    return python::from_big_int(Traits::to_big(h.value));
  }

  static python::Result<void> set(PyObject* self, PyObject* value) {
    auto& h = N::holder(self);
    auto b = h.borrow.exclusive();
    if (!b) return std::unexpected(std::move(b.error()));
    auto v = convert(value);
    if (!v) return std::unexpected(std::move(v.error()));
    h.value = std::move(*v);
    return {};
  }

  static python::Result<bool> equal(PyObject* a, PyObject* b) { return N::value(a) == N::value(b); }

  static inline PyGetSetDef getset[] = {
      {"value", python::getter<get>, python::setter<set>, Traits::value_doc, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };

  static python::Result<python::Object> build_type() {
    return python::TypeSpecBuilder(Traits::qualified_name, sizeof(typename N::Holder))
        .doc(Traits::doc)
        .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
        .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
        .slot(Py_tp_getset, getset)
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(python::equality_only<IntegerClass, equal>))
        .slot(Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented))
        .build();
  }
};

}  // namespace py_corvane_client
