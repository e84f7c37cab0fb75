// The node's reading of the signed requests whose client-side types are written only (their
// program bindings have no reader): the same fields in the same order, with the bindings as a
// plain record. `verify_as` checks the signature over the bytes received and reads them as the
// node's record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cvm_runtime/managers/compute/scheduling.hpp"

namespace test_cluster {

struct BindingsRecord {
  std::string program_id;
  std::map<std::string, basic_types::PartyId> inputs;
  std::map<std::string, std::vector<basic_types::PartyId>> outputs;
  template <class Ar>
  void fields(Ar& ar) {
    ar(program_id, inputs, outputs);
  }
};

struct StoreRequest {
  cvm_runtime::Uuid cluster_id{};
  cvm_runtime::Uuid action_id{};
  std::vector<variables::blinding_factors::Input> inputs;
  std::optional<BindingsRecord> bindings;
  cvm_runtime::permissions::Permissions permissions;
  std::vector<std::uint8_t> payment_proof;
  cvm_runtime::signed_value::Signed<cvm_runtime::managers::dealer::messages::Quote> quote;
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, inputs, bindings, permissions, payment_proof, quote);
  }
};

struct UpdateRequest {
  cvm_runtime::Uuid cluster_id{};
  cvm_runtime::Uuid action_id{};
  std::vector<variables::blinding_factors::Input> inputs;
  std::optional<BindingsRecord> bindings;
  cvm_runtime::Uuid store_id{};
  std::vector<std::uint8_t> payment_proof;
  cvm_runtime::signed_value::Signed<cvm_runtime::managers::dealer::messages::Quote> quote;
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, inputs, bindings, store_id, payment_proof, quote);
  }
};

// The leading fields of a compute request: what the node checks before a computation. The
// public variables that follow have no reader here, and the signature still covers every byte.
struct ComputeRequestHead {
  std::vector<basic_types::PartyId> result_parties;
  cvm_runtime::Uuid action_id{};
  cvm_runtime::Uuid cluster_id{};
  std::vector<cvm_runtime::Uuid> store_ids;
  template <class Ar>
  void fields(Ar& ar) {
    ar(result_parties, action_id, cluster_id, store_ids);
  }
};

template <class Record, class T>
auto verify_as(cvm_runtime::authentication_message::AuthenticationMessage<T> m) {
  return cvm_runtime::authentication_message::AuthenticationMessage<Record>{
      std::move(m.public_key), std::move(m.authentication_token), std::move(m.message)}
      .verify();
}

}  // namespace test_cluster
