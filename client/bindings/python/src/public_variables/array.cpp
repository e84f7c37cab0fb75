#include "public_variables/array.hpp"

#include <array>

#include "public_variables/mod.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client::public_variables {

namespace {

using N = python::Native<PublicArray>;

python::Result<PublicArrayValue> from_sequence(PyObject* o) {
  auto values = python::vector_from_sequence<basic_types::PublicValue>(o, public_from_py);
  if (!values) return std::unexpected(std::move(values.error()));
  if (values->empty()) return std::unexpected(python::Error::value_error("empty arrays are not supported"));
  basic_types::QuonType inner = values->front().to_type();
  return PublicArrayValue{std::move(inner), std::move(*values)};
}

python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "PublicArray", std::array{"value"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto v = python::argument("value", (*a)[0], from_sequence);
  if (!v) return std::unexpected(std::move(v.error()));
  return N::create_as(type, std::move(*v));
}

python::Result<python::Object> get(PyObject* self) {
  auto& h = N::holder(self);
  return python::list_from(h.value.values, public_to_py);
}

std::size_t size(PyObject* self) { return N::value(self).values.size(); }

constexpr const char* kDoc =
    "PublicArray(value)\n--\n\n"
    "This is a :py:class:`PublicArray` class used to\nencode a public array of elements.\n\n"
    "Note: `__len__` method is implemented to allow getting the length of the array.\n\n"
    "Arguments\n---------\nvalue : list\n  List of public encoded elements.\n\n"
    "Returns\n-------\nPublicArray\n  Instance of the :py:class:`PublicArray` class.\n\n"
    "Raises\n------\nValueError: invalid public variable type\n  Raises an error when a secret encoded element is "
    "included inside a public array.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import py_corvane_client as corvane\n\n"
    "    array_pub_var = corvane.PublicArray([\n        corvane.PublicVariableInteger(1),\n"
    "        corvane.PublicVariableInteger(2),\n    ])\n\n"
    "    print(\"The length of the array is: \", len(array_pub_var))\n\n"
    ".. code-block:: text\n\n    >>> The length of the array is: 2";

constexpr const char* kValueDoc =
    "Getter method for the `value` inside a \n:py:class:`PublicArray` instance.\n\n"
    "Returns\n-------\nlist\n  List of public encoded elements.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    print(\"Public array value is: \", array_pub_var.value)\n\n"
    ".. code-block:: text\n\n    >>> Public array value is: [<builtins.PublicVariableInteger object at "
    "0x7f8c5e0a1b30>, <builtins.PublicVariableInteger object at 0x7f8c5e0a1b50>]";

PyGetSetDef g_getset[] = {
    {"value", python::getter<get>, nullptr, kValueDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

python::Result<python::Object> PublicArray::build_type() {
  return python::TypeSpecBuilder("PublicArray", sizeof(N::Holder))
      .doc(kDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
      .slot(Py_tp_getset, g_getset)
      .slot(Py_sq_length, reinterpret_cast<void*>(python::length<size>))
      .build();
}

}  // namespace py_corvane_client::public_variables
