// What the nodes hand the dealer's state machines, and what the compute nodes hand a result
// party: shares of blinding factors, particles and output shares.
//
// Each is a one-variant enumeration (index 0; any other index fails with "... expected variant
// index 0 <= i < 1"):
//   StoreDealerStateMachineMessage    SetPartyShares { party_id, shares }
//   UpdateDealerStateMachineMessage   SetPartyShares(shares)
//   ComputeDealerStateMachineMessage  SetPartyShares(shares)
//   RetrieveDealerStateMachineMessage SetBlindingFactorsAndParticle(shares list, particle)
//   ComputeResultStateMachineMessage  SetPartyOutputs(outputs)
// where `shares` maps each secret's reference to that node's encoded blinding-factor shares.
// All of it is secret material: the debug forms show counts only.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "basic_types/party.hpp"
#include "basic_types/types/representations.hpp"
#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "serde/serde.hpp"
#include "variables/outputs/party_output.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace cvm_runtime::messages {

using SharesBySecret =
    std::map<execution_engine::jit_compiler::SecretReferenceIdentifier, variables::EncodedBlindingFactorShares>;

// Equality by wire bytes, for payloads whose value trees define no comparison of their own.
template <class T>
bool same_encoding(const T& a, const T& b) {
  return serde::compact::encode(a) == serde::compact::encode(b);
}

namespace detail {
inline std::string count_text(std::size_t n, const char* what) { return "<" + std::to_string(n) + " " + what + ">"; }

// A one-variant enumeration around `Payload`; `Tag` gives the names.
template <class Tag, class Payload>
struct OneVariant {
  static constexpr std::string_view name = Tag::name;
  static constexpr std::size_t variant_count = 1;
  std::variant<Payload> message;

  OneVariant() = default;
  explicit OneVariant(Payload p) : message(std::move(p)) {}
  const Payload& payload() const { return std::get<0>(message); }
  Payload& payload() { return std::get<0>(message); }
  std::size_t index() const { return 0; }

  template <class Ar>
  void fields(Ar& ar) {
    ar(message);
  }
  friend bool operator==(const OneVariant&, const OneVariant&) = default;
  std::string debug() const { return std::string(Tag::name) + "::" + payload().debug(); }
};
}  // namespace detail

struct SetPartySharesRecord {
  basic_types::PartyId party_id;
  SharesBySecret shares;
  template <class Ar>
  void fields(Ar& ar) {
    ar(party_id, shares);
  }
  friend bool operator==(const SetPartySharesRecord&, const SetPartySharesRecord&) = default;
  std::string debug() const {
    return "SetPartyShares { party_id: " + party_id.to_base58() +
           ", shares: " + detail::count_text(shares.size(), "secrets") + " }";
  }
};

struct SetPartyShares {
  SharesBySecret shares;
  template <class Ar>
  void fields(Ar& ar) {
    ar(shares);
  }
  friend bool operator==(const SetPartyShares&, const SetPartyShares&) = default;
  std::string debug() const { return "SetPartyShares(" + detail::count_text(shares.size(), "secrets") + ")"; }
};

struct SetBlindingFactorsAndParticle {
  std::vector<variables::EncodedBlindingFactorShares> shares;
  basic_types::EncodedParticleValue particle;
  template <class Ar>
  void fields(Ar& ar) {
    ar(shares, particle);
  }
  friend bool operator==(const SetBlindingFactorsAndParticle& a, const SetBlindingFactorsAndParticle& b) {
    return same_encoding(a, b);
  }
  std::string debug() const {
    return "SetBlindingFactorsAndParticle(" + detail::count_text(shares.size(), "shares") + ", <particle>)";
  }
};

struct SetPartyOutputs {
  variables::PartyEncodedOutputs outputs;
  template <class Ar>
  void fields(Ar& ar) {
    ar(outputs);
  }
  friend bool operator==(const SetPartyOutputs& a, const SetPartyOutputs& b) { return same_encoding(a, b); }
  std::string debug() const { return "SetPartyOutputs(" + detail::count_text(outputs.outputs.size(), "outputs") + ")"; }
};

namespace detail {
struct StoreDealerTag {
  static constexpr std::string_view name = "StoreDealerStateMachineMessage";
};
struct UpdateDealerTag {
  static constexpr std::string_view name = "UpdateDealerStateMachineMessage";
};
struct ComputeDealerTag {
  static constexpr std::string_view name = "ComputeDealerStateMachineMessage";
};
struct RetrieveDealerTag {
  static constexpr std::string_view name = "RetrieveDealerStateMachineMessage";
};
struct ComputeResultTag {
  static constexpr std::string_view name = "ComputeResultStateMachineMessage";
};
}  // namespace detail

using StoreDealerStateMachineMessage = detail::OneVariant<detail::StoreDealerTag, SetPartySharesRecord>;
using UpdateDealerStateMachineMessage = detail::OneVariant<detail::UpdateDealerTag, SetPartyShares>;
using ComputeDealerStateMachineMessage = detail::OneVariant<detail::ComputeDealerTag, SetPartyShares>;
using RetrieveDealerStateMachineMessage = detail::OneVariant<detail::RetrieveDealerTag, SetBlindingFactorsAndParticle>;
using ComputeResultStateMachineMessage = detail::OneVariant<detail::ComputeResultTag, SetPartyOutputs>;

}  // namespace cvm_runtime::messages
