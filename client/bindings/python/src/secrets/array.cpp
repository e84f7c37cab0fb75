#include "secrets/array.hpp"

#include <array>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"
#include "secrets/mod.hpp"

namespace py_corvane_client::secrets {

namespace {

using N = python::Native<SecretArray>;

python::Result<SecretArrayValue> from_sequence(PyObject* o) {
  auto values = python::vector_from_sequence<basic_types::UserValue>(o, secret_from_py);
  if (!values) return std::unexpected(std::move(values.error()));
  if (values->empty()) return std::unexpected(python::Error::value_error("empty arrays are not supported"));
  basic_types::QuonType inner = values->front().to_type();
  return SecretArrayValue{std::move(inner), std::move(*values)};
}

python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "SecretArray", std::array{"value"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto v = python::argument("value", (*a)[0], from_sequence);
  if (!v) return std::unexpected(std::move(v.error()));
  return N::create_as(type, std::move(*v));
}

python::Result<python::Object> get(PyObject* self) {
  auto& h = N::holder(self);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  return python::list_from(h.value.values, secret_to_py);
}

std::size_t size(PyObject* self) { return N::value(self).values.size(); }

constexpr const char* kDoc =
    "SecretArray(value)\n--\n\n"
    "This is a :py:class:`SecretArray` class used to\nencode a secret array of elements.\n\n"
    "Note: `__len__` method is implemented to allow getting the length of the array.\n\n"
    "Arguments\n---------\nvalue : list\n  List of secret encoded elements.\n\n"
    "Returns\n-------\nSecretArray\n  Instance of the :py:class:`SecretArray` class.\n\n"
    "Raises\n------\nValueError: invalid secret type\n  Raises an error when a public encoded element is included "
    "inside a secret array.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import py_corvane_client as corvane\n\n"
    "    secret_array = corvane.SecretArray([ corvane.SecretInteger(1), corvane.SecretInteger(2) ])\n\n"
    "    print(\"The length of the array is: \", len(secret_array))\n\n"
    ".. code-block:: text\n\n    >>> The length of the array is: 2";

constexpr const char* kValueDoc =
    "Getter method for the `value` inside a \n:py:class:`SecretArray` instance.\n\n"
    "Returns\n-------\nlist\n  List of secret encoded elements.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    secret_array = corvane.SecretArray([ corvane.SecretInteger(1), corvane.SecretInteger(2) ])\n"
    "    print(\"Secret array values: \", secret_array.value)\n\n"
    ".. code-block:: text\n\n    >>> Secret array values:  [<builtins.SecretInteger object at 0x7f8c5e0a1b30>, "
    "<builtins.SecretInteger object at 0x7f8c5e0a1b50>]";

PyGetSetDef g_getset[] = {
    {"value", python::getter<get>, nullptr, kValueDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

python::Result<python::Object> SecretArray::build_type() {
  return python::TypeSpecBuilder("SecretArray", sizeof(N::Holder))
      .doc(kDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
      .slot(Py_tp_getset, g_getset)
      .slot(Py_sq_length, reinterpret_cast<void*>(python::length<size>))
      .build();
}

}  // namespace py_corvane_client::secrets
