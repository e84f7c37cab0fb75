// The client: the one object through which an application reaches the network.
//
// `Client::create` builds, in one synchronous call, the client's whole actor system on the given
// runtime: the peer-to-peer transport, the cluster-discovery service, the payer, the result store,
// the dealer and result managers and the router of incoming messages, and connects the transport's
// inbound queue to the router. Nothing in it waits for an actor; it returns the client together
// with the receiver of compute events. A failed construction stops what it had started (the
// transport with its listening ports) before it returns the error.
//
// The record holds the dealer manager's sender, the discovery service, the usage tracker, the
// user's identity and the client's lifetime (client/lifetime.hpp): the actors hold senders of one
// another, so destroying the record closes them explicitly. It then waits (bounded) until every
// task it started has ended: connections and listening sockets close, the payer's thread is
// joined, queued requests are answered. The runtime must outlive the record. An operation still
// running when the client is closed (`lifetime()->close()`, from any thread) ends with the
// closed-client text "the client is closed" in its own error type. Operations take the record for
// exclusive use while they run (the dealer sender is used in place); the application serialises
// them on one client.
//
// This header is what an application sees: the actors, the dealer side and the services stay
// behind `Client::Services` (client/detail/services.hpp), so that including it costs the values,
// errors and parameters of the operations and nothing of the machinery that runs them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "basic_types/bindings/program_bindings.hpp"
#include "basic_types/party.hpp"
#include "basic_types/types/representations.hpp"
#include "basic_types/types/user_values.hpp"
#include "client/compute_event.hpp"
#include "client/managers/result/settings.hpp"
#include "cvm_runtime/actions/compute/errors.hpp"
#include "cvm_runtime/actions/delete_secrets/errors.hpp"
#include "cvm_runtime/actions/retrieve_permissions/errors.hpp"
#include "cvm_runtime/actions/retrieve_secret/errors.hpp"
#include "cvm_runtime/actions/store_program/errors.hpp"
#include "cvm_runtime/actions/store_secret/errors.hpp"
#include "cvm_runtime/actions/update_permissions/errors.hpp"
#include "cvm_runtime/actions/update_secret/errors.hpp"
#include "cvm_runtime/cluster_descriptor/cluster_descriptor.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/users/user_id.hpp"
#include "cvm_runtime/uuid.hpp"
#include "p2p_transport/params.hpp"
#include "user_keypair/user_keypair.hpp"

namespace boost::asio {
class io_context;
}
namespace runtime {
class Runtime;
}
namespace client_metrics {
class ClientMetrics;
}

namespace corvane_client {

class ClientLifetime;

struct PaymentsConfig {
  std::string rpc_endpoint;
  std::string private_key;
  std::uint64_t chain_id = 0;
  std::string payments_address;
  std::string blinding_factor_manager_address;  // not used by the client
};

struct ClientParameters {
  p2p_transport::NodePrivateKey node_key;
  std::vector<std::string> bootnodes;
  p2p_transport::ConnectionMode connection_mode;
  std::optional<user_keypair::UserKeypair> user_key;
  std::optional<std::set<std::string>> whitelist;
  PaymentsConfig payments;
  std::string client_name = "python-client";
  // Bounds of the result side (running computations per announcing peer and in all, idle limit).
  managers::result::ResultSettings result_settings{};
};

// The values an operation takes, by name.
using SecretMap = std::unordered_map<std::string, basic_types::UserValue>;
using PublicMap = std::unordered_map<std::string, basic_types::PublicValue>;

namespace op_errors {
using cvm_runtime::actions::compute::errors::ComputeError;
using cvm_runtime::actions::delete_secrets::errors::DeleteSecretsError;
using cvm_runtime::actions::retrieve_permissions::errors::RetrievePermissionsError;
using cvm_runtime::actions::retrieve_secret::errors::RetrieveSecretError;
using cvm_runtime::actions::store_program::errors::StoreProgramError;
using cvm_runtime::actions::store_secret::errors::StoreSecretError;
using cvm_runtime::actions::update_permissions::errors::UpdatePermissionsError;
using cvm_runtime::actions::update_secret::errors::UpdateSecretError;
}  // namespace op_errors

class Client;
using ClientAndEvents = std::pair<Client, ComputeEventReceiver>;

class Client {
 public:
  // What the record runs its operations with: the dealer manager's sender and the discovery
  // service (client/detail/services.hpp).
  struct Services;

  static std::expected<ClientAndEvents, actask::GeneralError> create(runtime::Runtime& runtime,
                                                                     ClientParameters parameters);

  Client(basic_types::PartyId party_id, cvm_runtime::users::UserId user_id,
         std::unique_ptr<client_metrics::ClientMetrics> metrics, std::unique_ptr<Services> services,
         std::optional<user_keypair::UserKeypair> user_key, std::shared_ptr<ClientLifetime> lifetime = nullptr,
         boost::asio::io_context* home = nullptr);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Closing the client from any thread, without its record (see the header comment); null for a
  // client made without one.
  const std::shared_ptr<ClientLifetime>& lifetime() const { return lifetime_; }
  bool closed() const;

  basic_types::PartyId party_id() const { return party_id_; }
  cvm_runtime::users::UserId user_id() const { return user_id_; }
  const std::optional<user_keypair::UserKeypair>& user_key() const { return user_key_; }
  client_metrics::ClientMetrics& metrics() { return *metrics_; }
  // The worker the client's tasks run on (null for a client made without one). An operation
  // awaited there hands its requests and answers to those tasks without waking another thread.
  boost::asio::io_context* home() const { return home_; }

  // Puts `request`, a scheduling request of the dealer manager, into the manager's mailbox without
  // waiting for room and waits for its one answer (no time limit here: the operation's action
  // bounds it). A refused or unanswered request becomes the operation's `DealerUnexpectedError`
  // with the failure's text: "send failed because channel is full", "send failed because receiver
  // is gone" or "Reply channel was dropped". Defined with the services (client/detail/services.hpp).
  template <class R>
  boost::asio::awaitable<typename R::Response> request_dealer(R request);

  // The operations. Each records its usage event first, sends its scheduling request to the dealer
  // manager and awaits the one answer; every wait below is bounded by the operation's action.

  // Stores `secrets` (default permissions of this user, for the bound program when `bindings` are
  // given, unless `permissions` are given); the store's id. Usage event "store-secrets".
  boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::StoreSecretError>> store_secrets(
      cvm_runtime::Uuid cluster, std::optional<basic_types::ProgramBindings> bindings, SecretMap secrets,
      std::optional<cvm_runtime::permissions::Permissions> permissions);
  // "delete-secrets".
  boost::asio::awaitable<std::expected<void, op_errors::DeleteSecretsError>> delete_secrets(cvm_runtime::Uuid cluster,
                                                                                            cvm_runtime::Uuid store);
  // The bytes of a program file, validated before any traffic; the store action's id. "store-program".
  boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::StoreProgramError>> store_program(
      cvm_runtime::Uuid cluster, std::string name, std::vector<std::uint8_t> program);
  // The computation's id; its outputs arrive later as compute events. "compute".
  boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::ComputeError>> compute(
      cvm_runtime::Uuid cluster, basic_types::ProgramBindings bindings, std::vector<cvm_runtime::Uuid> store_ids,
      SecretMap secrets, PublicMap public_variables);
  // "retrieve-secret".
  boost::asio::awaitable<
      std::expected<std::pair<cvm_runtime::Uuid, basic_types::UserValue>, op_errors::RetrieveSecretError>>
  retrieve_secret(cvm_runtime::Uuid cluster, cvm_runtime::Uuid store, std::string secret_name);
  // The update's id. "update-secrets".
  boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::UpdateSecretError>> update_secrets(
      cvm_runtime::Uuid cluster, cvm_runtime::Uuid store, std::optional<basic_types::ProgramBindings> bindings,
      SecretMap secrets);
  // "retrieve-permissions".
  boost::asio::awaitable<std::expected<cvm_runtime::permissions::Permissions, op_errors::RetrievePermissionsError>>
  retrieve_permissions(cvm_runtime::Uuid cluster, cvm_runtime::Uuid store);
  // The update's id. "update-permissions".
  boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::UpdatePermissionsError>> update_permissions(
      cvm_runtime::Uuid cluster, cvm_runtime::Uuid store, cvm_runtime::permissions::Permissions permissions);

  // The descriptor of `cluster`, from the discovery service (its cache or the network). Records
  // the usage event "cluster-information".
  boost::asio::awaitable<std::expected<cvm_runtime::cluster_descriptor::ClusterDescriptor, actask::GeneralError>>
  cluster_information(cvm_runtime::Uuid cluster);

 private:
  basic_types::PartyId party_id_;
  cvm_runtime::users::UserId user_id_;
  std::unique_ptr<client_metrics::ClientMetrics> metrics_;
  std::unique_ptr<Services> services_;
  std::optional<user_keypair::UserKeypair> user_key_;
  boost::asio::io_context* home_ = nullptr;
  // Last, so that it ends the tasks before the other fields go.
  std::shared_ptr<ClientLifetime> lifetime_;
};

// "client/0.1.0 (commit: <40 hex>; ts: <seconds>; date: <RFC 3339 UTC with +00:00>)".
std::string build_version();
// The same text for a given commit and build time; the date part is empty when the time cannot be
// written as a date.
std::string version_text(std::string_view commit, std::uint64_t build_timestamp);

}  // namespace corvane_client
