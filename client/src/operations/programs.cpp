// The program, compute and permission operations of the client.
#include "client/client.hpp"

namespace corvane_client {
namespace {
template <class E>
E not_built() {
  return E::template make<"DealerUnexpectedError">(std::string("operation not available in this build"));
}
}  // namespace

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::StoreProgramError>> Client::store_program(
    cvm_runtime::Uuid, std::string, std::vector<std::uint8_t>) {
  metrics_->send_event("store-program");
  co_return std::unexpected(not_built<op_errors::StoreProgramError>());
}

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::ComputeError>> Client::compute(
    cvm_runtime::Uuid, basic_types::ProgramBindings, std::vector<cvm_runtime::Uuid>, SecretMap, PublicMap) {
  metrics_->send_event("compute");
  co_return std::unexpected(not_built<op_errors::ComputeError>());
}

boost::asio::awaitable<std::expected<cvm_runtime::permissions::Permissions, op_errors::RetrievePermissionsError>>
Client::retrieve_permissions(cvm_runtime::Uuid, cvm_runtime::Uuid) {
  metrics_->send_event("retrieve-permissions");
  co_return std::unexpected(not_built<op_errors::RetrievePermissionsError>());
}

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::UpdatePermissionsError>> Client::update_permissions(
    cvm_runtime::Uuid, cvm_runtime::Uuid, cvm_runtime::permissions::Permissions) {
  metrics_->send_event("update-permissions");
  co_return std::unexpected(not_built<op_errors::UpdatePermissionsError>());
}

}  // namespace corvane_client
