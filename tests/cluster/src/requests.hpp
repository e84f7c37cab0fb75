// The node's reading of the signed requests whose client-side types are written only (their
// program bindings have no reader): the same fields in the same order, with the bindings as a
// plain record. `verify_as` checks the signature over the bytes received and reads them as the
// node's record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "basic_types/types/representations.hpp"
#include "cvm_runtime/managers/compute/scheduling.hpp"
#include "serde/error.hpp"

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

// The leading fields of a compute request: enough to answer it under its action id when the
// rest does not read.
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

// A public variable of a compute request: integers travel as their decimal text, booleans as one
// byte, arrays as their inner type and elements; other kinds are no public value.
struct PublicVariable {
  basic_types::PublicValue value;
  template <class R>
  void serde_read(R& r) {
    using K = basic_types::QuonValueKind;
    using basic_types::PublicValue;
    const auto kind = static_cast<K>(r.variant_index(basic_types::quon_value_kind_count));
    if (!r.ok()) return;
    if (kind == K::Integer || kind == K::UnsignedInteger) {
      std::string text;
      r.read(text);
      if (!r.ok()) return;
      const bool negative = !text.empty() && text.front() == '-';
      const std::string digits = negative ? text.substr(1) : text;
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return r.fail(serde::Error::custom("not a decimal integer: " + text));
      const basic_types::BigInt n(text);
      if (kind == K::Integer) {
        value = PublicValue::new_integer(basic_types::QuonInt(n));
      } else if (auto u = basic_types::QuonUint::from_integer(n)) {
        value = PublicValue::new_unsigned_integer(std::move(*u));
      } else {
        r.fail(serde::Error::custom("a negative unsigned integer: " + text));
      }
    } else if (kind == K::Boolean) {
      bool b = false;
      r.read(b);
      if (r.ok()) value = PublicValue::new_boolean(b);
    } else if (kind == K::Array) {
      basic_types::QuonType inner;
      r.read(inner);
      const std::size_t n = r.bounded_length(1);
      std::vector<PublicValue> values;
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        PublicVariable element;
        r.read(element);
        values.push_back(std::move(element.value));
      }
      if (!r.ok()) return;
      auto array = PublicValue::new_array(std::move(inner), std::move(values));
      if (!array) return r.fail(serde::Error::custom("array elements do not fit their inner type"));
      value = std::move(*array);
    } else {
      r.fail(serde::Error::invalid_tag(static_cast<std::uint64_t>(kind)));
    }
  }
};

// The whole compute request as the node reads it (the fields of the dealer's schedule body up to
// the payment proof; the signature still covers every byte).
struct ComputeRequest {
  std::vector<basic_types::PartyId> result_parties;
  cvm_runtime::Uuid action_id{};
  cvm_runtime::Uuid cluster_id{};
  std::vector<cvm_runtime::Uuid> store_ids;
  std::map<std::string, PublicVariable> public_variables;
  std::vector<variables::blinding_factors::Input> inputs;
  BindingsRecord bindings;
  std::vector<std::uint8_t> payment_proof;
  template <class Ar>
  void fields(Ar& ar) {
    ar(result_parties, action_id, cluster_id, store_ids, public_variables, inputs, bindings, payment_proof);
  }
};

template <class Record, class T>
auto verify_as(cvm_runtime::authentication_message::AuthenticationMessage<T> m) {
  return cvm_runtime::authentication_message::AuthenticationMessage<Record>{
      std::move(m.public_key), std::move(m.authentication_token), std::move(m.message)}
      .verify();
}

}  // namespace test_cluster
