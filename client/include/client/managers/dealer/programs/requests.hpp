// The scheduling requests of the program, compute and permission operations, each beside the
// dealer manager's schedule handler that serves it (found by argument-dependent lookup).
//
// A handler draws a fresh action identifier, runs the operation's dealer steps and owns the reply
// from then on: a step that fails before the operation's action exists answers it; after the
// spawn only the action answers, and a later failure is handed to the action as a failed result
// from the empty party through the manager's own mailbox.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/reply.hpp"
#include "basic_types/bindings/program_bindings.hpp"
#include "basic_types/party.hpp"
#include "basic_types/types/representations.hpp"
#include "basic_types/types/user_values.hpp"
#include "client/managers/dealer/manager.hpp"
#include "compiler_backend/models/mir/program.hpp"
#include "cvm_runtime/actions/compute/errors.hpp"
#include "cvm_runtime/actions/retrieve_permissions/errors.hpp"
#include "cvm_runtime/actions/store_program/errors.hpp"
#include "cvm_runtime/actions/update_permissions/errors.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/uuid.hpp"
#include "user_keypair/user_keypair.hpp"

namespace corvane_client::managers::dealer::messages {

using cvm_runtime::actions::compute::errors::ComputeError;
using cvm_runtime::actions::retrieve_permissions::errors::RetrievePermissionsError;
using cvm_runtime::actions::store_program::errors::StoreProgramError;
using cvm_runtime::actions::update_permissions::errors::UpdatePermissionsError;

struct ScheduleStoreProgram {
  using Response = std::expected<cvm_runtime::Uuid, StoreProgramError>;
  cvm_runtime::Uuid cluster_id{};
  basic_types::PartyId party_id;
  std::string program_name;
  compiler_backend::models::mir::ProgramMIR program;
  std::optional<user_keypair::UserKeypair> user_key;
};

struct ScheduleCompute {
  using Response = std::expected<cvm_runtime::Uuid, ComputeError>;
  cvm_runtime::Uuid cluster_id{};
  basic_types::ProgramBindings bindings{""};
  std::vector<cvm_runtime::Uuid> store_ids;
  std::map<std::string, basic_types::UserValue> secrets;
  std::map<std::string, basic_types::PublicValue> public_variables;
  std::optional<user_keypair::UserKeypair> user_key;
};

struct ScheduleRetrievePermissions {
  using Response = std::expected<cvm_runtime::permissions::Permissions, RetrievePermissionsError>;
  cvm_runtime::Uuid cluster_id{};
  cvm_runtime::Uuid store_id{};
  basic_types::PartyId party_id;
  std::optional<user_keypair::UserKeypair> user_key;
};

struct ScheduleUpdatePermissions {
  using Response = std::expected<cvm_runtime::Uuid, UpdatePermissionsError>;
  cvm_runtime::Uuid cluster_id{};
  cvm_runtime::Uuid store_id{};
  basic_types::PartyId party_id;
  std::optional<user_keypair::UserKeypair> user_key;
  cvm_runtime::permissions::Permissions permissions;
};

}  // namespace corvane_client::managers::dealer::messages

namespace corvane_client::managers::dealer {

boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, messages::ScheduleStoreProgram request,
                                               actask::Reply<messages::ScheduleStoreProgram::Response> reply);
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, messages::ScheduleCompute request,
                                               actask::Reply<messages::ScheduleCompute::Response> reply);
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, messages::ScheduleRetrievePermissions request,
                                               actask::Reply<messages::ScheduleRetrievePermissions::Response> reply);
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, messages::ScheduleUpdatePermissions request,
                                               actask::Reply<messages::ScheduleUpdatePermissions::Response> reply);

}  // namespace corvane_client::managers::dealer
