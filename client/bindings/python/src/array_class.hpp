// One Python class holding a non-empty list of values: `SecretArray` and `PublicArray`.
//
// `Class` is the class's own type (its `Value` is what instances hold: the elements and the type
// of the first one); `Traits` gives the class name (and `qualified_name`, "py_corvane_client.<name>"), its doc, the doc
// of `value`, the element type `Element` and the element's conversions `from_py` / `to_py`. The list is fixed at
// construction: `value` is read-only and `len()` gives the number of elements. Whether every element has the first
// one's type is checked only when the array is turned into a library value.
#pragma once

#include <array>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client {

template <class Class, class Traits>
struct ArrayClass {
  using Value = typename Class::Value;
  using N = python::Native<Class>;

  static python::Result<Value> from_sequence(PyObject* o) {
    auto values = python::vector_from_sequence<typename Traits::Element>(o, Traits::from_py);
    if (!values) return std::unexpected(std::move(values.error()));
    if (values->empty()) return std::unexpected(python::Error::value_error("empty arrays are not supported"));
    auto inner = values->front().to_type();
    return Value{std::move(inner), std::move(*values)};
  }

  static python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    auto a = python::parse_arguments(args, kwargs, Traits::name, std::array{"value"});
    if (!a) return std::unexpected(std::move(a.error()));
    auto v = python::argument("value", (*a)[0], from_sequence);
    if (!v) return std::unexpected(std::move(v.error()));
    return N::create_as(type, std::move(*v));
  }

  static python::Result<python::Object> get(PyObject* self) {
    auto& h = N::holder(self);
    auto b = h.borrow.shared();
    if (!b) return std::unexpected(std::move(b.error()));
    return python::list_from(h.value.values, Traits::to_py);
  }

  static std::size_t size(PyObject* self) { return N::value(self).values.size(); }

  static inline PyGetSetDef getset[] = {
      {"value", python::getter<get>, nullptr, Traits::value_doc, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };

  static python::Result<python::Object> build_type() {
    return python::TypeSpecBuilder(Traits::qualified_name, sizeof(typename N::Holder))
        .doc(Traits::doc)
        .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
        .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
        .slot(Py_tp_getset, getset)
        .slot(Py_sq_length, reinterpret_cast<void*>(python::length<size>))
        .build();
  }
};

}  // namespace py_corvane_client
