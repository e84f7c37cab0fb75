#include "python/error.hpp"

#include <fmt/format.h>

namespace python {

namespace {
PyObject* type_error_class() { return PyExc_TypeError; }
PyObject* value_error_class() { return PyExc_ValueError; }
PyObject* runtime_error_class() { return PyExc_RuntimeError; }
PyObject* overflow_error_class() { return PyExc_OverflowError; }
PyObject* attribute_error_class() { return PyExc_AttributeError; }
PyObject* import_error_class() { return PyExc_ImportError; }
PyObject* file_not_found_error_class() { return PyExc_FileNotFoundError; }
}  // namespace

Error Error::type_error(std::string m) { return lazy(type_error_class, std::move(m)); }
Error Error::value_error(std::string m) { return lazy(value_error_class, std::move(m)); }
Error Error::runtime_error(std::string m) { return lazy(runtime_error_class, std::move(m)); }
Error Error::overflow_error(std::string m) { return lazy(overflow_error_class, std::move(m)); }
Error Error::attribute_error(std::string m) { return lazy(attribute_error_class, std::move(m)); }
Error Error::import_error(std::string m) { return lazy(import_error_class, std::move(m)); }
Error Error::file_not_found_error(std::string m) { return lazy(file_not_found_error_class, std::move(m)); }

Error Error::fetch() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) {
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return lazy([] { return PyExc_SystemError; }, "error return without an exception set");
  }
  PyErr_NormalizeException(&type, &value, &tb);
  return Error(Fetched{Object::steal(type), Object::steal(value), Object::steal(tb)});
}

Error Error::caused_by(std::vector<std::string> causes) && {
  if (auto* l = std::get_if<Lazy>(&state_)) l->causes = std::move(causes);
  return std::move(*this);
}

namespace {

Object text_of(const std::string& s) {
  return Object::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// `cls(message)`, with a RuntimeError per cause hung below it as `__cause__`; null with the
// exception of the failure set.
Object build_chain(PyObject* cls, const std::string& message, const std::vector<std::string>& causes) {
  Object msg = text_of(message);
  if (!msg) return Object();
  Object top = Object::steal(PyObject_CallFunctionObjArgs(cls, msg.get(), nullptr));
  if (!top) return Object();
  PyObject* above = top.get();
  for (const std::string& cause : causes) {
    Object text = text_of(cause);
    if (!text) return Object();
    Object below = Object::steal(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, text.get(), nullptr));
    if (!below) return Object();
    PyObject* next = below.get();
    PyException_SetCause(above, below.release());  // steals the reference
    above = next;
  }
  return top;
}

}  // namespace

void Error::restore() && {
  if (auto* f = std::get_if<Fetched>(&state_)) {
    PyErr_Restore(f->type.release(), f->value.release(), f->traceback.release());
    return;
  }
  auto& l = std::get<Lazy>(state_);
  PyObject* cls = l.cls();
  if (cls == nullptr) return;  // the accessor's own failure is raised
  if (l.causes.empty()) {
    Object msg = text_of(l.message);
    if (!msg) return;
    PyErr_SetObject(cls, msg.get());
    return;
  }
  Object e = build_chain(cls, l.message, l.causes);
  if (!e) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), e.get());
}

Object Error::into_exception() && {
  if (auto* f = std::get_if<Fetched>(&state_)) {
    if (f->value) return std::move(f->value);
  }
  std::move(*this).restore();
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  if (value == nullptr) {
    return Object::steal(PyObject_CallFunction(PyExc_SystemError, "s", "exception could not be built"));
  }
  return Object::steal(value);
}

bool Error::is_instance_of(PyObject* cls) const {
  if (const auto* f = std::get_if<Fetched>(&state_)) {
    return PyErr_GivenExceptionMatches(f->type.get(), cls) != 0;
  }
  const auto& l = std::get<Lazy>(state_);
  PyObject* mine = l.cls();
  if (mine == nullptr) {
    PyErr_Clear();
    return false;
  }
  return PyErr_GivenExceptionMatches(mine, cls) != 0;
}

std::string Error::message() const {
  if (const auto* f = std::get_if<Fetched>(&state_)) return f->value ? str_of(f->value.get()) : std::string();
  return std::get<Lazy>(state_).message;
}

std::string str_of(PyObject* o) {
  Object s = Object::steal(PyObject_Str(o));
  if (!s) {
    PyErr_Clear();
    return "<unprintable>";
  }
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n);
  if (p == nullptr) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return std::string(p, static_cast<std::size_t>(n));
}

std::string type_name_of(PyObject* o) {
  Object n = Object::steal(PyType_GetName(Py_TYPE(o)));
  if (!n) {
    PyErr_Clear();
    return "object";
  }
  return str_of(n.get());
}

Error conversion_error(PyObject* o, std::string_view target) {
  return Error::type_error(fmt::format("'{}' object cannot be converted to '{}'", type_name_of(o), target));
}

}  // namespace python
