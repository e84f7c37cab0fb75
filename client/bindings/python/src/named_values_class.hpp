// One Python class holding named values, built from a dict of str to value objects: `Secrets` and
// `PublicVariables`.
//
// `Class` is the class's own type (its `Value` is the map of names to library values); `Traits`
// gives the class name (and `qualified_name`, "py_corvane_client.<name>"), the name of the constructor's argument, the
// class's doc and the doc of `dict()`, and the element's conversions `from_py` / `to_py`. A later value of a name
// replaces an earlier one. `map(o)` gives the held map of an instance of the class, or the TypeError
// "'<type>' object cannot be converted to '<name>'".
#pragma once

#include <array>
#include <string>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client {

template <class Class, class Traits>
struct NamedValuesClass {
  using Map = typename Class::Value;
  using N = python::Native<Class>;

  static python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    auto a = python::parse_arguments(args, kwargs, Traits::name, std::array{Traits::argument});
    if (!a) return std::unexpected(std::move(a.error()));
    PyObject* dict = (*a)[0];
    // Only the dict check names the argument; a non-str key's TypeError is raised as it is.
    if (!PyDict_Check(dict)) {
      return std::unexpected(python::Error::type_error("argument '" + std::string(Traits::argument) + "': '" +
                                                       python::type_name_of(dict) +
                                                       "' object cannot be converted to 'PyDict'"));
    }
    Map map;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      python::Object k = python::Object::borrow(key), v = python::Object::borrow(value);
      auto name = python::to_string(k.get());
      if (!name) return std::unexpected(std::move(name.error()));
      auto element = Traits::from_py(v.get());
      if (!element) return std::unexpected(std::move(element.error()));
      map.insert_or_assign(std::move(*name), std::move(*element));
    }
    return N::create_as(type, std::move(map));
  }

  static python::Result<python::Object> to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto a = python::parse_arguments(args, kwargs, "dict", std::array<const char*, 0>{});
    if (!a) return std::unexpected(std::move(a.error()));
    auto& h = N::holder(self);
    auto b = h.borrow.shared();
    if (!b) return std::unexpected(std::move(b.error()));
    auto dict = python::checked(PyDict_New());
    if (!dict) return dict;
    for (const auto& [name, value] : h.value) {
      auto o = Traits::to_py(value);
      if (!o) return o;
      auto k = python::from_string(name);
      if (!k) return k;
      if (PyDict_SetItem(dict->get(), k->get(), o->get()) != 0) return python::fetch_error();
    }
    return dict;
  }

  static python::Result<Map> map(PyObject* o) {
    if (!N::is_instance(o)) {
      return std::unexpected(python::conversion_error(o, Traits::name));
    }
    auto& h = N::holder(o);
    auto b = h.borrow.shared();
    if (!b) return std::unexpected(std::move(b.error()));
    return h.value;
  }

  static inline PyMethodDef methods[] = {
      {"dict", python::cfunction(python::method<to_dict>), METH_VARARGS | METH_KEYWORDS, Traits::dict_doc},
      {nullptr, nullptr, 0, nullptr},
  };

  static python::Result<python::Object> build_type() {
    return python::TypeSpecBuilder(Traits::qualified_name, sizeof(typename N::Holder))
        .doc(Traits::doc)
        .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
        .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
        .slot(Py_tp_methods, methods)
        .build();
  }
};

}  // namespace py_corvane_client
