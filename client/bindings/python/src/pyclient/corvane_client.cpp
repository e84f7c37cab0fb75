#include "pyclient/corvane_client.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "client/client.hpp"
#include "client/lifetime.hpp"
#include "error_mapping.hpp"
#include "errors.hpp"
#include "keys.hpp"
#include "permissions.hpp"
#include "program_bindings.hpp"
#include "public_variables/mod.hpp"
#include "pyclient/async_lock.hpp"
#include "pyclient/cluster.hpp"
#include "pyclient/config.hpp"
#include "pyclient/events.hpp"
#include "pyclient/module_runtime.hpp"
#include "pyclient/parameters.hpp"
#include "pyclient/uuid_parse.hpp"
#include "python/args.hpp"
#include "python/bridge.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"
#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"
#include "secrets/mod.hpp"

namespace py_corvane_client::pyclient {

using corvane_client::Client;
using cvm_runtime::Uuid;
using python::Error;
using python::Object;
using python::Result;
using python::bridge::Body;
using python::bridge::Completion;

// The client record behind the client lock.
struct ClientState {
  ClientState(Client c, boost::asio::any_io_executor ex) : client(std::move(c)), lock(std::move(ex)) {}
  Client client;
  AsyncLock lock;
  std::atomic<std::uint64_t> calls{0};
};

// The receiver of compute events behind the event lock, with the client's lifetime, so that a wait
// for an event that ends with the client says so.
struct EventState {
  EventState(corvane_client::ComputeEventReceiver r, std::shared_ptr<corvane_client::ClientLifetime> l,
             boost::asio::any_io_executor ex)
      : receiver(std::move(r)), lifetime(std::move(l)), lock(std::move(ex)) {}
  corvane_client::ComputeEventReceiver receiver;
  std::shared_ptr<corvane_client::ClientLifetime> lifetime;
  AsyncLock lock;
};

// What the Python object holds. Dropping it (the object's last reference) closes the client at
// once, so that every call still running ends with the closed-client text; the record itself goes
// with the last call that holds it, whose end waits (bounded) for the client's tasks.
// In a process forked from the one that built the client, its threads are missing: the handles
// are let go of without ending anything (ending would wait on threads that do not exist there).
struct ClientHandles {
  std::shared_ptr<corvane_client::ClientLifetime> lifetime;  // first: it goes last
  int process = ::getpid();
  ~ClientHandles() {
    if (process != ::getpid()) {
      new std::shared_ptr<ClientState>(std::move(client));
      new std::shared_ptr<EventState>(std::move(events));
      new std::shared_ptr<corvane_client::ClientLifetime>(std::move(lifetime));
      return;
    }
    if (lifetime) lifetime->close();
  }
  std::string party_id;
  std::string user_id;
  std::shared_ptr<ClientState> client;
  std::shared_ptr<EventState> events;
};

namespace {

using N = python::Native<CorvaneClientClass>;

std::shared_ptr<spdlog::logger> log() { return runtime::log::get("py_corvane_client"); }

// ---- argument conversions (calling thread, interpreter lock held) ----

Result<std::vector<std::string>> string_list(PyObject* o) {
  auto items = python::sequence_items(o);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto s = python::to_string(item.get());
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// None, or a set (or an instance of a set subclass) of str.
Result<std::optional<std::set<std::string>>> optional_string_set(PyObject* o) {
  if (o == nullptr || o == Py_None) return std::optional<std::set<std::string>>{};
  const int is_set = PyObject_IsInstance(o, reinterpret_cast<PyObject*>(&PySet_Type));
  if (is_set < 0) return python::fetch_error();
  if (is_set == 0) return std::unexpected(python::conversion_error(o, "PySet"));
  Object it = Object::steal(PyObject_GetIter(o));
  if (!it) return python::fetch_error();
  std::set<std::string> out;
  while (PyObject* raw = PyIter_Next(it.get())) {
    Object item = Object::steal(raw);
    auto s = python::to_string(item.get());
    if (!s) return std::unexpected(std::move(s.error()));
    out.insert(std::move(*s));
  }
  if (PyErr_Occurred()) return python::fetch_error();
  return std::optional<std::set<std::string>>(std::move(out));
}

Result<std::optional<basic_types::ProgramBindings>> optional_bindings(PyObject* o) {
  if (o == Py_None) return std::optional<basic_types::ProgramBindings>{};
  auto b = program_bindings_of(o);
  if (!b) return std::unexpected(std::move(b.error()));
  return std::optional<basic_types::ProgramBindings>(std::move(*b));
}

Result<std::optional<cvm_runtime::permissions::Permissions>> optional_permissions(PyObject* o) {
  if (o == Py_None) return std::optional<cvm_runtime::permissions::Permissions>{};
  auto p = permissions::permissions_of(o);
  if (!p) return std::unexpected(std::move(p.error()));
  return std::optional<cvm_runtime::permissions::Permissions>(permissions::to_runtime(*p));
}

Result<cvm_runtime::permissions::Permissions> required_permissions(PyObject* o) {
  auto p = permissions::permissions_of(o);
  if (!p) return std::unexpected(std::move(p.error()));
  return permissions::to_runtime(*p);
}

Result<Uuid> parse_id(const std::string& text, const char* context) {
  auto id = parse_uuid(text);
  if (!id) return std::unexpected(Error::value_error(std::string(context) + ": " + id.error()));
  return *id;
}

Result<std::vector<std::uint8_t>> read_program(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) {
    const int e = errno != 0 ? errno : EISDIR;
    return std::unexpected(Error::value_error("program not found when storing a program to the network: " +
                                              std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"));
  }
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Object uuid_str(const Uuid& id) {
  auto s = python::from_string(cvm_runtime::uuid_text(id));
  return s ? std::move(*s) : Object();
}

// ---- bodies (bridge threads; no Python object touched outside completions) ----

// Runs one operation on its own, so that a cancelled caller cannot stop it half-way; its answer
// goes to `tx`, or nowhere once the caller is gone.
template <class R, class Op>
boost::asio::awaitable<void> run_operation(std::shared_ptr<ClientState> state, Op op, runtime::oneshot::Sender<R> tx,
                                           const char* name, std::uint64_t call) {
  R r = co_await op(state->client);
  if (!tx.send(std::move(r))) {
    log()->warn("Orphaned {} call {} has ended; its answer is dropped", name, call);
  }
}

// Logs a call whose caller stopped waiting while its operation ran.
struct OrphanWatch {
  const char* name;
  std::uint64_t call;
  bool done = false;
  ~OrphanWatch() {
    if (!done) {
      log()->warn(
          "Cancelled {} call {} while its operation was running: the client lock is released and the "
          "operation goes on without a receiver for its answer",
          name, call);
    }
  }
};

// The shape every operation shares: the client lock, the operation, and `finish` turning its
// answer into the completion.
template <class R, class Op, class Finish>
Body locked_operation(std::shared_ptr<ClientState> state, const char* name, Op op, Finish finish) {
  const std::uint64_t call = state->calls.fetch_add(1) + 1;
  if (!co_await state->lock.acquire()) co_return python::bridge::fail(Error::runtime_error("cancelled"));
  AsyncLock::Held held(&state->lock);
  OrphanWatch watch{name, call};
  auto [tx, rx] = runtime::oneshot::channel<R>();
  // On the client's own worker, where its requests reach its tasks without waking another thread.
  auto* home = state->client.home();
  auto strand =
      boost::asio::make_strand(home ? boost::asio::any_io_executor(home->get_executor()) : python::bridge::executor());
  boost::asio::co_spawn(strand, run_operation<R>(state, std::move(op), std::move(tx), name, call),
                        boost::asio::detached);
  auto answer = co_await rx.recv();
  watch.done = true;
  if (!answer)
    co_return python::bridge::fail(Error::runtime_error(std::string(name) + ": the operation ended without an answer"));
  co_return finish(std::move(*answer));
}

Completion uuid_completion(const Uuid& id) {
  return [id]() -> Result<Object> { return python::from_string(cvm_runtime::uuid_text(id)); };
}

Result<Object> hand_off(Body body, boost::asio::io_context* where = nullptr) {
  return python::bridge::spawn(std::move(body), where);
}

// The handles of `self` under the borrow the method needs.
template <bool Exclusive>
Result<std::shared_ptr<ClientHandles>> handles_of(PyObject* self) {
  auto& h = N::holder(self);
  if (h.value && h.value->process != ::getpid()) return std::unexpected(Error::runtime_error(kForkedText));
  if constexpr (Exclusive) {
    auto b = h.borrow.exclusive();
    if (!b) return std::unexpected(std::move(b.error()));
    return h.value;
  } else {
    auto b = h.borrow.shared();
    if (!b) return std::unexpected(std::move(b.error()));
    return h.value;
  }
}

// ---- construction and properties ----

p2p_transport::NodePrivateKey node_key_from(const keys::NodeKeySource& s) {
  switch (s.kind) {
    case keys::NodeKeySource::Kind::Seed:
      return p2p_transport::NodePrivateKey::seed(s.text);
    case keys::NodeKeySource::Kind::File:
      return p2p_transport::NodePrivateKey::file(s.text);
    case keys::NodeKeySource::Kind::Base58:
      break;
  }
  return p2p_transport::NodePrivateKey::base58(s.text);
}

Result<Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr std::array names{"node_key", "bootnodes",       "connection_mode",
                                    "user_key", "payments_config", "whitelist"};
  auto a = python::parse_arguments(args, kwargs, "CorvaneClient", names, 5);
  if (!a) return std::unexpected(std::move(a.error()));
  auto node = python::argument(names[0], (*a)[0], keys::node_key_source_of);
  if (!node) return std::unexpected(std::move(node.error()));
  auto bootnodes = python::argument(names[1], (*a)[1], string_list);
  if (!bootnodes) return std::unexpected(std::move(bootnodes.error()));
  auto mode = python::argument(names[2], (*a)[2], connection_mode_of);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto user = python::argument(names[3], (*a)[3], keys::user_keypair_of);
  if (!user) return std::unexpected(std::move(user.error()));
  auto payments = python::argument(names[4], (*a)[4], payments_settings_of);
  if (!payments) return std::unexpected(std::move(payments.error()));
  auto whitelist = python::argument(names[5], (*a)[5], optional_string_set);
  if (!whitelist) return std::unexpected(std::move(whitelist.error()));

  auto rt = module_runtime();
  if (!rt) return std::unexpected(std::move(rt.error()));

  corvane_client::ClientParameters p;
  p.node_key = node_key_from(*node);
  p.bootnodes = std::move(*bootnodes);
  p.connection_mode = std::move(*mode);
  p.user_key = std::move(*user);
  p.whitelist = std::move(*whitelist);
  p.payments = corvane_client::PaymentsConfig{payments->rpc_endpoint, payments->private_key.text, payments->chain_id,
                                              payments->payments_address, payments->blinding_factor_manager_address};
  p.client_name = "python-client";
  // The construction wipes its copies of the key material on every path.
  auto built = Client::create(**rt, std::move(p));
  if (!built) {
    return std::unexpected(errors::map_operation_error(built.error(), "creating Corvane client"));
  }

  auto handles = std::make_shared<ClientHandles>();
  handles->lifetime = built->first.lifetime();
  handles->party_id = built->first.party_id().to_base58();
  handles->user_id = built->first.user_id().text();
  const auto ex = boost::asio::any_io_executor((*rt)->executor());
  handles->client = std::make_shared<ClientState>(std::move(built->first), ex);
  handles->events = std::make_shared<EventState>(std::move(built->second), handles->lifetime, ex);
  return N::create_as(type, std::move(handles));
}

Result<Object> get_party_id(PyObject* self) {
  auto h = handles_of<false>(self);
  if (!h) return std::unexpected(std::move(h.error()));
  return python::from_string((*h)->party_id);
}

Result<Object> get_user_id(PyObject* self) {
  auto h = handles_of<false>(self);
  if (!h) return std::unexpected(std::move(h.error()));
  return python::from_string((*h)->user_id);
}

Result<Object> get_build_version(PyObject*) { return python::from_string(corvane_client::build_version()); }

// ---- the nine operation methods ----

// The parameters they share.
struct IdCheck {
  const char* context;
  Result<Uuid> operator()(const std::string& text) const { return parse_id(text, context); }
};
struct IdsCheck {
  const char* context;
  Result<std::vector<Uuid>> operator()(const std::vector<std::string>& texts) const {
    std::vector<Uuid> out;
    for (const auto& t : texts) {
      auto id = parse_id(t, context);
      if (!id) return std::unexpected(std::move(id.error()));
      out.push_back(*id);
    }
    return out;
  }
};
constexpr Parameter cluster_id{"cluster_id", python::to_string, IdCheck{"parsing cluster ID"}};
constexpr Parameter store_id{"store_id", python::to_string, IdCheck{"parsing store ID"}};
constexpr Parameter optional_bindings_parameter{"bindings", optional_bindings};
constexpr Parameter secrets_parameter{"secrets", secrets::secrets_map};

// What the future completes with.
Completion none_result() {
  return []() -> Result<Object> { return python::none(); };
}
Completion secret_result(std::pair<Uuid, basic_types::UserValue> v) {
  return [v = std::move(v)]() -> Result<Object> {
    Object id = uuid_str(v.first);
    if (!id) return python::fetch_error();
    auto secret = secrets::secret_to_py(v.second);
    if (!secret) return secret;
    return python::checked(PyTuple_Pack(2, id.get(), secret->get()));
  };
}
Completion permissions_result(cvm_runtime::permissions::Permissions p) {
  return [p = std::move(p)]() -> Result<Object> { return permissions::into_py(permissions::from_runtime(p)); };
}
Completion descriptor_result(cvm_runtime::cluster_descriptor::ClusterDescriptor d) {
  return [d = std::move(d)]() -> Result<Object> { return cluster_descriptor_to_py(d); };
}

// One operation method: its Python name (as its argument errors say it), the name in the log's
// lines, its parameters, the client's operation they are passed to (in parameter order), what the
// failures of the operation say they were doing, and the completion of its answer.
template <class Params, class Call, class Finish>
struct Operation {
  const char* name;
  const char* log_name;
  Params params;
  Call call;
  const char* doing;
  Finish finish;
};

// Takes the client for the call, reads the arguments (their errors raised by the call), and hands
// the operation under the client lock to the asyncio bridge.
template <const auto& M>
Result<Object> operation(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto h = handles_of<true>(self);
  if (!h) return std::unexpected(std::move(h.error()));
  auto values = read_arguments(args, kwargs, M.name, M.params);
  if (!values) return std::unexpected(std::move(values.error()));
  auto op = [v = std::move(*values)](Client& client) mutable {
    return std::apply([&](auto&... a) { return std::invoke(M.call, client, std::move(a)...); }, v);
  };
  using R = typename std::invoke_result_t<decltype(op)&, Client&>::value_type;
  // On the client's own worker (when it has one), where the operation runs too.
  auto* home = (*h)->client->client.home();
  return hand_off(locked_operation<R>((*h)->client, M.log_name, std::move(op),
                                      [](R r) -> Completion {
                                        if (!r)
                                          return python::bridge::fail(errors::map_operation_error(r.error(), M.doing));
                                        if constexpr (std::is_void_v<typename R::value_type>) {
                                          return M.finish();
                                        } else {
                                          return M.finish(std::move(*r));
                                        }
                                      }),
                  home);
}

constexpr Operation kStoreSecrets{.name = "store_secrets",
                                  .log_name = "store-secrets",
                                  .params = parameters(cluster_id, optional_bindings_parameter, secrets_parameter,
                                                       Parameter{"permissions", optional_permissions}),
                                  .call = &Client::store_secrets,
                                  .doing = "storing secrets",
                                  .finish = uuid_completion};

constexpr Operation kDeleteSecrets{.name = "delete_secrets",
                                   .log_name = "delete-secrets",
                                   .params = parameters(cluster_id, store_id),
                                   .call = &Client::delete_secrets,
                                   .doing = "deleting secrets",
                                   .finish = none_result};

// The program file is read before the cluster's identifier is parsed.
constexpr Operation kStoreProgram{
    .name = "store_program",
    .log_name = "store-program",
    .params = checked_in_order<2, 0, 1>(cluster_id, Parameter{"program_name", python::to_string},
                                        Parameter{"program_mir_path", python::to_string, read_program}),
    .call = &Client::store_program,
    .doing = "storing program",
    .finish = uuid_completion};

constexpr Operation kCompute{
    .name = "compute",
    .log_name = "compute",
    .params = parameters(cluster_id, Parameter{"bindings", program_bindings_of},
                         Parameter{"store_ids", string_list, IdsCheck{"parsing store IDs"}}, secrets_parameter,
                         Parameter{"public_variables", public_variables::public_variables_map}),
    .call = &Client::compute,
    .doing = "computing",
    .finish = uuid_completion};

constexpr Operation kRetrieveSecret{
    .name = "retrieve_secret",
    .log_name = "retrieve-secret",
    .params = parameters(cluster_id, store_id, Parameter{"secret_id", python::to_string}),
    .call = &Client::retrieve_secret,
    .doing = "retrieving secret",
    .finish = secret_result};

constexpr Operation kUpdateSecrets{
    .name = "update_secrets",
    .log_name = "update-secrets",
    .params = parameters(cluster_id, store_id, optional_bindings_parameter, secrets_parameter),
    .call = &Client::update_secrets,
    .doing = "updating secrets",
    .finish = uuid_completion};

constexpr Operation kRetrievePermissions{.name = "retrieve_permissions",
                                         .log_name = "retrieve-permissions",
                                         .params = parameters(cluster_id, store_id),
                                         .call = &Client::retrieve_permissions,
                                         .doing = "retrieving permissions",
                                         .finish = permissions_result};

constexpr Operation kUpdatePermissions{
    .name = "update_permissions",
    .log_name = "update-permissions",
    .params = parameters(cluster_id, store_id, Parameter{"permissions", required_permissions}),
    .call = &Client::update_permissions,
    .doing = "updating permissions",
    .finish = uuid_completion};

constexpr Operation kClusterInformation{.name = "cluster_information",
                                        .log_name = "cluster-information",
                                        .params = parameters(cluster_id),
                                        .call = &Client::cluster_information,
                                        .doing = "fetching cluster information",
                                        .finish = descriptor_result};

// ---- compute events ----

Body next_event(std::shared_ptr<EventState> events) {
  namespace ce = cvm_runtime::actions::compute::errors;
  if (!co_await events->lock.acquire()) co_return python::bridge::fail(Error::runtime_error("cancelled"));
  AsyncLock::Held held(&events->lock);
  auto item = co_await events->receiver.recv();
  if (!item && events->lifetime && events->lifetime->closed()) {
    co_return python::bridge::fail(errors::map_operation_error(
        ce::ComputeError::make<"ComputeUnexpectedError">(std::string(corvane_client::kClosedText)),
        "fetching compute result"));
  }
  if (!item) {
    co_return python::bridge::fail(
        errors::map_operation_error(ce::ComputeError::make<"ComputeUnexpectedFinish">(), "fetching compute result"));
  }
  if (auto* scheduled = std::get_if<corvane_client::ComputeScheduled>(&*item)) {
    co_return [id = scheduled->compute_id]() -> Result<Object> { return scheduled_to_py(id); };
  }
  auto& finished = std::get<corvane_client::ComputeFinished>(*item);
  const Uuid id = finished.compute_id;
  auto outcome = outcome_of(std::move(finished));
  if (!outcome) {
    // The computation's result side ended with an error: raised as that error, naming the computation.
    const auto& error = outcome.error();
    co_return python::bridge::fail(errors::map_error(
        errors::kComputeErrorClasses, error.variant_name(),
        error.display() + " (computation " + cvm_runtime::uuid_text(id) + ")", "fetching compute result"));
  }
  if (auto checked = check_outputs(id, *outcome); !checked) co_return python::bridge::fail(std::move(checked.error()));
  co_return [event = FinishedEvent{id, std::move(*outcome)}]() mutable -> Result<Object> {
    return finished_to_py(std::move(event));
  };
}

Result<Object> next_compute_event(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto h = handles_of<false>(self);
  if (!h) return std::unexpected(std::move(h.error()));
  auto a = python::parse_arguments(args, kwargs, "next_compute_event", std::array<const char*, 0>{});
  if (!a) return std::unexpected(std::move(a.error()));
  return hand_off(next_event((*h)->events));
}

// ---- the class ----

#define OPERATION(M, DOC) \
  { M.name, python::cfunction(python::method<operation<M>>), METH_VARARGS | METH_KEYWORDS, DOC }
#define METHOD(NAME, DOC) \
  { #NAME, python::cfunction(python::method <NAME>), METH_VARARGS | METH_KEYWORDS, DOC }

PyMethodDef g_methods[] = {
    OPERATION(kStoreSecrets,
              "store_secrets($self, cluster_id, bindings, secrets, permissions)\n--\n\n"
              "Stores secrets in the network.\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
              "bindings : ProgramBindings, optional\n  Binds network parties to the parties defined by the program.\n"
              "secrets : Secrets\n  The secrets to store; a map indexed by secret IDs.\n"
              "permissions : Permissions, optional\n  By default the user gets update and retrieve permissions on the\n"
              "  secrets and compute permissions for the bound program, if any.\n\n"
              "Returns\n-------\nstr\n  A store identifier usable to retrieve the secrets.\n\n"
              "Raises\n------\nTypeError\n  When an input party name does not match the program.\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n"
              "    store_id = await client.store_secrets(cluster_id, None, secrets, None)\n\n"
              "    permissions = corvane.Permissions.default_for_user(client.user_id)\n"
              "    permissions.add_retrieve_permissions(set([other_user_id]))\n"
              "    store_id = await client.store_secrets(cluster_id, None, secrets, permissions)\n\n"
              "    bindings = corvane.ProgramBindings(program_id)\n"
              "    bindings.add_input_party(\"Dealer\", client.party_id)\n"
              "    store_id = await client.store_secrets(cluster_id, bindings, secrets, None)"),
    OPERATION(kDeleteSecrets,
              "delete_secrets($self, cluster_id, store_id)\n--\n\n"
              "Deletes stored secrets.\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
              "store_id : str\n  The store identifier returned by :py:meth:`store_secrets`.\n\n"
              "Returns\n-------\nNone\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n    await client.delete_secrets(cluster_id, store_id)"),
    OPERATION(
        kStoreProgram,
        "store_program($self, cluster_id, program_name, program_mir_path)\n--\n\n"
        "Stores a program in the network. The program identifier used by :py:meth:`store_secrets` and\n"
        ":py:meth:`compute` is the user id, \"/\" and the program name.\n\n"
        "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
        "program_name : str\n  The program's name.\nprogram_mir_path : str\n  The path of the compiled program.\n\n"
        "Returns\n-------\nstr\n  The action identifier of the store action.\n\n"
        "Example\n-------\n\n.. code-block:: py3\n\n"
        "    action_id = await client.store_program(cluster_id, \"addition\", \"addition.mir.bin\")\n"
        "    program_id = f\"{client.user_id}/addition\""),
    OPERATION(kCompute,
              "compute($self, cluster_id, bindings, store_ids, secrets, public_variables)\n--\n\n"
              "Requests a computation of a program over a set of secrets. It returns a computation UUID, not\n"
              "the result, which arrives later as a compute event (:py:meth:`next_compute_event`).\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
              "bindings : ProgramBindings\n  The program and its party bindings.\n"
              "store_ids : list of str\n  The store IDs of secrets to use.\n"
              "secrets : Secrets\n  Additional secrets.\npublic_variables : PublicVariables\n  Public inputs.\n\n"
              "Returns\n-------\nstr\n  The computation UUID.\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n"
              "    compute_id = await client.compute(cluster_id, bindings, [store_id], secrets, public_variables)\n"
              "    while True:\n        event = await client.next_compute_event()\n"
              "        if isinstance(event, corvane.ComputeFinishedEvent) and event.uuid == compute_id:\n"
              "            print(event.result.value)\n            break"),
    OPERATION(kRetrieveSecret,
              "retrieve_secret($self, cluster_id, store_id, secret_id)\n--\n\n"
              "Retrieves a stored secret.\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
              "store_id : str\n  The store identifier.\nsecret_id : str\n  The secret's name.\n\n"
              "Returns\n-------\ntuple\n  The secret's ID as a UUID and the secret, whose `value` attribute holds the "
              "value.\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n"
              "    uuid, secret = await client.retrieve_secret(cluster_id, store_id, \"my_secret\")\n"
              "    print(secret.value)"),
    OPERATION(kUpdateSecrets,
              "update_secrets($self, cluster_id, store_id, bindings, secrets)\n--\n\n"
              "Updates stored secrets.\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
              "store_id : str\n  The store identifier.\nbindings : ProgramBindings, optional\n  Program bindings.\n"
              "secrets : Secrets\n  The new secrets.\n\n"
              "Returns\n-------\nstr\n  The identifier of the update operation.\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n"
              "    update_id = await client.update_secrets(cluster_id, store_id, None, secrets)"),
    OPERATION(kRetrievePermissions,
              "retrieve_permissions($self, cluster_id, store_id)\n--\n\n"
              "Retrieves the permissions of a group of stored secrets.\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
              "store_id : str\n  The store identifier.\n\n"
              "Returns\n-------\nPermissions\n  The permissions.\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n"
              "    permissions = await client.retrieve_permissions(cluster_id, store_id)"),
    OPERATION(kUpdatePermissions,
              "update_permissions($self, cluster_id, store_id, permissions)\n--\n\n"
              "Sets new permissions on a group of stored secrets.\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the targeted preprocessing cluster.\n"
              "store_id : str\n  The store identifier.\npermissions : Permissions\n  The new permissions.\n\n"
              "Returns\n-------\nstr\n  The identifier of the update operation, useful for troubleshooting.\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n"
              "    update_id = await client.update_permissions(cluster_id, store_id, permissions)"),
    OPERATION(kClusterInformation,
              "cluster_information($self, cluster_id)\n--\n\n"
              "Returns information on a cluster.\n\n"
              "Arguments\n---------\ncluster_id : str\n  UUID of the cluster.\n\n"
              "Returns\n-------\nClusterDescriptor\n  The cluster's descriptor.\n\n"
              "Example\n-------\n\n.. code-block:: py3\n\n"
              "    cluster = await client.cluster_information(cluster_id)"),
    METHOD(next_compute_event,
           "next_compute_event($self)\n--\n\n"
           "Returns the state of a computation: an event of an ongoing computation carries only its UUID\n"
           "(:py:class:`ComputeScheduledEvent`); an event of a finished one carries the UUID and the\n"
           "result (:py:class:`ComputeFinishedEvent`). Each call pulls the next event from the client's\n"
           "result channel.\n\n"
           "Returns\n-------\nComputeScheduledEvent or ComputeFinishedEvent\n  The next event.\n\n"
           "Example\n-------\n\n.. code-block:: py3\n\n    event = await client.next_compute_event()"),
    {nullptr, nullptr, 0, nullptr},
};

#undef METHOD
#undef OPERATION

PyGetSetDef g_getset[] = {
    {"party_id", python::getter<get_party_id>, nullptr,
     "The party identifier of this client instance, used to build program bindings\n"
     "(:py:class:`ProgramBindings`). It equals the peer identifier of the node, derived from the\n"
     "public key of the node's key pair (:py:class:`NodeKey`); not to be confused with\n"
     ":py:attr:`user_id`.\n\nReturns\n-------\nstr\n  The party id.",
     nullptr},
    {"user_id", python::getter<get_user_id>, nullptr,
     "The public user identifier, used to form program identifiers (the user id, \"/\", the\n"
     "program name) and to grant permissions (:py:class:`Permissions`). Derived from the public key\n"
     "of the user's key pair (:py:class:`UserKey`); not to be confused with :py:attr:`party_id`.\n\n"
     "Returns\n-------\nstr\n  The user id.",
     nullptr},
    {"build_version", python::getter<get_build_version>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kDoc =
    "CorvaneClient(node_key, bootnodes, connection_mode, user_key, payments_config, whitelist=None)\n--\n\n"
    "This is a :py:class:`CorvaneClient` class, the main tool for connecting to the Corvane network and\n"
    "running operations on it: storing programs (:py:meth:`store_program`), storing, updating,\n"
    "retrieving and deleting secrets (:py:meth:`store_secrets`, :py:meth:`update_secrets`,\n"
    ":py:meth:`retrieve_secret`, :py:meth:`delete_secrets`), computing a program over secrets\n"
    "(:py:meth:`compute`) and receiving compute results (:py:meth:`next_compute_event`).\n\n"
    "An instance can act as a dealer node that provides inputs or as a result node that receives\n"
    "outputs; it spawns a set of actors and acts as a network node with both capabilities. Several\n"
    "instances may be used at once, but within one interpreter each must have its own\n"
    ":py:class:`NodeKey`.\n\n"
    "Arguments\n---------\nnode_key : NodeKey\n  The private key of the client node.\n"
    "bootnodes : list of str\n  Network nodes to start from (others may be discovered later).\n"
    "connection_mode : ConnectionMode\n  How to connect: directly with a listen address, through a relay\n"
    "  server, or as a dialer client.\n"
    "user_key : UserKey\n  The user credentials.\npayments_config : PaymentsConfig\n  The payments configuration.\n"
    "whitelist : set of str, optional\n  Peer ids to connect to and from.\n\n"
    "Returns\n-------\nCorvaneClient\n  Instance of the :py:class:`CorvaneClient` class.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import os\n    import py_corvane_client as corvane\n\n"
    "    node_key = corvane.NodeKey.from_file(\"node.key\")\n"
    "    user_key = corvane.UserKey.from_file(\"user.key\")\n"
    "    bootnodes = [os.environ[\"CORVANE_BOOTNODE\"]]\n"
    "    payments_config = corvane.PaymentsConfig(\n"
    "        os.environ[\"CORVANE_BLOCKCHAIN_RPC_ENDPOINT\"],\n"
    "        os.environ[\"CORVANE_WALLET_PRIVATE_KEY\"],\n"
    "        int(os.environ[\"CORVANE_CHAIN_ID\"]),\n"
    "        os.environ[\"CORVANE_PAYMENTS_SC_ADDRESS\"],\n"
    "        os.environ[\"CORVANE_BLINDING_FACTORS_MANAGER_SC_ADDRESS\"],\n    )\n"
    "    client = corvane.CorvaneClient(node_key, bootnodes, corvane.ConnectionMode.relay(), user_key,\n"
    "                                   payments_config)";

}  // namespace

Result<Object> CorvaneClientClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.CorvaneClient", sizeof(N::Holder))
      .doc(kDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
      .slot(Py_tp_methods, g_methods)
      .slot(Py_tp_getset, g_getset)
      .build();
}

}  // namespace py_corvane_client::pyclient
