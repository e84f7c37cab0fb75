// The secret operations of the client: store, update, retrieve and delete.
#include "client/client.hpp"

namespace corvane_client {
namespace {
template <class E>
E not_built() {
  return E::template make<"DealerUnexpectedError">(std::string("operation not available in this build"));
}
}  // namespace

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::StoreSecretError>> Client::store_secrets(
    cvm_runtime::Uuid, std::optional<basic_types::ProgramBindings>, SecretMap,
    std::optional<cvm_runtime::permissions::Permissions>) {
  metrics_->send_event("store-secrets");
  co_return std::unexpected(not_built<op_errors::StoreSecretError>());
}

boost::asio::awaitable<std::expected<void, op_errors::DeleteSecretsError>> Client::delete_secrets(cvm_runtime::Uuid,
                                                                                                  cvm_runtime::Uuid) {
  metrics_->send_event("delete-secrets");
  co_return std::unexpected(not_built<op_errors::DeleteSecretsError>());
}

boost::asio::awaitable<
    std::expected<std::pair<cvm_runtime::Uuid, basic_types::UserValue>, op_errors::RetrieveSecretError>>
Client::retrieve_secret(cvm_runtime::Uuid, cvm_runtime::Uuid, std::string) {
  metrics_->send_event("retrieve-secret");
  co_return std::unexpected(not_built<op_errors::RetrieveSecretError>());
}

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::UpdateSecretError>> Client::update_secrets(
    cvm_runtime::Uuid, cvm_runtime::Uuid, std::optional<basic_types::ProgramBindings>, SecretMap) {
  metrics_->send_event("update-secrets");
  co_return std::unexpected(not_built<op_errors::UpdateSecretError>());
}

}  // namespace corvane_client
