// The secret operations of the client: store, update, retrieve and delete.
#include "client/managers/dealer/secrets.hpp"
#include "client/client.hpp"
#include "client/detail/services.hpp"

namespace corvane_client {

namespace {

namespace md = managers::dealer::messages;

// Moves the secrets into the container that the store and update requests take. The map is this
// call's own, so values are moved and names copied. An empty map gives an empty result and is not
// refused here.
managers::dealer::api::ClearSecrets ordered(SecretMap secrets) {
  managers::dealer::api::ClearSecrets out;
  for (auto& [name, value] : secrets) out.emplace(name, std::move(value));
  return out;
}

}  // namespace

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::StoreSecretError>> Client::store_secrets(
    cvm_runtime::Uuid cluster, std::optional<basic_types::ProgramBindings> bindings, SecretMap secrets,
    std::optional<cvm_runtime::permissions::Permissions> permissions) {
  metrics_->send_event("store-secrets");
  // Permissions given by the caller are used as they are; defaults for this user are built only
  // when there are none. With bindings, their program identifier goes into the defaults; without
  // bindings, no program does.
  if (!permissions) {
    std::optional<std::string> program;
    if (bindings) program = bindings->program_id();
    permissions = cvm_runtime::permissions::Permissions::default_for_user(user_id_, program);
  }
  // The defaults have to be settled before this point: the bindings are moved away here, and the
  // permissions are dereferenced without another check.
  md::ScheduleStoreSecret request{cluster,
                                  std::move(bindings),
                                  ordered(std::move(secrets)),
                                  std::move(*permissions),
                                  party_id_,
                                  std::make_shared<const std::optional<user_keypair::UserKeypair>>(user_key_)};
  auto returned_op = request_dealer(std::move(request));
  co_return co_await std::move(returned_op);
}

boost::asio::awaitable<std::expected<void, op_errors::DeleteSecretsError>> Client::delete_secrets(
    cvm_runtime::Uuid cluster, cvm_runtime::Uuid store) {
  metrics_->send_event("delete-secrets");
  // The request gets its own shared, read-only copy of the optional key, so it does not depend on
  // this client's member. Unlike the other requests here, it names no party.
  md::ScheduleDeleteSecrets request{cluster, store,
                                    std::make_shared<const std::optional<user_keypair::UserKeypair>>(user_key_)};
  auto returned_op = request_dealer(std::move(request));
  co_return co_await std::move(returned_op);
}

boost::asio::awaitable<
    std::expected<std::pair<cvm_runtime::Uuid, basic_types::UserValue>, op_errors::RetrieveSecretError>>
Client::retrieve_secret(cvm_runtime::Uuid cluster, cvm_runtime::Uuid store, std::string secret_name) {
  metrics_->send_event("retrieve-secret");
  // Asks for one secret by name. Success gives an identifier together with the value, where the
  // other operations give an identifier alone or nothing.
  md::ScheduleRetrieveSecret request{cluster, store, std::move(secret_name), party_id_,
                                     std::make_shared<const std::optional<user_keypair::UserKeypair>>(user_key_)};
  auto returned_op = request_dealer(std::move(request));
  co_return co_await std::move(returned_op);
}

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::UpdateSecretError>> Client::update_secrets(
    cvm_runtime::Uuid cluster, cvm_runtime::Uuid store, std::optional<basic_types::ProgramBindings> bindings,
    SecretMap secrets) {
  metrics_->send_event("update-secrets");
  // Unlike a store, an update carries no permissions and no defaults are made for them; absent
  // bindings are passed on as absent.
  md::ScheduleUpdateSecret request{cluster,
                                   store,
                                   std::move(bindings),
                                   ordered(std::move(secrets)),
                                   party_id_,
                                   std::make_shared<const std::optional<user_keypair::UserKeypair>>(user_key_)};
  auto returned_op = request_dealer(std::move(request));
  co_return co_await std::move(returned_op);
}

}  // namespace corvane_client
