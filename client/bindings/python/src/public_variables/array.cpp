#include "public_variables/array.hpp"

#include "array_class.hpp"
#include "public_variables/mod.hpp"

namespace py_corvane_client::public_variables {

namespace {

constexpr const char* kPublicArrayDoc =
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

struct PublicArrayTraits {
  static constexpr const char* name = "PublicArray";
  static constexpr const char* qualified_name = "py_corvane_client.PublicArray";
  static constexpr const char* doc = kPublicArrayDoc;
  static constexpr const char* value_doc = kValueDoc;
  using Element = basic_types::PublicValue;
  static python::Result<Element> from_py(PyObject* o) { return public_from_py(o); }
  static python::Result<python::Object> to_py(const Element& v) { return public_to_py(v); }
};

}  // namespace

python::Result<python::Object> PublicArray::build_type() {
  return ArrayClass<PublicArray, PublicArrayTraits>::build_type();
}

}  // namespace py_corvane_client::public_variables
