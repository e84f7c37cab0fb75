#include "public_variables/mod.hpp"

#include <array>

#include "basic_types/types/kind.hpp"
#include "named_values_class.hpp"
#include "public_variables/array.hpp"
#include "public_variables/integer.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/module.hpp"
#include "python/native.hpp"

namespace py_corvane_client::public_variables {

namespace {

using basic_types::PublicValue;
using basic_types::QuonInt;
using basic_types::QuonUint;
using basic_types::QuonValueKind;

template <class Class>
python::Result<python::BigInt> integer_of(PyObject* o) {
  auto& h = python::Native<Class>::holder(o);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  return h.value;
}

constexpr const char* kPublicVariablesDoc =
    "PublicVariables(public_variables)\n--\n\n"
    "This is a :py:class:`PublicVariables` class used to\nhold public variables. It can contain: \n"
    ":py:class:`PublicVariableInteger`, :py:class:`PublicVariableUnsignedInteger`,\n"
    "and :py:class:`PublicArray`.\n\n"
    "This class is used by :py:meth:`CorvaneClient.compute` to pass the public variables\n"
    "of the corresponding Quon program.\n\n"
    "Arguments\n---------\npublic_variables : dict\n  Where the keys are named `str` and the values are encoded "
    "values\n  made by the accompanying encoders.\n\n"
    "Returns\n-------\nPublicVariables\n  Instance of the :py:class:`PublicVariables` class.\n\n"
    "Raises\n------\nValueError: invalid public variable type\n  Raises an error when a secret encoded element is "
    "included inside the `public_variables` dictionary.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import py_corvane_client as corvane\n\n"
    "    gm_public = corvane.PublicVariables({\n"
    "        \"pub_uinteger\": corvane.PublicVariableUnsignedInteger(1),\n"
    "        \"pub_integer\": corvane.PublicVariableInteger(2),\n"
    "        \"public_array\": corvane.PublicArray([\n"
    "            corvane.PublicVariableInteger(3),\n            corvane.PublicVariableInteger(4),\n"
    "        ]),\n    })";

constexpr const char* kDictDoc =
    "dict($self)\n--\n\n"
    "Returns the stored public variables as a dictionary.\n\n"
    "Returns\n-------\ndict\n  Native python dictionary with mapped encoded values.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    print(\"Public variables are: \", gm_public.dict())\n\n"
    ".. code-block:: text\n\n"
    "    >>> Public variables are: {'pub_uinteger': <builtins.PublicVariableUnsignedInteger object at "
    "0x7f8c5e0a1b30>, 'pub_integer': <builtins.PublicVariableInteger object at 0x7f8c5e0a1b50>, "
    "'public_array': <builtins.PublicArray object at 0x7f8c5e0a1b70>}";

struct PublicVariablesTraits {
  static constexpr const char* name = "PublicVariables";
  static constexpr const char* qualified_name = "py_corvane_client.PublicVariables";
  static constexpr const char* argument = "public_variables";
  static constexpr const char* doc = kPublicVariablesDoc;
  static constexpr const char* dict_doc = kDictDoc;
  static python::Result<PublicValue> from_py(PyObject* o) { return public_from_py(o); }
  static python::Result<python::Object> to_py(const PublicValue& v) { return public_to_py(v); }
};

using Class = NamedValuesClass<PublicVariables, PublicVariablesTraits>;

}  // namespace

python::Result<PublicValue> public_from_py(PyObject* o) {
  if (python::Native<PublicVariableUnsignedInteger>::is_instance(o)) {
    auto v = integer_of<PublicVariableUnsignedInteger>(o);
    if (!v) return std::unexpected(std::move(v.error()));
    auto u = QuonUint::from_integer(std::move(*v));
    if (!u) return std::unexpected(python::Error::overflow_error("can't convert negative int to unsigned"));
    return PublicValue::new_unsigned_integer(std::move(*u));
  }
  if (python::Native<PublicVariableInteger>::is_instance(o)) {
    auto v = integer_of<PublicVariableInteger>(o);
    if (!v) return std::unexpected(std::move(v.error()));
    return PublicValue::new_integer(QuonInt(std::move(*v)));
  }
  if (python::Native<PublicArray>::is_instance(o)) {
    const auto& a = python::Native<PublicArray>::value(o);
    auto array = PublicValue::new_array(a.inner_type, a.values);
    if (!array) return std::unexpected(python::Error::value_error("invalid array"));
    return std::move(*array);
  }
  return std::unexpected(python::Error::value_error("invalid public variable type"));
}

python::Result<python::Object> public_to_py(const PublicValue& v) {
  switch (v.discriminant()) {
    case QuonValueKind::Integer:
      return python::Native<PublicVariableInteger>::create(v.get_if<QuonValueKind::Integer>()->value());
    case QuonValueKind::UnsignedInteger:
      return python::Native<PublicVariableUnsignedInteger>::create(v.get_if<QuonValueKind::UnsignedInteger>()->value());
    case QuonValueKind::Array: {
      const auto* a = v.as_array();
      return python::Native<PublicArray>::create(PublicArrayValue{a->inner_type, a->values});
    }
    default:
      return std::unexpected(python::Error::value_error(
          "type " + std::string(basic_types::kind_name(v.discriminant())) + " is not implemented"));
  }
}

python::Result<PublicMap> public_variables_map(PyObject* o) { return Class::map(o); }

python::Result<python::Object> PublicVariables::build_type() { return Class::build_type(); }

python::Result<void> register_classes(PyObject* module) {
  static constexpr python::ModuleEntry entries[] = {
      {"PublicVariables", python::Native<PublicVariables>::type},
      {"PublicVariableUnsignedInteger", python::Native<PublicVariableUnsignedInteger>::type},
      {"PublicVariableInteger", python::Native<PublicVariableInteger>::type},
      {"PublicArray", python::Native<PublicArray>::type},
  };
  return python::add_all_to_module(module, entries);
}

}  // namespace py_corvane_client::public_variables
