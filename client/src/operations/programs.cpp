// The program, compute and permission operations of the client.
#include "client/client.hpp"
#include "client/detail/services.hpp"
#include "client/managers/dealer/programs/requests.hpp"

#include <fmt/format.h>

#include "serde/serde.hpp"

namespace corvane_client {

namespace req = managers::dealer::messages;

namespace {

// Why a file is not a program, and where its decoding stopped: the decoder's text, completed where
// it names no cause (a text whose byte count runs past the end of the file), and the byte at which
// the reader stood when it failed.
std::string decoding_failure(std::span<const std::uint8_t> bytes, std::string why) {
  // Decodes the bytes a second time only to learn the position: the caller's failed decode
  // supplied the error text, and this reader tells where it stopped. Whatever lands in the scratch
  // program is discarded.
  serde::Reader<serde::Fixed> reader(bytes);
  compiler_backend::models::mir::ProgramMIR scratch{};
  reader.read(scratch);
  // A text that ends in a colon and a space has no cause after it, so one is added; a text ending
  // in any other way is kept as it is.
  if (why.ends_with(": ")) why += "a text's byte count runs past the end of the file";
  return fmt::format("the file is not a program: decoding stopped at byte {} of {}: {}", reader.position(),
                     bytes.size(), why);
}

}  // namespace

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::StoreProgramError>> Client::store_program(
    cvm_runtime::Uuid cluster, std::string name, std::vector<std::uint8_t> program) {
  metrics_->send_event("store-program");
  // Decoded before the dealer is asked, so a malformed file ends as InvalidProgram and no request
  // is made. The failure path reads the same bytes again.
  auto decoded = compiler_backend::models::mir::ProgramMIR::try_decode(program);
  if (!decoded)
    co_return std::unexpected(op_errors::StoreProgramError::make<"InvalidProgram">(
        std::vector<std::string>{decoding_failure(program, decoded.error().display())}));
  auto asking =
      request_dealer(req::ScheduleStoreProgram{cluster, party_id_, std::move(name), std::move(*decoded), user_key_});
  co_return co_await std::move(asking);
}

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::ComputeError>> Client::compute(
    cvm_runtime::Uuid cluster, basic_types::ProgramBindings bindings, std::vector<cvm_runtime::Uuid> store_ids,
    SecretMap secrets, PublicMap public_variables) {
  metrics_->send_event("compute");
  req::ScheduleCompute request{cluster, std::move(bindings), std::move(store_ids), {}, {}, user_key_};
  // Both maps belong to this call, so their values are moved into the request rather than copied;
  // the names are copied.
  for (auto& [name, value] : secrets) request.secrets.emplace(name, std::move(value));
  for (auto& [name, value] : public_variables) request.public_variables.emplace(name, std::move(value));
  auto asking = request_dealer(std::move(request));
  co_return co_await std::move(asking);
}

boost::asio::awaitable<std::expected<cvm_runtime::permissions::Permissions, op_errors::RetrievePermissionsError>>
Client::retrieve_permissions(cvm_runtime::Uuid cluster, cvm_runtime::Uuid store) {
  metrics_->send_event("retrieve-permissions");
  // The request names this client's party and carries its key, as the update below does; the
  // outcome is returned unchanged.
  auto asking = request_dealer(req::ScheduleRetrievePermissions{cluster, store, party_id_, user_key_});
  co_return co_await std::move(asking);
}

boost::asio::awaitable<std::expected<cvm_runtime::Uuid, op_errors::UpdatePermissionsError>> Client::update_permissions(
    cvm_runtime::Uuid cluster, cvm_runtime::Uuid store, cvm_runtime::permissions::Permissions permissions) {
  metrics_->send_event("update-permissions");
  // Nothing is checked or merged here: the caller's permissions go whole into the request.
  auto asking =
      request_dealer(req::ScheduleUpdatePermissions{cluster, store, party_id_, user_key_, std::move(permissions)});
  co_return co_await std::move(asking);
}

}  // namespace corvane_client
