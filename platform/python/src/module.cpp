#include "python/module.hpp"

#include "python/native.hpp"

#include <list>
#include <string>
#include <string_view>

namespace python {

Result<void> add_to_module(PyObject* module, const char* name, PyObject* value) {
  Object all = Object::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetch_error();
    PyErr_Clear();
    all = Object::steal(PyList_New(0));
    if (!all) return fetch_error();
    if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) return fetch_error();
  }
  if (!PyList_Check(all.get())) return std::unexpected(Error::type_error("`__all__` must be a list"));
  Object n = Object::steal(PyUnicode_FromString(name));
  if (!n) return fetch_error();
  if (PyList_Append(all.get(), n.get()) != 0) return fetch_error();
  if (PyObject_SetAttrString(module, name, value) != 0) return fetch_error();
  return {};
}

Result<void> add_all_to_module(PyObject* module, std::span<const ModuleEntry> entries) {
  for (const ModuleEntry& e : entries) {
    PyObject* value = e.make();
    if (value == nullptr) return fetch_error();
    if (auto r = add_to_module(module, e.name, value); !r) return r;
  }
  return {};
}

Result<Object> new_exception_class(const char* qualified_name, const char* doc, PyObject* base) {
  return checked(PyErr_NewExceptionWithDoc(qualified_name, doc, base, nullptr));
}

Result<Object> new_function(PyMethodDef* def, PyObject* module) {
  Object module_name;
  if (module != nullptr) {
    module_name = Object::steal(PyObject_GetAttrString(module, "__name__"));
    if (!module_name) return fetch_error();
  }
  return checked(PyCFunction_NewEx(def, module, module_name.get()));
}

Result<Object> TypeSpecBuilder::build() {
  std::vector<PyType_Slot> slots = slots_;
  slots.push_back({0, nullptr});
  // A name without a module part is created as "builtins.<name>": the class reports builtins as
  // its module, as static types do, and CPython does not warn about a missing module. Classes
  // live for the whole process, and so does their spec name.
  const std::string_view name(name_);
  const char* spec_name = name_;
  if (name.find('.') == std::string_view::npos) {
    static std::list<std::string> names;  // built under the interpreter lock
    spec_name = names.emplace_back("builtins." + std::string(name)).c_str();
  }
  PyType_Spec spec{spec_name, basicsize_, 0, flags_, slots.data()};
  PyObject* t = PyType_FromSpec(&spec);
  if (t == nullptr) {
    PyErr_Clear();
    const std::size_t dot = name.rfind('.');
    const std::string_view short_name = dot == std::string_view::npos ? name : name.substr(dot + 1);
    return std::unexpected(Error::runtime_error("failed to create type object for " + std::string(short_name)));
  }
  return Object::steal(t);
}

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

namespace detail {
void raise_internal(const char* what) noexcept {
  PyErr_Format(PyExc_RuntimeError, "internal error in a native %s", what);
}
}  // namespace detail

}  // namespace python
