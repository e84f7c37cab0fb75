#include "public_variables/mod.hpp"

#include <array>

#include "basic_types/types/kind.hpp"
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
using N = python::Native<PublicVariables>;

python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "PublicVariables", std::array{"public_variables"});
  if (!a) return std::unexpected(std::move(a.error()));
  PyObject* dict = (*a)[0];
  if (!PyDict_Check(dict)) {
    return std::unexpected(python::Error::type_error("argument 'public_variables': '" + python::type_name_of(dict) +
                                                     "' object cannot be converted to 'PyDict'"));
  }
  PublicMap map;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    python::Object k = python::Object::borrow(key), v = python::Object::borrow(value);
    auto name = python::to_string(k.get());
    if (!name) return std::unexpected(std::move(name.error()));
    auto p = public_from_py(v.get());
    if (!p) return std::unexpected(std::move(p.error()));
    map.insert_or_assign(std::move(*name), std::move(*p));
  }
  return N::create_as(type, std::move(map));
}

python::Result<python::Object> to_dict(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "dict", std::array<const char*, 0>{});
  if (!a) return std::unexpected(std::move(a.error()));
  auto dict = python::checked(PyDict_New());
  if (!dict) return dict;
  for (const auto& [name, value] : N::value(self)) {
    auto o = public_to_py(value);
    if (!o) return o;
    auto k = python::from_string(name);
    if (!k) return k;
    if (PyDict_SetItem(dict->get(), k->get(), o->get()) != 0) return python::fetch_error();
  }
  return dict;
}

template <class Class>
python::Result<python::BigInt> integer_of(PyObject* o) {
  auto& h = python::Native<Class>::holder(o);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  return h.value;
}

constexpr const char* kDoc =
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

PyMethodDef g_methods[] = {
    {"dict", python::cfunction(python::method<to_dict>), METH_VARARGS | METH_KEYWORDS, kDictDoc},
    {nullptr, nullptr, 0, nullptr},
};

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

python::Result<PublicMap> public_variables_map(PyObject* o) {
  if (!N::is_instance(o)) {
    return std::unexpected(
        python::Error::type_error("'" + python::type_name_of(o) + "' object cannot be converted to 'PublicVariables'"));
  }
  return N::value(o);
}

python::Result<python::Object> PublicVariables::build_type() {
  return python::TypeSpecBuilder("PublicVariables", sizeof(N::Holder))
      .doc(kDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
      .slot(Py_tp_methods, g_methods)
      .build();
}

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
