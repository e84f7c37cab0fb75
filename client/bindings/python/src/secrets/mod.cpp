/*
 * Converts between Python secret objects and the library's UserValue, and builds the Secrets
 * container on top of that. secret_from_py picks a branch by the Python class and secret_to_py by
 * the value's kind. SecretsTraits passes both to NamedValuesClass, and SecretArray uses the same
 * pair for its elements. Values are copied out of Python objects under a shared borrow, so the
 * results do not depend on the objects afterwards.
 */
#include "secrets/mod.hpp"

#include <array>

#include "basic_types/types/kind.hpp"
#include "named_values_class.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/module.hpp"
#include "python/native.hpp"
#include "secrets/array.hpp"
#include "secrets/blob.hpp"
#include "secrets/integer.hpp"

namespace py_corvane_client::secrets {

namespace {

using basic_types::QuonInt;
using basic_types::QuonUint;
using basic_types::QuonValueKind;
using basic_types::UserValue;

// Returns a copy of the held number. The copy is made before the borrow in b is released, so no
// setter can change the value midway.
template <class Class>
python::Result<typename Class::Value> integer_of(PyObject* o) {
  auto& h = python::Native<Class>::holder(o);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  return h.value;
}

// The message names the kind only, never the value.
python::Error not_implemented(QuonValueKind kind) {
  return python::Error::value_error("type " + std::string(basic_types::kind_name(kind)) + " is not implemented");
}

// Goes through create and not through the Python constructor, so the zero check is not run: a
// SecretInteger set to 0 can be stored and read back, although SecretInteger(0) is refused.
template <class Class>
python::Result<python::Object> make(typename Class::Value v) {
  return python::Native<Class>::create(std::move(v));
}

constexpr const char* kSecretsDoc =
    "Secrets(secrets)\n--\n\n"
    "This is a :py:class:`Secrets` class used to\nhold secrets. It can contain: \n"
    ":py:class:`SecretInteger`, :py:class:`SecretUnsignedInteger`,\nand :py:class:`SecretArray`.\n\n"
    "This class is used by :py:meth:`CorvaneClient.compute` to pass the secrets\n"
    "of the corresponding Quon program that are not stored.\n\n"
    "Arguments\n---------\nsecrets : dict\n  A map of named encoded secret values to store.\n\n"
    "Returns\n-------\nSecrets\n  Instance of the :py:class:`Secrets` class.\n\n"
    "Raises\n------\nValueError: invalid secret type\n  Raises an error when a public variable element is included "
    "inside the `secrets` dictionary.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import py_corvane_client as corvane\n\n"
    "    gm_secrets = corvane.Secrets({\n"
    "        \"sec_uinteger\": corvane.SecretUnsignedInteger(1),\n"
    "        \"sec_integer\": corvane.SecretInteger(-1),\n"
    "        \"sec_array\": corvane.SecretArray([corvane.SecretInteger(1), corvane.SecretInteger(2)]),\n"
    "    })";

constexpr const char* kDictDoc =
    "dict($self)\n--\n\n"
    "Returns the stored secrets as a dictionary.\n\n"
    "Returns\n-------\ndict\n  Native python dictionary with mapped encoded values.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    print(\"Secrets: \", gm_secrets.dict())\n\n"
    ".. code-block:: text\n\n"
    "    >>> Secrets:  {'sec_uinteger': <builtins.SecretUnsignedInteger object at 0x7f8c5e0a1b30>, "
    "'sec_integer': <builtins.SecretInteger object at 0x7f8c5e0a1b50>, "
    "'sec_array': <builtins.SecretArray object at 0x7f8c5e0a1b70>}";

// `argument` is the constructor's parameter name and must match the signature line at the top of
// kSecretsDoc.
struct SecretsTraits {
  static constexpr const char* name = "Secrets";
  static constexpr const char* qualified_name = "py_corvane_client.Secrets";
  static constexpr const char* argument = "secrets";
  static constexpr const char* doc = kSecretsDoc;
  static constexpr const char* dict_doc = kDictDoc;
  static python::Result<UserValue> from_py(PyObject* o) { return secret_from_py(o); }
  static python::Result<python::Object> to_py(const UserValue& v) { return secret_to_py(v); }
};

using Class = NamedValuesClass<Secrets, SecretsTraits>;

}  // namespace

python::Result<UserValue> secret_from_py(PyObject* o) {
  if (python::Native<SecretUnsignedInteger>::is_instance(o)) {
    auto v = integer_of<SecretUnsignedInteger>(o);
    if (!v) return std::unexpected(std::move(v.error()));
    // v is already a private copy, so moving from it leaves the Python object intact.
    return UserValue::new_secret_unsigned_integer(std::move(*v));
  }
  if (python::Native<SecretInteger>::is_instance(o)) {
    auto v = integer_of<SecretInteger>(o);
    if (!v) return std::unexpected(std::move(v.error()));
    return UserValue::new_secret_integer(std::move(*v));
  }
  if (python::Native<SecretBlob>::is_instance(o)) {
    auto& h = python::Native<SecretBlob>::holder(o);
    auto b = h.borrow.shared();
    if (!b) return std::unexpected(std::move(b.error()));
    // h.value is passed without a move, because the Python object must keep its bytes.
    return UserValue::new_secret_blob(h.value);
  }
  if (python::Native<SecretArray>::is_instance(o)) {
    auto& h = python::Native<SecretArray>::holder(o);
    auto b = h.borrow.shared();
    if (!b) return std::unexpected(std::move(b.error()));
    // The element types are compared here, not when the Python array is made. [SecretInteger(1),
    // SecretUnsignedInteger(2)] has the inner type of its first element, so it can be built but
    // fails at this call.
    auto array = UserValue::new_array(h.value.inner_type, h.value.values);
    // Every refusal by new_array gets this one text; the library's own reason is dropped.
    if (!array) return std::unexpected(python::Error::value_error("invalid array"));
    return std::move(*array);
  }
  // Public values end here as well, which is how a Secrets or SecretArray refuses them.
  return std::unexpected(python::Error::value_error("invalid secret type " + python::str_of(o)));
}

// Each case dereferences get_if without a test, which holds only while the kind in the template
// argument equals the kind in the case label. Change the two together.
python::Result<python::Object> secret_to_py(const UserValue& v) {
  switch (v.discriminant()) {
    case QuonValueKind::SecretInteger:
      return make<SecretInteger>(*v.get_if<QuonValueKind::SecretInteger>());
    case QuonValueKind::SecretUnsignedInteger:
      return make<SecretUnsignedInteger>(*v.get_if<QuonValueKind::SecretUnsignedInteger>());
    case QuonValueKind::SecretNonZeroInteger:
      return make<SecretNonZeroInteger>(*v.get_if<QuonValueKind::SecretNonZeroInteger>());
    case QuonValueKind::SecretNonZeroUnsignedInteger:
      return make<SecretNonZeroUnsignedInteger>(*v.get_if<QuonValueKind::SecretNonZeroUnsignedInteger>());
    case QuonValueKind::SecretBlob:
      return make<SecretBlob>(*v.get_if<QuonValueKind::SecretBlob>());
    case QuonValueKind::Array: {
      const auto* a = v.as_array();
      // Copies the elements as user values without looking at their kinds; they become Python
      // objects only when the array is read.
      return make<SecretArray>(SecretArrayValue{a->inner_type, a->values});
    }
    // Reached by public values and by any secret kind without a case above.
    default:
      return std::unexpected(not_implemented(v.discriminant()));
  }
}

python::Result<SecretMap> secrets_map(PyObject* o) { return Class::map(o); }

python::Result<python::Object> Secrets::build_type() { return Class::build_type(); }

python::Result<void> register_classes(PyObject* module) {
  // A class listed here can be created from Python, but it is accepted as a secret only if
  // secret_from_py also has a branch for it.
  static constexpr python::ModuleEntry entries[] = {
      {"Secrets", python::Native<Secrets>::type},
      {"SecretUnsignedInteger", python::Native<SecretUnsignedInteger>::type},
      {"SecretInteger", python::Native<SecretInteger>::type},
      {"SecretArray", python::Native<SecretArray>::type},
      {"SecretBlob", python::Native<SecretBlob>::type},
  };
  return python::add_all_to_module(module, entries);
}

}  // namespace py_corvane_client::secrets
