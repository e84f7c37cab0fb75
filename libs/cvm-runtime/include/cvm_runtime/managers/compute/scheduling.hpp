// The requests that start an operation on every node of a cluster, and the program handed to a
// node during a store-program operation. None travels on its own: each is written in the
// fixed-width encoding, signed into an AuthenticationMessage and carried in a scheduling variant
// of ComputeManagerMessage. The client builds and signs them; it never decodes them.
//
// Fields in wire order (lengths and counts as eight little-endian bytes; a UUID is 24 bytes):
//   ScheduleCompute            result_parties, action_id, cluster_id, store_ids, public_variables,
//                              inputs, bindings, payment_proof, quote
//   ScheduleStoreSecret        cluster_id, action_id, inputs, bindings?, permissions, payment_proof, quote
//   ScheduleUpdateSecret       cluster_id, action_id, inputs, bindings?, store_id, payment_proof, quote
//   ScheduleStoreProgram       cluster_id, program_id, action_id                (56 + n bytes)
//   StoreProgramMessageBody    program_mir
//   ScheduleDeleteSecrets      cluster_id, action_id, store_id                  (72 bytes)
//   ScheduleRetrieveSecret     action_id, store_id, secret_id, cluster_id       (80 + n bytes)
//   ScheduleRetrievePermissions cluster_id, action_id, store_id                 (72 bytes)
//   ScheduleUpdatePermissions  cluster_id, action_id, store_id, permissions
// `public_variables` is ordered by name so that the signed bytes are deterministic.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "basic_types/bindings/program_bindings.hpp"
#include "basic_types/party.hpp"
#include "basic_types/types/representations.hpp"
#include "compiler_backend/models/mir/program.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/signed/signed.hpp"
#include "cvm_runtime/uuid.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace cvm_runtime::managers::compute::messages {

using basic_types::PartyId;
using dealer::messages::Quote;
using permissions::Permissions;
using signed_value::Signed;
using Input = variables::blinding_factors::Input;

struct ScheduleCompute {
  std::vector<PartyId> result_parties;
  Uuid action_id{};
  Uuid cluster_id{};
  std::vector<Uuid> store_ids;
  std::map<std::string, basic_types::PublicValue> public_variables;
  std::vector<Input> inputs;
  basic_types::ProgramBindings bindings{""};
  std::vector<std::uint8_t> payment_proof;
  Signed<Quote> quote;
  template <class Ar>
  void fields(Ar& ar) {
    ar(result_parties, action_id, cluster_id, store_ids, public_variables, inputs, bindings, payment_proof, quote);
  }
};

struct ScheduleStoreSecret {
  Uuid cluster_id{};
  Uuid action_id{};
  std::vector<Input> inputs;
  std::optional<basic_types::ProgramBindings> bindings;
  Permissions permissions;
  std::vector<std::uint8_t> payment_proof;
  Signed<Quote> quote;
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, inputs, bindings, permissions, payment_proof, quote);
  }
};

struct ScheduleUpdateSecret {
  Uuid cluster_id{};
  Uuid action_id{};
  std::vector<Input> inputs;
  std::optional<basic_types::ProgramBindings> bindings;
  Uuid store_id{};
  std::vector<std::uint8_t> payment_proof;
  Signed<Quote> quote;
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, inputs, bindings, store_id, payment_proof, quote);
  }
};

struct ScheduleStoreProgram {
  Uuid cluster_id{};
  std::string program_id;
  Uuid action_id{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, program_id, action_id);
  }
};

struct StoreProgramMessageBody {
  compiler_backend::models::mir::ProgramMIR program_mir;
  template <class Ar>
  void fields(Ar& ar) {
    ar(program_mir);
  }
};

struct ScheduleDeleteSecrets {
  Uuid cluster_id{};
  Uuid action_id{};
  Uuid store_id{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, store_id);
  }
};

struct ScheduleRetrieveSecret {
  Uuid action_id{};
  Uuid store_id{};
  std::string secret_id;
  Uuid cluster_id{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(action_id, store_id, secret_id, cluster_id);
  }
};

struct ScheduleRetrievePermissions {
  Uuid cluster_id{};
  Uuid action_id{};
  Uuid store_id{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, store_id);
  }
};

struct ScheduleUpdatePermissions {
  Uuid cluster_id{};
  Uuid action_id{};
  Uuid store_id{};
  Permissions permissions;
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, store_id, permissions);
  }
};

}  // namespace cvm_runtime::managers::compute::messages
