#include "pyclient/config.hpp"

#include <array>
#include <limits>

#include "core/secret_bytes.hpp"
#include "http/url.hpp"
#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client::pyclient {

WipedText::~WipedText() { core::secure_wipe(text.data(), text.size()); }

namespace {

using PaymentsNative = python::Native<PaymentsConfigClass>;
using CM = python::Native<ConnectionModeClass>;

python::Result<std::uint64_t> to_u64(PyObject* o) {
  auto v = python::to_big_uint(o);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v > std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(python::Error::overflow_error("out of range integral type conversion attempted"));
  return static_cast<std::uint64_t>(*v);
}

python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr std::array names{"rpc_endpoint", "private_key", "chain_id", "payments_address",
                                    "blinding_factor_manager_address"};
  auto a = python::parse_arguments(args, kwargs, "PaymentsConfig", names);
  if (!a) return std::unexpected(std::move(a.error()));
  PaymentsSettings s;
  auto endpoint = python::argument(names[0], (*a)[0], python::to_string);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  s.rpc_endpoint = std::move(*endpoint);
  auto key = python::argument(names[1], (*a)[1], python::to_string);
  if (!key) return std::unexpected(std::move(key.error()));
  s.private_key = WipedText(std::move(*key));
  auto chain = python::argument(names[2], (*a)[2], to_u64);
  if (!chain) return std::unexpected(std::move(chain.error()));
  s.chain_id = *chain;
  auto payments = python::argument(names[3], (*a)[3], python::to_string);
  if (!payments) return std::unexpected(std::move(payments.error()));
  s.payments_address = std::move(*payments);
  auto manager = python::argument(names[4], (*a)[4], python::to_string);
  if (!manager) return std::unexpected(std::move(manager.error()));
  s.blinding_factor_manager_address = std::move(*manager);
  return PaymentsNative::create_as(type, std::move(s));
}

// The endpoint as scheme, host and port: its path, query or user part often carries an access key.
std::string shown_endpoint(const std::string& text) {
  auto url = http::Url::parse(text);
  return url ? url->display() : std::string("<not shown>");
}

// The key is never shown: the text names the chain, the endpoint's host and the contracts only.
python::Result<python::Object> payments_repr(PyObject* self) {
  const auto& s = PaymentsNative::value(self);
  return python::from_string("PaymentsConfig(rpc_endpoint=" + shown_endpoint(s.rpc_endpoint) +
                             ", chain_id=" + std::to_string(s.chain_id) + ", payments_address=" + s.payments_address +
                             ", blinding_factor_manager_address=" + s.blinding_factor_manager_address + ")");
}

PyObject* payments_repr_slot(PyObject* self) noexcept {
  try {
    auto r = payments_repr(self);
    if (!r) {
      std::move(r.error()).restore();
      return nullptr;
    }
    return r->release();
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error in repr");
    return nullptr;
  }
}

python::Result<python::Object> mode_direct(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "direct", std::array{"listen_address"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto address = python::argument("listen_address", (*a)[0], python::to_string);
  if (!address) return std::unexpected(std::move(address.error()));
  return CM::create(p2p_transport::ConnectionMode::direct(std::move(*address)));
}

python::Result<python::Object> mode_relay(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "relay", std::array<const char*, 0>{});
  if (!a) return std::unexpected(std::move(a.error()));
  return CM::create(p2p_transport::ConnectionMode::relay());
}

python::Result<python::Object> mode_dialer(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "dialer", std::array<const char*, 0>{});
  if (!a) return std::unexpected(std::move(a.error()));
  return CM::create(p2p_transport::ConnectionMode::dialer());
}

constexpr const char* kPaymentsDoc =
    "PaymentsConfig(rpc_endpoint, private_key, chain_id, payments_address, blinding_factor_manager_address)\n--\n\n"
    "This is a :py:class:`PaymentsConfig` class that specifies the connection parameters for\n"
    "working with the payments network, for the client constructor (:py:class:`CorvaneClient`).\n\n"
    "Arguments\n---------\nrpc_endpoint : str\n  Endpoint of the blockchain node to use.\n"
    "private_key : str\n  Wallet private key.\nchain_id : int\n  Chain id.\n"
    "payments_address : str\n  Address of the payments smart contract.\n"
    "blinding_factor_manager_address : str\n  Address of the blinding factors manager smart contract.\n\n"
    "Returns\n-------\nPaymentsConfig\n  Instance of the :py:class:`PaymentsConfig` class.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import os\n    import py_corvane_client as corvane\n\n"
    "    payments_config = corvane.PaymentsConfig(\n"
    "        os.environ[\"CORVANE_BLOCKCHAIN_RPC_ENDPOINT\"],\n"
    "        os.environ[\"CORVANE_WALLET_PRIVATE_KEY\"],\n"
    "        int(os.environ[\"CORVANE_CHAIN_ID\"]),\n"
    "        os.environ[\"CORVANE_PAYMENTS_SC_ADDRESS\"],\n"
    "        os.environ[\"CORVANE_BLINDING_FACTORS_MANAGER_SC_ADDRESS\"],\n    )";

constexpr const char* kModeDoc =
    "This is a :py:class:`ConnectionMode` class. It designates the connection mode to use in a\n"
    "client constructor (:py:class:`CorvaneClient`).\n\n"
    "Three modes are supported: dialer (:py:meth:`dialer`), direct (:py:meth:`direct`) and\n"
    "relay (:py:meth:`relay`).";

constexpr int kClassMethod = METH_VARARGS | METH_KEYWORDS | METH_CLASS;

PyMethodDef g_mode_methods[] = {
    {"direct", python::cfunction(python::method<mode_direct>), kClassMethod,
     "direct($cls, listen_address)\n--\n\n"
     "Specifies a socket address for a listening client connection. Suited to clients that are\n"
     "backend services.\n\n"
     "Arguments\n---------\nlisten_address : str\n  The socket address to listen on.\n\n"
     "Returns\n-------\nConnectionMode\n  Instance of the :py:class:`ConnectionMode` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    ConnectionMode.direct('0.0.0.0:11337')"},
    {"relay", python::cfunction(python::method<mode_relay>), kClassMethod,
     "relay($cls)\n--\n\n"
     "The client connects to the network in relay mode: peers that want to reach it do so through a\n"
     "relay node to which the client is connected (every node of the network is a relay node).\n"
     "Suited to clients that cannot open a port, such as phones behind carrier-grade NAT or desktop\n"
     "applications behind NAT or a firewall.\n\n"
     "Returns\n-------\nConnectionMode\n  Instance of the :py:class:`ConnectionMode` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    ConnectionMode.relay()"},
    {"dialer", python::cfunction(python::method<mode_dialer>), kClassMethod,
     "dialer($cls)\n--\n\n"
     "The client only dials nodes and expects no incoming connection.\n\n"
     "Returns\n-------\nConnectionMode\n  Instance of the :py:class:`ConnectionMode` class.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    ConnectionMode.dialer()"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

python::Result<python::Object> PaymentsConfigClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.PaymentsConfig", sizeof(PaymentsNative::Holder))
      .doc(kPaymentsDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(PaymentsNative::dealloc))
      .slot(Py_tp_repr, reinterpret_cast<void*>(payments_repr_slot))
      .build();
}

python::Result<python::Object> ConnectionModeClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.ConnectionMode", sizeof(CM::Holder))
      .doc(kModeDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(CM::dealloc))
      .slot(Py_tp_methods, g_mode_methods)
      .build();
}

python::Result<PaymentsSettings> payments_settings_of(PyObject* o) {
  if (!PaymentsNative::is_instance(o)) {
    return std::unexpected(python::conversion_error(o, "PaymentsConfig"));
  }
  return PaymentsNative::value(o);
}

python::Result<p2p_transport::ConnectionMode> connection_mode_of(PyObject* o) {
  if (!CM::is_instance(o)) {
    return std::unexpected(python::conversion_error(o, "ConnectionMode"));
  }
  return CM::value(o);
}

}  // namespace py_corvane_client::pyclient
