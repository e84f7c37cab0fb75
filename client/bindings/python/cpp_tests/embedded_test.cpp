// The module's C++ side seen from an embedded interpreter: what Python builds is what the library
// gets (key pairs, program bindings, secret and public maps), which Python alone cannot observe.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "error_mapping.hpp"
#include "errors.hpp"
#include "keys.hpp"
#include "lib.hpp"
#include "permissions.hpp"
#include "program_bindings.hpp"
#include "public_variables/mod.hpp"
#include "pyclient/events.hpp"
#include "secrets/mod.hpp"

namespace {

using python::Object;

// PyImport_AppendInittab takes a plain function pointer without arguments that returns a
// PyObject*, and this wrapper has that shape.
PyObject* init_module() { return py_corvane_client::create_module(); }

// Starts Python once, before the first test. There is no TearDown that finalizes it, so the
// interpreter and the one loaded module last until the process ends, and all tests share them.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before Py_InitializeEx, because the table of built-in modules has to be complete
    // when the interpreter starts. The entry lets `import py_corvane_client` succeed without a
    // module file on sys.path.
    PyImport_AppendInittab("py_corvane_client", init_module);
    // The argument 0 skips Python's own signal handlers, so an interrupt such as Ctrl-C still acts
    // on the test program as usual.
    Py_InitializeEx(0);
  }
};
// The call runs during static initialization, before the tests are started. Googletest takes
// ownership of the environment, so nothing here deletes it; the variable only gives the call a
// place to run.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Evaluates `expression` after `import py_corvane_client as m`.
Object eval(const std::string& expression) {
  // Each call gets a fresh dictionary, so names cannot leak from one expression to the next. The
  // module itself is cached by Python's import system and is the same object every time.
  Object globals = Object::steal(PyDict_New());
  Object builtins = Object::steal(PyImport_ImportModule("builtins"));
  // Lets expressions find names such as `bytearray`. PyDict_SetItemString takes its own reference,
  // so `builtins` and `module` still release theirs on return.
  PyDict_SetItemString(globals.get(), "__builtins__", builtins.get());
  Object module = Object::steal(PyImport_ImportModule("py_corvane_client"));
  EXPECT_TRUE(module) << "import failed";
  PyDict_SetItemString(globals.get(), "m", module.get());
  // Py_eval_input accepts a single expression and no statements. Tests that need several calls on
  // one object therefore pack them into a lambda whose body is a tuple, and take the last element
  // with [-1].
  Object code = Object::steal(Py_CompileString(expression.c_str(), "<test>", Py_eval_input));
  EXPECT_TRUE(code);
  Object r = code ? Object::steal(PyEval_EvalCode(code.get(), globals.get(), globals.get())) : Object();
  // PyErr_Print also clears the pending exception, so a failed expression does not disturb the
  // next API call. The caller gets an empty Object and has to check it before use.
  if (!r) PyErr_Print();
  return r;
}

// Structural equality of the value kinds these tests build (values have no operator==).
template <class V>
bool same(const V& a, const V& b) {
  using K = basic_types::QuonValueKind;
  // Every case below dereferences get_if on both values for the kind of `a`, which is valid for
  // `b` only because the kinds are known to be equal from here on.
  if (a.discriminant() != b.discriminant()) return false;
  switch (a.discriminant()) {
    case K::SecretInteger:
      // The function is instantiated for secret and for public values. Where V has no such kind,
      // `if constexpr` discards the comparison at compile time and the case ends in the false at
      // the bottom; the other two secret kinds work the same way.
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
      // The element type is compared as well as the length, so two empty arrays of different
      // element types are not the same. Equal lengths must be settled first, since the loop
      // indexes both arrays by the size of `x`.
      if (!(x->inner_type == y->inner_type) || x->values.size() != y->values.size()) return false;
      for (std::size_t i = 0; i < x->values.size(); ++i) {
        // Recursion handles nested arrays. For [[1], [2]] the outer call compares two elements,
        // and each of those calls then compares one integer.
        if (!same(x->values[i], y->values[i])) return false;
      }
      return true;
    }
    // A kind without a case above gives false even for two identical values, so a test that
    // compares a further kind needs a case here first.
    default:
      break;
  }
  return false;
}

// Compares public keys: the pair held by the Python object must match the pair that the library
// derives directly from the same seed.
TEST(Keys, UserKeyFromSeedIsTheLibrarysKeyPair) {
  // The non-ASCII seed shows that the text reaches the library as the same UTF-8 bytes that the
  // direct call gets.
  for (const char* seed : {"", "seed", "another seed ✓"}) {
    // The seed is pasted between single quotes in Python source, so a seed added to the list must
    // not contain a quote or a backslash.
    Object key = eval(std::string("m.UserKey.from_seed(") + "'" + seed + "')");
    ASSERT_TRUE(key);
    auto pair = py_corvane_client::keys::user_keypair_of(key.get());
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->public_key(), user_keypair::UserKeypair::from_seed(seed)->public_key()) << seed;
  }
  // Two different seeds must give different keys; without this, the loop above would also accept a
  // derivation that ignores its seed.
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
  // The C++ side reads the stored source back from the Python object and compares kind and text
  // exactly, so trimming or normalizing the text would fail here.
  for (const auto& c : cases) {
    Object key = eval(c.expression);
    ASSERT_TRUE(key) << c.expression;
    auto source = py_corvane_client::keys::node_key_source_of(key.get());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->kind, c.kind);
    EXPECT_EQ(source->text, c.text);
  }
}

// An input name has one party, so a second add for the same name overwrites the first. An output
// name has a list of parties, so every add extends it.
TEST(ProgramBindings, InputsReplaceOutputsAppend) {
  const std::string p = basic_types::PartyId({1, 2, 3}).to_base58();
  const std::string q = basic_types::PartyId({9}).to_base58();
  // The tuple's calls run from left to right on one object and [-1] returns that object. Input 'a'
  // gets P and then Q; output 'b' gets P, Q and P again, the last one through keyword arguments;
  // input 'b' gets P.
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
  // The name 'b' is used for an input and for outputs, and the two do not affect each other.
  EXPECT_EQ(record->input_bindings().at("b"), P);
  // The list keeps the order of the calls and also the repeated party, so P appears twice.
  EXPECT_EQ(record->output_bindings().at("b"), (std::vector{P, Q, P}));
  // A refused id changes nothing.
  PyObject* raw = b.get();
  Object module = Object::steal(PyImport_ImportModule("py_corvane_client"));
  // Neither '0' nor 'l' is a base58 character, so the id cannot be decoded. The call returns null
  // with a Python exception set.
  Object r = Object::steal(PyObject_CallMethod(raw, "add_input_party", "ss", "a", "0l"));
  EXPECT_FALSE(r);
  // The expected exception has to be cleared, or it would still be pending during later calls into
  // Python.
  PyErr_Clear();
  // The failed call named 'a', which already had a party. It must still be Q, the one from before
  // the call.
  EXPECT_EQ(py_corvane_client::program_bindings_of(raw)->input_bindings().at("a"), Q);
}

// Builds one value of each constructible form in Python, then compares the library's map entry by
// entry with values built directly in C++.
TEST(Secrets, PythonValuesBecomeTheLibrarysUserValues) {
  // 2**200 does not fit any built-in C++ integer, so it checks that large numbers cross without
  // being cut. The blob comes from a bytearray rather than bytes, and the array is nested two
  // levels deep.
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
  // Builds a secret array with one integer, the C++ counterpart of
  // m.SecretArray([m.SecretInteger(v)]).
  auto inner = [](int v) {
    return *UserValue::new_array(QuonType::secret_integer(),
                                 {UserValue::new_secret_integer(basic_types::SecretInt(v))});
  };
  // The element type of the outer array is itself an array of length 1. `same` compares that type
  // too, so the type worked out from the Python elements must include the inner length.
  EXPECT_TRUE(same(map->at("a"),
                   *UserValue::new_array(QuonType::new_array(QuonType::secret_integer(), 1), {inner(1), inner(2)})));
}

// The two classes whose instances reach Python only as retrieved values are named in the module
// as the others are, and their texts do not show the number.
TEST(Secrets, ClassesSeenOnlyInResultsHaveQualifiedNames) {
  using basic_types::UserValue;
  const std::pair<UserValue, std::string> cases[] = {
      {UserValue::new_secret_non_zero_integer(basic_types::SecretInt(987654321)), "SecretNonZeroInteger"},
      {UserValue::new_secret_non_zero_unsigned_integer(
           *basic_types::SecretUint::from_integer(basic_types::BigInt(987654321))),
       "SecretNonZeroUnsignedInteger"},
  };
  for (const auto& [value, name] : cases) {
    auto o = py_corvane_client::secrets::secret_to_py(value);
    ASSERT_TRUE(o) << name;
    // Py_TYPE gives a borrowed pointer, which stays valid because `o` holds the instance for the
    // whole iteration.
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(o->get()));
    EXPECT_EQ(python::str_of(Object::steal(PyObject_GetAttrString(cls, "__module__")).get()), "py_corvane_client");
    EXPECT_EQ(python::str_of(Object::steal(PyObject_GetAttrString(cls, "__qualname__")).get()), name);
    const std::string repr = python::str_of(Object::steal(PyObject_Repr(o->get())).get());
    // The text ends in the object's address, which changes from run to run, so only the part
    // before it is compared.
    EXPECT_TRUE(repr.starts_with("<py_corvane_client." + name + " object at 0x")) << repr;
    // str() is checked apart from repr(), because a class can define the two separately and either
    // could print the number.
    EXPECT_EQ(python::str_of(o->get()).find("987654321"), std::string::npos);
  }
}

TEST(PublicVariables, PythonValuesBecomeTheLibrarysPublicValues) {
  // The values sit at the edges: a negative number beyond 64 bits, zero for the unsigned kind, and
  // an array whose element type has to be worked out from its members.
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

// Edits made through Python methods must show up in the C++ record behind the object, on top of
// what default_for_user grants.
TEST(Permissions, PythonEditsReachTheRecord) {
  Object p = eval(
      "(lambda p: (p.add_retrieve_permissions({'v'}), p.add_compute_permissions({'v': {'p1'}}), "
      "p.add_compute_permissions({'v': {'p2'}}), p)[-1])(m.Permissions.default_for_user('u', 'prog'))");
  ASSERT_TRUE(p);
  auto record = py_corvane_client::permissions::permissions_of(p.get());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->owner, "u");
  // Adding retrieve permissions extends the set: the owner 'u' was there by default and 'v' joins
  // it.
  EXPECT_EQ(record->retrieve, (std::set<std::string>{"u", "v"}));
  // No call touched the update permissions, so they still hold the default, the owner alone.
  EXPECT_EQ(record->update, (std::set<std::string>{"u"}));
  EXPECT_EQ(record->compute.at("u").programs, (std::set<std::string>{"prog"}));
  // Adding compute permissions for a user who already has some replaces that user's programs. 'v'
  // got {'p1'} and then {'p2'}, and ends with {'p2'}, not with both.
  EXPECT_EQ(record->compute.at("v").programs, (std::set<std::string>{"p2"}));
}

}  // namespace

namespace {

// The class name and module of the exception that `e` raises, and its message.
struct Raised {
  std::string module, name, message;
  // True when the exception is a RuntimeError or derives from it, that is, when `except
  // RuntimeError` in Python would catch it.
  bool runtime_error;
};
// Sends the error through the interpreter: restore makes it the pending exception and fetch takes
// it back and clears it. The tests therefore look at what Python code would catch, not at the C++
// object that was passed in.
Raised raise_and_catch(python::Error e) {
  std::move(e).restore();
  python::Error caught = python::Error::fetch();
  Raised r;
  // The message and the class test have to be read before into_exception, which consumes `caught`.
  r.message = caught.message();
  r.runtime_error = caught.is_instance_of(PyExc_RuntimeError);
  Object exc = std::move(caught).into_exception();
  // Py_TYPE returns a reference that the caller does not own, hence borrow; stealing it would
  // release a reference that belongs to the object.
  Object cls = Object::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
  r.module = python::str_of(Object::steal(PyObject_GetAttrString(cls.get(), "__module__")).get());
  r.name = python::str_of(Object::steal(PyObject_GetAttrString(cls.get(), "__name__")).get());
  return r;
}

// The class depends on the table as well as on the variant name. DealerUnexpectedError is a
// DealerError when storing or deleting secrets but a ComputeError when storing a program. A name
// that no row lists, such as NoSuchVariant, ends up as ComputeError.
TEST(ErrorMapping, ClassesByVariantAndMessages) {
  using namespace py_corvane_client::errors;
  Object module = Object::steal(PyImport_ImportModule("py_corvane_client"));
  ASSERT_TRUE(module);
  const struct {
    ClassTable table;
    const char* variant;
    const char* display;
    const char* context;
    const char* module;
    const char* name;
  } cases[] = {
      {kUpdateSecretErrorClasses, "TimedOut", "timed out", "updating secrets", "py_corvane_client", "TimeoutError"},
      {kStoreSecretErrorClasses, "EmptySecrets", "no secrets provided", "storing secrets", "builtins", "ValueError"},
      {kUpdatePermissionsErrorClasses, "EmptySecrets", "secrets empty", "updating permissions", "builtins",
       "ValueError"},
      {kStoreSecretErrorClasses, "DealerUnexpectedError", "dealer unexpected error: boom", "storing secrets",
       "py_corvane_client", "DealerError"},
      {kStoreProgramErrorClasses, "DealerUnexpectedError", "x", "storing program", "py_corvane_client", "ComputeError"},
      {kDeleteSecretsErrorClasses, "DealerUnexpectedError", "x", "deleting secrets", "py_corvane_client",
       "DealerError"},
      {kUpdateSecretErrorClasses, "Transport", "transport failed", "updating secrets", "py_corvane_client",
       "TransportError"},
      {kStoreSecretErrorClasses, "SecretSharingInitialization", "x", "storing secrets", "builtins", "RuntimeError"},
      {kComputeErrorClasses, "ResultNodeAuthentication", "x", "computing", "py_corvane_client", "AuthenticationError"},
      {kComputeErrorClasses, "ResultUnexpectedFinish", "x", "fetching compute result", "py_corvane_client",
       "ResultError"},
      {kComputeErrorClasses, "PaymentVerification", "x", "computing", "py_corvane_client", "PaymentError"},
      {kRetrievePermissionsErrorClasses, "Unauthorized", "x", "retrieving permissions", "py_corvane_client",
       "PermissionError"},
      {kStoreProgramErrorClasses, "InvalidProgram", "x", "storing program", "py_corvane_client", "ProgramError"},
      {kRetrieveSecretErrorClasses, "NoSuchVariant", "x", "retrieving secret", "py_corvane_client", "ComputeError"},
  };
  for (const auto& c : cases) {
    Raised r = raise_and_catch(map_error(c.table, c.variant, c.display, c.context));
    // The module matters because Python has built-in classes named TimeoutError and
    // PermissionError too. The name alone would not tell them from the module's own.
    EXPECT_EQ(r.module, c.module) << c.variant;
    EXPECT_EQ(r.name, c.name) << c.variant;
    EXPECT_EQ(r.message, std::string(c.context) + ": " + c.display);
    // ValueError is the one class here that is allowed not to derive from RuntimeError.
    EXPECT_TRUE(r.runtime_error || r.name == "ValueError") << c.variant;
  }
  // TransportError is raised without being a module attribute.
  EXPECT_FALSE(PyObject_HasAttrString(module.get(), "TransportError"));
}

// The texts of an exception's `__cause__` chain, the exception's own first, with its class names.
std::vector<std::string> cause_chain(python::Error e) {
  // Raises and fetches the error first, so that the chain is read from a real exception object.
  std::move(e).restore();
  Object exc = python::Error::fetch().into_exception();
  std::vector<std::string> out;
  // The chain ends at a null cause. `exc` owns the link that `x` points to, and `x` itself owns
  // nothing.
  for (PyObject* x = exc.get(); x != nullptr && x != Py_None;) {
    out.push_back(python::type_name_of(x) + ": " + python::str_of(x));
    Object cause = Object::steal(PyException_GetCause(x));
    x = cause.get();
    if (x != nullptr) exc = std::move(cause);  // keeps the next link alive while it is read
  }
  return out;
}

TEST(ErrorMapping, WrappedFailuresBecomeTheExceptionsCause) {
  using namespace py_corvane_client::errors;
  using cvm_runtime::authentication_message::AuthenticationError;
  // The same wrapped failure is used for two operations below, so only the operation's context and
  // the variant's own text differ in the first entry; the cause stays the same.
  const AuthenticationError refused(AuthenticationError::Kind::FailedPubKeyAuthentication);
  EXPECT_EQ(cause_chain(map_operation_error(
                ops::store_secret::errors::StoreSecretError::make<"DealerAuthentication">(refused), "storing secrets")),
            (std::vector<std::string>{
                "AuthenticationError: storing secrets: dealer authentication error: failed authentication using "
                "public key",
                "RuntimeError: failed authentication using public key"}));
  EXPECT_EQ(cause_chain(map_operation_error(
                ops::compute::errors::ComputeError::make<"ResultNodeAuthentication">(refused), "computing")),
            (std::vector<std::string>{
                "AuthenticationError: computing: result node authentication error: failed authentication using "
                "public key",
                "RuntimeError: failed authentication using public key"}));
  EXPECT_EQ(cause_chain(map_operation_error(ops::update_secret::errors::UpdateSecretError::make<"Transport">(
                                                cvm_runtime::services::transport::TransportError{"dial failed"}),
                                            "updating secrets")),
            (std::vector<std::string>{"TransportError: updating secrets: transport: dial failed",
                                      "RuntimeError: transport: dial failed"}));
  // The causes the client's own step recorded come below, in order; an empty text is left out.
  EXPECT_EQ(
      cause_chain(map_operation_error(
          ops::delete_secrets::errors::DeleteSecretsError::make<"DealerInitialization">(
              std::string("fetch discovery result error"))
              .caused_by({"no bootnode that provides the key answered", "", "outbound failure: refused"}),
          "deleting secrets")),
      (std::vector<std::string>{
          "DealerError: deleting secrets: dealer initialization failed fetch discovery result error",
          "RuntimeError: no bootnode that provides the key answered", "RuntimeError: outbound failure: refused"}));
  // A variant that wraps nothing has no cause.
  EXPECT_EQ(cause_chain(map_operation_error(ops::store_secret::errors::StoreSecretError::make<"TimedOut">(),
                                            "storing secrets")),
            (std::vector<std::string>{"TimeoutError: storing secrets: timed out"}));
  // A general error's whole chain, outermost first.
  const auto general = actask::GeneralError::wrap(
      "creating payer", actask::GeneralError::wrap("parsing key", actask::GeneralError("bad")));
  // The outermost text is left out, because it goes into the exception's own message. Of "creating
  // payer", "parsing key" and "bad", the last two remain as causes, and the chain below shows all
  // three in that order.
  EXPECT_EQ(cause_texts(general), (std::vector<std::string>{"parsing key", "bad"}));
  EXPECT_EQ(cause_chain(map_operation_error(general, "creating Corvane client")),
            (std::vector<std::string>{"RuntimeError: creating Corvane client: creating payer",
                                      "RuntimeError: parsing key", "RuntimeError: bad"}));
}

TEST(ErrorMapping, EveryRowNamesAClassThatExists) {
  using namespace py_corvane_client::errors;
  // The shared rows are wrapped in a ClassTable so that one loop can walk them like the rest. For
  // the other tables only their own rows are visited, since the shared ones are covered by the
  // first entry.
  for (ClassTable t : {ClassTable{kVariantClassesByName}, kStoreSecretErrorClasses, kUpdateSecretErrorClasses,
                       kRetrieveSecretErrorClasses, kRetrievePermissionsErrorClasses, kDeleteSecretsErrorClasses,
                       kStoreProgramErrorClasses, kUpdatePermissionsErrorClasses, kComputeErrorClasses}) {
    for (const VariantClass& row : t.own) {
      PyObject* cls = row.cls();
      // A fatal check, because the next line passes the class to the Python API.
      ASSERT_NE(cls, nullptr) << row.variant;
      // PyObject_IsSubclass returns -1 on an error, which would count as true without the
      // comparison with 1.
      EXPECT_TRUE(PyObject_IsSubclass(cls, PyExc_RuntimeError) == 1 || cls == PyExc_ValueError) << row.variant;
    }
  }
}

}  // namespace

namespace {

namespace ops = cvm_runtime::actions;
using Expectations = std::map<std::string, std::string>;

template <class E>
bool has_variant(std::string_view name) {
  return std::find(E::variant_names.begin(), E::variant_names.end(), name) != E::variant_names.end();
}

// Builds every variant of `E` (payloads default-constructed), maps it and raises it: the class is
// the expected one ("ComputeError" where `expected` names none), the message is context, ": " and
// the display text, and the enumeration's own rows name its variants, once each.
template <class E>
void check_every_variant(py_corvane_client::errors::ClassTable table, const Expectations& expected,
                         const std::string& context) {
  // Compares addresses, not contents: classes_of must choose this very table for the error type,
  // so that the checks below test the rows that the mapping really uses.
  EXPECT_EQ(py_corvane_client::errors::classes_of(E{}).own.data(), table.own.data()) << E::name << "'s table";
  for (const auto& row : table.own) {
    EXPECT_TRUE(has_variant<E>(row.variant)) << E::name << " has no variant " << row.variant;
    EXPECT_EQ(
        std::count_if(table.own.begin(), table.own.end(), [&](const auto& r) { return r.variant == row.variant; }), 1)
        << E::name << "::" << row.variant << " has two rows of its own";
  }
  // Checks the expectations themselves. The loop over the variants looks names up in `expected`,
  // so a misspelt or outdated entry would never be reached and would go unnoticed.
  for (const auto& [name, cls] : expected) {
    EXPECT_NE(std::find(E::variant_names.begin(), E::variant_names.end(), name), E::variant_names.end()) << name;
  }
  // Expands to one call of the inner lambda for each index from 0 to variant_count - 1, in order,
  // so a variant added to the enumeration is tested without a change here.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          E e;
          // Chooses the alternative by index rather than by payload type, so variants that carry
          // the same type stay distinct. The name is read at the same index, so variant_names must
          // be in the order of the alternatives.
          e.value.template emplace<I>();
          const std::string display = e.display();
          const std::string name(E::variant_names[I]);
          Raised r = raise_and_catch(py_corvane_client::errors::map_operation_error(e, context));
          const auto it = expected.find(name);
          // A variant without an entry is expected as ComputeError. A new variant that should have
          // another class therefore needs an entry in `expected` as well as a row in a table.
          const std::string want = it == expected.end() ? "ComputeError" : it->second;
          EXPECT_EQ(r.name, want) << E::name << "::" << name;
          // ValueError and RuntimeError are Python's own classes; every other expected name must
          // come from the client module.
          EXPECT_EQ(r.module, want == "ValueError" || want == "RuntimeError" ? "builtins" : "py_corvane_client")
              << name;
          EXPECT_EQ(r.message, context + ": " + display) << name;
        }(),
        ...);
  }
  (std::make_index_sequence<E::variant_count>{});
}

// The expectations that several operations share. They are written out by hand instead of being
// read from the tables under test, so a wrong row cannot confirm itself.
const Expectations kDealer = {
    {"DealerAuthentication", "AuthenticationError"}, {"DealerScheduling", "DealerError"},
    {"DealerInitialization", "DealerError"},         {"DealerUnexpectedFinish", "DealerError"},
    {"DealerUnexpectedError", "DealerError"},        {"TimedOut", "TimeoutError"}};

// Both maps are taken by value, so the base stays unchanged for the next use. Where a name is in
// both, the entry from `more` wins.
Expectations with(Expectations base, Expectations more) {
  for (auto& [k, v] : more) base.insert_or_assign(k, v);
  return base;
}

TEST(ErrorMapping, EveryVariantOfEveryOperationError) {
  using namespace py_corvane_client::errors;
  // No shared row is stale: each names a variant of some enumeration, once.
  for (const VariantClass& row : kVariantClassesByName) {
    EXPECT_TRUE((has_variant<ops::store_secret::errors::StoreSecretError>(row.variant) ||
                 has_variant<ops::update_secret::errors::UpdateSecretError>(row.variant) ||
                 has_variant<ops::retrieve_secret::errors::RetrieveSecretError>(row.variant) ||
                 has_variant<ops::retrieve_permissions::errors::RetrievePermissionsError>(row.variant) ||
                 has_variant<ops::delete_secrets::errors::DeleteSecretsError>(row.variant) ||
                 has_variant<ops::store_program::errors::StoreProgramError>(row.variant) ||
                 has_variant<ops::update_permissions::errors::UpdatePermissionsError>(row.variant) ||
                 has_variant<ops::compute::errors::ComputeError>(row.variant)))
        << "no enumeration has " << row.variant;
    // A second shared row for the same variant would make the class depend on the order of the
    // rows.
    EXPECT_EQ(std::count_if(kVariantClassesByName.begin(), kVariantClassesByName.end(),
                            [&](const auto& r) { return r.variant == row.variant; }),
              1)
        << row.variant;
  }
  // Adds five names to the six in kDealer, none of them shared, which gives eleven expectations.
  const Expectations store_secret = with(kDealer, {{"SecretsEncoding", "ValueError"},
                                                   {"EmptySecrets", "ValueError"},
                                                   {"ProgramNotFound", "ProgramError"},
                                                   {"SecretSharingInitialization", "RuntimeError"},
                                                   {"PaymentVerification", "PaymentError"}});
  check_every_variant<ops::store_secret::errors::StoreSecretError>(kStoreSecretErrorClasses, store_secret,
                                                                   "storing secrets");
  // Builds on the store-secret expectations, not on kDealer, so names such as EmptySecrets and
  // PaymentVerification carry over to updating.
  check_every_variant<ops::update_secret::errors::UpdateSecretError>(
      kUpdateSecretErrorClasses,
      with(store_secret, {{"Unauthorized", "PermissionError"}, {"Transport", "TransportError"}}), "updating secrets");
  const Expectations retrieve =
      with(kDealer, {{"SecretSharingInitialization", "RuntimeError"}, {"Unauthorized", "PermissionError"}});
  check_every_variant<ops::retrieve_secret::errors::RetrieveSecretError>(kRetrieveSecretErrorClasses, retrieve,
                                                                         "retrieving secret");
  check_every_variant<ops::retrieve_permissions::errors::RetrievePermissionsError>(kRetrievePermissionsErrorClasses,
                                                                                   retrieve, "retrieving permissions");
  Expectations del = with(kDealer, {{"Unauthorized", "PermissionError"}});
  // check_every_variant fails on an expected name that the enumeration does not have, so the entry
  // inherited from kDealer has to be removed for this operation. The same goes for updating
  // permissions below.
  del.erase("DealerUnexpectedFinish");
  check_every_variant<ops::delete_secrets::errors::DeleteSecretsError>(kDeleteSecretsErrorClasses, del,
                                                                       "deleting secrets");
  // Listed in full rather than built on kDealer, because DealerUnexpectedError maps to
  // ComputeError for this operation and so must not appear with DealerError.
  check_every_variant<ops::store_program::errors::StoreProgramError>(kStoreProgramErrorClasses,
                                                                     {{"DealerAuthentication", "AuthenticationError"},
                                                                      {"DealerInitialization", "DealerError"},
                                                                      {"DealerScheduling", "DealerError"},
                                                                      {"ProgramValidationFailed", "ProgramError"},
                                                                      {"InvalidProgram", "ProgramError"},
                                                                      {"TimedOut", "TimeoutError"}},
                                                                     "storing program");
  Expectations update_permissions =
      with(kDealer, {{"EmptySecrets", "ValueError"}, {"Unauthorized", "PermissionError"}});
  update_permissions.erase("DealerUnexpectedFinish");
  check_every_variant<ops::update_permissions::errors::UpdatePermissionsError>(
      kUpdatePermissionsErrorClasses, update_permissions, "updating permissions");
  // Failures of the result stage have their own class, ResultError. Variants such as
  // ComputeUnexpectedFinish are not listed and are expected as the default, ComputeError.
  check_every_variant<ops::compute::errors::ComputeError>(
      kComputeErrorClasses,
      with(kDealer, {{"ResultNodeAuthentication", "AuthenticationError"},
                     {"SecretsEncoding", "ValueError"},
                     {"ProgramNotFound", "ProgramError"},
                     {"ResultScheduling", "ResultError"},
                     {"ResultInitialization", "ResultError"},
                     {"ResultUnexpectedFinish", "ResultError"},
                     {"ResultUnexpectedError", "ResultError"},
                     {"SecretSharingInitialization", "RuntimeError"},
                     {"Unauthorized", "PermissionError"},
                     {"PaymentVerification", "PaymentError"}}),
      "computing");
}

// Fixes the wording itself. check_every_variant takes the expected text from the error's own
// display(), so it would follow a changed text without failing.
TEST(ErrorMapping, TextsOfTheNamedCases) {
  using namespace py_corvane_client::errors;
  Raised timed_out = raise_and_catch(
      map_operation_error(ops::update_secret::errors::UpdateSecretError::make<"TimedOut">(), "updating secrets"));
  EXPECT_EQ(timed_out.name, "TimeoutError");
  EXPECT_EQ(timed_out.message, "updating secrets: timed out");
  Raised empty = raise_and_catch(
      map_operation_error(ops::store_secret::errors::StoreSecretError::make<"EmptySecrets">(), "storing secrets"));
  EXPECT_EQ(empty.name, "ValueError");
  EXPECT_TRUE(empty.message.ends_with("no secrets provided"));
  Raised empty_update = raise_and_catch(map_operation_error(
      ops::update_permissions::errors::UpdatePermissionsError::make<"EmptySecrets">(), "updating permissions"));
  // The same variant name has a different text here than when storing secrets, so the text must
  // come from the operation's own error type.
  EXPECT_TRUE(empty_update.message.ends_with("secrets empty")) << empty_update.message;
  Raised dealer = raise_and_catch(map_operation_error(
      ops::store_secret::errors::StoreSecretError::make<"DealerUnexpectedError">(std::string("boom")),
      "storing secrets"));
  EXPECT_EQ(dealer.name, "DealerError");
  EXPECT_EQ(dealer.message, "storing secrets: dealer unexpected error: boom");
  Raised finished = raise_and_catch(map_operation_error(
      ops::compute::errors::ComputeError::make<"ComputeUnexpectedFinish">(), "fetching compute result"));
  EXPECT_EQ(finished.name, "ComputeError");
  EXPECT_EQ(finished.message, "fetching compute result: compute unexpected finish");
}

}  // namespace

namespace {
// Converts a record to the runtime's form and back; the result must equal the record it started
// from.
TEST(Permissions, RuntimeRecordRoundTrip) {
  auto p = py_corvane_client::record::Permissions::default_for_user("u", "prog");
  p.add_retrieve_permissions({"v"});
  p.add_delete_permissions({"w"});
  // The inner braces give 'v' two programs, 'a' and 'b'.
  p.add_compute_permissions({{"v", {{"a", "b"}}}});
  const auto r = py_corvane_client::permissions::to_runtime(p);
  EXPECT_EQ(r.owner.text(), "u");
  // The owner is in each set by default, so one added user makes two: 'u' and 'v' here, 'u' and
  // 'w' for delete.
  EXPECT_EQ(r.retrieve.size(), 2u);
  EXPECT_EQ(r.delete_.size(), 2u);
  // Counts users, not programs: 'u' with the default program and 'v' with its two.
  EXPECT_EQ(r.compute.size(), 2u);
  EXPECT_EQ(py_corvane_client::permissions::from_runtime(r), p);
}
}  // namespace

// Final results keep each output's kind; Python's own integers, lists and tuples are the oracle.
TEST(FinalResults, OutputsKeepTheirKind) {
  using basic_types::BigInt;
  using basic_types::QuonInt;
  using basic_types::QuonType;
  using basic_types::UserValue;
  namespace pc = py_corvane_client::pyclient;
  ASSERT_TRUE(eval("m"));  // the module (and its classes) exist
  const BigInt two_200 = BigInt(1) << 200;
  corvane_client::ComputeOutputs outputs;
  outputs.emplace("neg", UserValue::new_integer(QuonInt(-5)));
  outputs.emplace("unsigned", UserValue::new_unsigned_integer(*basic_types::QuonUint::from_integer(two_200)));
  // 2^64 - 1 has all 64 bits set, so reading it as a signed 64-bit number would give -1, the value
  // that the next output really has.
  outputs.emplace("secret_unsigned", UserValue::new_secret_unsigned_integer(
                                         *basic_types::SecretUint::from_integer((BigInt(1) << 64) - 1)));
  outputs.emplace("secret_neg", UserValue::new_secret_integer(basic_types::SecretInt(-1)));
  outputs.emplace("flag", UserValue::new_secret_boolean(true));
  outputs.emplace("array", *UserValue::new_array(QuonType::secret_integer(),
                                                 {UserValue::new_secret_integer(basic_types::SecretInt(1)),
                                                  UserValue::new_secret_integer(basic_types::SecretInt(-2))}));
  // In Python a list never equals a tuple, so the comparison with the expected dictionary also
  // shows that arrays become lists and tuples stay tuples.
  outputs.emplace("tuple", UserValue::new_tuple(UserValue::new_integer(QuonInt(7)), UserValue::new_boolean(false)));
  // The sixteen bytes print in this order as lowercase hex, in groups of 4, 2, 2, 2 and 6 bytes:
  // 6f 4f 6e 33 becomes the first group, 6f4f6e33.
  const cvm_runtime::Uuid id{
      {0x6f, 0x4f, 0x6e, 0x33, 0x5a, 0x6a, 0x4c, 0x8b, 0x9a, 0x1e, 0x2f, 0x3c, 0x1d, 0x0e, 0x9b, 0x7a}};
  ASSERT_TRUE(pc::check_outputs(id, outputs));
  auto event = pc::finished_to_py(pc::FinishedEvent{id, outputs});
  ASSERT_TRUE(event);
  Object uuid = Object::steal(PyObject_GetAttrString(event->get(), "uuid"));
  EXPECT_EQ(python::str_of(uuid.get()), "6f4f6e33-5a6a-4c8b-9a1e-2f3c1d0e9b7a");
  Object result = Object::steal(PyObject_GetAttrString(event->get(), "result"));
  Object value = Object::steal(PyObject_GetAttrString(result.get(), "value"));
  ASSERT_TRUE(value);
  Object expected = eval(
      "{'neg': -5, 'unsigned': 2**200, 'secret_unsigned': 2**64 - 1, 'secret_neg': -1, 'flag': True, "
      "'array': [1, -2], 'tuple': (7, False)}");
  // The call returns -1 when the comparison itself fails, so only 1 counts as equal. Dictionary
  // equality ignores the order in which the outputs were added.
  EXPECT_EQ(PyObject_RichCompareBool(value.get(), expected.get(), Py_EQ), 1) << python::str_of(value.get());
  Object flag = Object::steal(PyObject_GetItem(value.get(), Object::steal(PyUnicode_FromString("flag")).get()));
  // True equals 1 in Python, so the comparison above would accept an integer for the flag; the
  // type has to be checked separately.
  EXPECT_TRUE(PyBool_Check(flag.get()));

  // A blob anywhere in an output has no Python result form: the error names the computation.
  corvane_client::ComputeOutputs with_blob;
  // The blob sits inside a tuple next to a valid integer, so the check has to look into the parts
  // of an output and not only at its outer kind.
  with_blob.emplace("inner",
                    UserValue::new_tuple(UserValue::new_integer(QuonInt(1)), UserValue::new_secret_blob({'x'})));
  auto refused = pc::check_outputs(id, with_blob);
  ASSERT_FALSE(refused);
  const std::string message = refused.error().message();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(message.rfind("reading computation output: ", 0), 0u) << message;
  EXPECT_NE(message.find("is a blob and cannot be converted into a primitive value"), std::string::npos) << message;
  // The id appears in the same text form as the event's uuid above, so a caller can tell which
  // computation was refused.
  EXPECT_NE(message.find("6f4f6e33-5a6a-4c8b-9a1e-2f3c1d0e9b7a"), std::string::npos) << message;
  // Consumes the error, so the message was copied out beforehand.
  Object exception = std::move(refused.error()).into_exception();
  // PyObject_IsInstance returns -1 on an error, so the result is compared with 1 and not just
  // taken as true.
  EXPECT_EQ(PyObject_IsInstance(exception.get(), py_corvane_client::errors::compute_error()), 1);
}
