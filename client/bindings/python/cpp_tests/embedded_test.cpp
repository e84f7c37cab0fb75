// The module's C++ side seen from an embedded interpreter: what Python builds is what the library
// gets (key pairs, program bindings, secret and public maps), which Python alone cannot observe.
#include <gtest/gtest.h>

#include "keys.hpp"
#include "lib.hpp"
#include "permissions.hpp"
#include "program_bindings.hpp"
#include "public_variables/mod.hpp"
#include "secrets/mod.hpp"

namespace {

using python::Object;

PyObject* init_module() { return py_corvane_client::create_module(); }

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    PyImport_AppendInittab("py_corvane_client", init_module);
    Py_InitializeEx(0);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Evaluates `expression` after `import py_corvane_client as m`.
Object eval(const std::string& expression) {
  Object globals = Object::steal(PyDict_New());
  Object builtins = Object::steal(PyImport_ImportModule("builtins"));
  PyDict_SetItemString(globals.get(), "__builtins__", builtins.get());
  Object module = Object::steal(PyImport_ImportModule("py_corvane_client"));
  EXPECT_TRUE(module) << "import failed";
  PyDict_SetItemString(globals.get(), "m", module.get());
  Object code = Object::steal(Py_CompileString(expression.c_str(), "<test>", Py_eval_input));
  EXPECT_TRUE(code);
  Object r = code ? Object::steal(PyEval_EvalCode(code.get(), globals.get(), globals.get())) : Object();
  if (!r) PyErr_Print();
  return r;
}

// Structural equality of the value kinds these tests build (values have no operator==).
template <class V>
bool same(const V& a, const V& b) {
  using K = basic_types::QuonValueKind;
  if (a.discriminant() != b.discriminant()) return false;
  switch (a.discriminant()) {
    case K::SecretInteger:
      if constexpr (V::template has_kind<K::SecretInteger>)
        return *a.template get_if<K::SecretInteger>() == *b.template get_if<K::SecretInteger>();
      break;
    case K::SecretUnsignedInteger:
      if constexpr (V::template has_kind<K::SecretUnsignedInteger>)
        return *a.template get_if<K::SecretUnsignedInteger>() == *b.template get_if<K::SecretUnsignedInteger>();
      break;
    case K::SecretBlob:
      if constexpr (V::template has_kind<K::SecretBlob>)
        return *a.template get_if<K::SecretBlob>() == *b.template get_if<K::SecretBlob>();
      break;
    case K::Integer:
      return *a.template get_if<K::Integer>() == *b.template get_if<K::Integer>();
    case K::UnsignedInteger:
      return *a.template get_if<K::UnsignedInteger>() == *b.template get_if<K::UnsignedInteger>();
    case K::Array: {
      const auto *x = a.as_array(), *y = b.as_array();
      if (!(x->inner_type == y->inner_type) || x->values.size() != y->values.size()) return false;
      for (std::size_t i = 0; i < x->values.size(); ++i) {
        if (!same(x->values[i], y->values[i])) return false;
      }
      return true;
    }
    default:
      break;
  }
  return false;
}

TEST(Keys, UserKeyFromSeedIsTheLibrarysKeyPair) {
  for (const char* seed : {"", "seed", "another seed ✓"}) {
    Object key = eval(std::string("m.UserKey.from_seed(") + "'" + seed + "')");
    ASSERT_TRUE(key);
    auto pair = py_corvane_client::keys::user_keypair_of(key.get());
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->public_key(), user_keypair::UserKeypair::from_seed(seed)->public_key()) << seed;
  }
  Object a = eval("m.UserKey.from_seed('a')"), b = eval("m.UserKey.from_seed('b')");
  EXPECT_NE(py_corvane_client::keys::user_keypair_of(a.get())->public_key(),
            py_corvane_client::keys::user_keypair_of(b.get())->public_key());
}

TEST(Keys, NodeKeyStoresItsSourceUnread) {
  using Kind = py_corvane_client::keys::NodeKeySource::Kind;
  const struct {
    const char* expression;
    Kind kind;
    const char* text;
  } cases[] = {
      {"m.NodeKey.from_seed('s')", Kind::Seed, "s"},
      {"m.NodeKey.from_file(path='/no/such/file')", Kind::File, "/no/such/file"},
      {"m.NodeKey.from_base58('not base58 0OIl')", Kind::Base58, "not base58 0OIl"},
  };
  for (const auto& c : cases) {
    Object key = eval(c.expression);
    ASSERT_TRUE(key) << c.expression;
    auto source = py_corvane_client::keys::node_key_source_of(key.get());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->kind, c.kind);
    EXPECT_EQ(source->text, c.text);
  }
}

TEST(ProgramBindings, InputsReplaceOutputsAppend) {
  const std::string p = basic_types::PartyId({1, 2, 3}).to_base58();
  const std::string q = basic_types::PartyId({9}).to_base58();
  Object b = eval("(lambda b: (b.add_input_party('a', '" + p + "'), b.add_input_party('a', '" + q +
                  "'), b.add_output_party('b', '" + p + "'), b.add_output_party('b', '" + q +
                  "'), b.add_output_party(name='b', id='" + p + "'), b.add_input_party('b', '" + p + "'), b)[-1])" +
                  "(m.ProgramBindings('prog'))");
  ASSERT_TRUE(b);
  auto record = py_corvane_client::program_bindings_of(b.get());
  ASSERT_TRUE(record);
  const basic_types::PartyId P({1, 2, 3}), Q({9});
  EXPECT_EQ(record->program_id(), "prog");
  EXPECT_EQ(record->input_bindings().at("a"), Q);
  EXPECT_EQ(record->input_bindings().at("b"), P);
  EXPECT_EQ(record->output_bindings().at("b"), (std::vector{P, Q, P}));
  // A refused id changes nothing.
  PyObject* raw = b.get();
  Object module = Object::steal(PyImport_ImportModule("py_corvane_client"));
  Object r = Object::steal(PyObject_CallMethod(raw, "add_input_party", "ss", "a", "0l"));
  EXPECT_FALSE(r);
  PyErr_Clear();
  EXPECT_EQ(py_corvane_client::program_bindings_of(raw)->input_bindings().at("a"), Q);
}

TEST(Secrets, PythonValuesBecomeTheLibrarysUserValues) {
  Object s = eval(
      "m.Secrets({'i': m.SecretInteger(-5), 'u': m.SecretUnsignedInteger(2**200), "
      "'b': m.SecretBlob(bytearray(b'xyz')), 'a': m.SecretArray([m.SecretArray([m.SecretInteger(1)]), "
      "m.SecretArray([m.SecretInteger(2)])])})");
  ASSERT_TRUE(s);
  auto map = py_corvane_client::secrets::secrets_map(s.get());
  ASSERT_TRUE(map);
  using basic_types::QuonInt;
  using basic_types::QuonType;
  using basic_types::QuonUint;
  using basic_types::UserValue;
  EXPECT_TRUE(same(map->at("i"), UserValue::new_secret_integer(basic_types::SecretInt(-5))));
  EXPECT_TRUE(same(map->at("u"), UserValue::new_secret_unsigned_integer(
                                     *basic_types::SecretUint::from_integer(basic_types::BigInt(1) << 200))));
  EXPECT_TRUE(same(map->at("b"), UserValue::new_secret_blob({'x', 'y', 'z'})));
  auto inner = [](int v) {
    return *UserValue::new_array(QuonType::secret_integer(),
                                 {UserValue::new_secret_integer(basic_types::SecretInt(v))});
  };
  EXPECT_TRUE(same(map->at("a"),
                   *UserValue::new_array(QuonType::new_array(QuonType::secret_integer(), 1), {inner(1), inner(2)})));
}

TEST(PublicVariables, PythonValuesBecomeTheLibrarysPublicValues) {
  Object s = eval(
      "m.PublicVariables({'i': m.PublicVariableInteger(-(2**100)), 'u': m.PublicVariableUnsignedInteger(0), "
      "'a': m.PublicArray([m.PublicVariableInteger(3), m.PublicVariableInteger(4)])})");
  ASSERT_TRUE(s);
  auto map = py_corvane_client::public_variables::public_variables_map(s.get());
  ASSERT_TRUE(map);
  using basic_types::PublicValue;
  using basic_types::QuonInt;
  EXPECT_TRUE(same(map->at("i"), PublicValue::new_integer(QuonInt(-(basic_types::BigInt(1) << 100)))));
  EXPECT_TRUE(same(map->at("u"), PublicValue::new_unsigned_integer(basic_types::QuonUint(0))));
  EXPECT_TRUE(same(map->at("a"),
                   *PublicValue::new_array(basic_types::QuonType::integer(), {PublicValue::new_integer(QuonInt(3)),
                                                                              PublicValue::new_integer(QuonInt(4))})));
}

TEST(Permissions, PythonEditsReachTheRecord) {
  Object p = eval(
      "(lambda p: (p.add_retrieve_permissions({'v'}), p.add_compute_permissions({'v': {'p1'}}), "
      "p.add_compute_permissions({'v': {'p2'}}), p)[-1])(m.Permissions.default_for_user('u', 'prog'))");
  ASSERT_TRUE(p);
  auto record = py_corvane_client::permissions::permissions_of(p.get());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->owner, "u");
  EXPECT_EQ(record->retrieve, (std::set<std::string>{"u", "v"}));
  EXPECT_EQ(record->update, (std::set<std::string>{"u"}));
  EXPECT_EQ(record->compute.at("u").programs, (std::set<std::string>{"prog"}));
  EXPECT_EQ(record->compute.at("v").programs, (std::set<std::string>{"p2"}));
}

}  // namespace
