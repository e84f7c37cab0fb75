#include "keys.hpp"

#include <array>

#include "core/secret_bytes.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client::keys {

NodeKeySource::~NodeKeySource() { core::secure_wipe(text.data(), text.size()); }

namespace {

using user_keypair::UserKeypair;
using user_keypair::UserKeypairError;
using UK = python::Native<UserKey>;
using NK = python::Native<NodeKey>;

python::Error keypair_error(const char* context, const UserKeypairError& e) {
  std::string message = std::string(context) + ": " + e.display();
  if (e.kind() == UserKeypairError::ReadFile) return python::Error::file_not_found_error(std::move(message));
  return python::Error::value_error(std::move(message));
}

python::Result<std::string> one_text(PyObject* args, PyObject* kwargs, const char* fn, const char* name) {
  auto a = python::parse_arguments(args, kwargs, fn, std::array{name});
  if (!a) return std::unexpected(std::move(a.error()));
  return python::argument(name, (*a)[0], python::to_string);
}

python::Result<python::Object> user_generate(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "generate", std::array<const char*, 0>{});
  if (!a) return std::unexpected(std::move(a.error()));
  auto k = UserKeypair::generate();
  if (!k) return std::unexpected(python::Error::runtime_error("generating user key: " + k.error().display()));
  return UK::create(std::move(*k));
}

python::Result<python::Object> user_from_file(PyObject*, PyObject* args, PyObject* kwargs) {
  auto path = one_text(args, kwargs, "from_file", "path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto k = UserKeypair::from_file(*path);
  if (!k) return std::unexpected(keypair_error("loading user key from file", k.error()));
  return UK::create(std::move(*k));
}

python::Result<python::Object> user_from_base58(PyObject*, PyObject* args, PyObject* kwargs) {
  auto contents = one_text(args, kwargs, "from_base58", "contents");
  if (!contents) return std::unexpected(std::move(contents.error()));
  auto k = UserKeypair::from_base58(*contents);
  core::secure_wipe(contents->data(), contents->size());
  if (!k) return std::unexpected(keypair_error("loading user key from base58", k.error()));
  return UK::create(std::move(*k));
}

python::Result<python::Object> user_from_seed(PyObject*, PyObject* args, PyObject* kwargs) {
  auto seed = one_text(args, kwargs, "from_seed", "seed");
  if (!seed) return std::unexpected(std::move(seed.error()));
  auto k = UserKeypair::from_seed(*seed);
  core::secure_wipe(seed->data(), seed->size());
  if (!k) return std::unexpected(python::Error::runtime_error("generating user key from seed: " + k.error().display()));
  return UK::create(std::move(*k));
}

template <NodeKeySource::Kind K>
python::Result<python::Object> node_from(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* fn[] = {"from_seed", "from_file", "from_base58"};
  static constexpr const char* param[] = {"seed", "path", "contents"};
  const auto i = static_cast<unsigned>(K);
  auto text = one_text(args, kwargs, fn[i], param[i]);
  if (!text) return std::unexpected(std::move(text.error()));
  return NK::create(NodeKeySource(K, std::move(*text)));
}

constexpr int kClassMethod = METH_VARARGS | METH_KEYWORDS | METH_CLASS;

constexpr const char* kUserKeyDoc =
    "This is a :py:class:`UserKey` class that\ncontains the public and private keys for the user.\n"
    "This class is used by :py:class:`CorvaneClient` to initialize a client.\n\n"
    "This object's constructors can be used via the following class methods:\n\n"
    "1. From string encoded in Base58 (:py:meth:`from_base58`);\n"
    "2. From a file (:py:meth:`from_file`);\n"
    "3. From scratch (:py:meth:`generate`);\n"
    "4. From seed (:py:meth:`from_seed`).\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    from py_corvane_client import UserKey\n\n"
    "    user_key = UserKey.from_seed(\"my_seed\")";

PyMethodDef g_user_methods[] = {
    {"generate", python::cfunction(python::method<user_generate>), kClassMethod,
     "generate($cls)\n--\n\nGenerates a random public and private key.\n\n"
     "Returns\n-------\nUserKey\n  Instance of the :py:class:`UserKey` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    from py_corvane_client import UserKey\n\n"
     "    user_key = UserKey.generate()"},
    {"from_file", python::cfunction(python::method<user_from_file>), kClassMethod,
     "from_file($cls, path)\n--\n\nLoads public and private key from a file.\n\n"
     "Arguments\n---------\npath : str\n  File path to the user key, a file holding a base58 string.\n\n"
     "Returns\n-------\nUserKey\n  Instance of the :py:class:`UserKey` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    from py_corvane_client import UserKey\n\n"
     "    user_key = UserKey.from_file(\"/path/to/userkey.base58\")"},
    {"from_base58", python::cfunction(python::method<user_from_base58>), kClassMethod,
     "from_base58($cls, contents)\n--\n\nLoads public and private key from base58 encoded data.\n\n"
     "Arguments\n---------\ncontents : str\n  A base58 string.\n\n"
     "Returns\n-------\nUserKey\n  Instance of the :py:class:`UserKey` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    from py_corvane_client import UserKey\n\n"
     "    user_key = UserKey.from_base58(base58_text)"},
    {"from_seed", python::cfunction(python::method<user_from_seed>), kClassMethod,
     "from_seed($cls, seed)\n--\n\nGenerates a public and private key from a seed.\n\n"
     "Arguments\n---------\nseed : str\n  A seed string.\n\n"
     "Returns\n-------\nUserKey\n  Instance of the :py:class:`UserKey` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    from py_corvane_client import UserKey\n\n"
     "    user_key = UserKey.from_seed(\"my_seed\")"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kNodeKeyDoc =
    "This is a :py:class:`NodeKey` class that\ncontains a private key used by the underlying\n"
    "peer-to-peer libraries to form the node's address and identity.\n\n"
    "This class is consumed by :py:class:`CorvaneClient` to initialize a client.\n\n"
    "This object's constructors can be used via the following class methods:\n\n"
    "1. From string encoded in Base58 (:py:meth:`from_base58`);\n"
    "2. From a file (:py:meth:`from_file`);\n"
    "3. From a seed (:py:meth:`from_seed`).\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    from py_corvane_client import NodeKey\n\n"
    "    node_key = NodeKey.from_seed(\"my_seed\")";

PyMethodDef g_node_methods[] = {
    {"from_file", python::cfunction(python::method<node_from<NodeKeySource::Kind::File>>), kClassMethod,
     "from_file($cls, path)\n--\n\nLoads a file containing a private key as a base58 string.\n\n"
     "Arguments\n---------\npath : str\n  Path to the file.\n\n"
     "Returns\n-------\nNodeKey\n  Instance of the :py:class:`NodeKey` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    node_key = NodeKey.from_file(\"/path/to/nodekey.base58\")"},
    {"from_base58", python::cfunction(python::method<node_from<NodeKeySource::Kind::Base58>>), kClassMethod,
     "from_base58($cls, contents)\n--\n\nDecodes a private key from a base58 string.\n\n"
     "Arguments\n---------\ncontents : str\n  A base58 string.\n\n"
     "Returns\n-------\nNodeKey\n  Instance of the :py:class:`NodeKey` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    node_key = NodeKey.from_base58(base58_text)"},
    {"from_seed", python::cfunction(python::method<node_from<NodeKeySource::Kind::Seed>>), kClassMethod,
     "from_seed($cls, seed)\n--\n\nGenerates a private key using a seed.\n\n"
     "Arguments\n---------\nseed : str\n  A seed string.\n\n"
     "Returns\n-------\nNodeKey\n  Instance of the :py:class:`NodeKey` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    node_key = NodeKey.from_seed(\"my_seed\")"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

python::Result<python::Object> UserKey::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.UserKey", sizeof(UK::Holder))
      .doc(kUserKeyDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(UK::dealloc))
      .slot(Py_tp_methods, g_user_methods)
      .build();
}

python::Result<python::Object> NodeKey::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.NodeKey", sizeof(NK::Holder))
      .doc(kNodeKeyDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(NK::dealloc))
      .slot(Py_tp_methods, g_node_methods)
      .build();
}

python::Result<UserKeypair> user_keypair_of(PyObject* o) {
  if (!UK::is_instance(o)) {
    return std::unexpected(python::conversion_error(o, "UserKey"));
  }
  return UK::value(o);
}

python::Result<NodeKeySource> node_key_source_of(PyObject* o) {
  if (!NK::is_instance(o)) {
    return std::unexpected(python::conversion_error(o, "NodeKey"));
  }
  return NK::value(o);
}

}  // namespace py_corvane_client::keys
