/*
 * Binds the shared ArrayClass template to secret elements. The traits hand it the names, the help
 * texts and the two element conversions, which are those of secrets/mod.hpp, so an array accepts
 * and returns the same kinds of element as a Secrets container.
 */
#include "secrets/array.hpp"

#include "array_class.hpp"
#include "secrets/mod.hpp"

namespace py_corvane_client::secrets {

namespace {

// The first line and the `--` after it follow CPython's text signature convention, so the name
// there must stay equal to the last part of qualified_name.
constexpr const char* kSecretArrayDoc =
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

struct SecretArrayTraits {
  static constexpr const char* name = "SecretArray";
  static constexpr const char* qualified_name = "py_corvane_client.SecretArray";
  static constexpr const char* doc = kSecretArrayDoc;
  static constexpr const char* value_doc = kValueDoc;
  using Element = basic_types::UserValue;
  // An element that is not a secret object ends in the ValueError of secret_from_py. A SecretArray
  // is itself accepted there, so arrays can nest.
  static python::Result<Element> from_py(PyObject* o) { return secret_from_py(o); }
  // Makes a new Python object from the stored value, so changing an element that was read does not
  // change the array.
  static python::Result<python::Object> to_py(const Element& v) { return secret_to_py(v); }
};

}  // namespace

// Defined here so that users of secrets/array.hpp need not include the ArrayClass template.
python::Result<python::Object> SecretArray::build_type() {
  return ArrayClass<SecretArray, SecretArrayTraits>::build_type();
}

}  // namespace py_corvane_client::secrets
