// What every operation machine shares: the per-party collection of the nodes' answers, the handle
// to the cluster's sharer, the outgoing-message type the machines never produce, and the two
// styles of failure text ("share decoding" with the lower error as its cause, or a fixed prefix
// followed by the lower error's text).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "basic_types/party.hpp"
#include "shamir/secret_sharer.hpp"
#include "state_machine/error.hpp"

namespace cvm_sm {

// One answer per party, kept in ascending party order; complete at the sharer's party count.
template <class E>
using PartyShares = basic_types::PartyCollection<E>;

// The cluster's sharer, shared read-only by the factory and every machine it built.
template <class M>
using SharerHandle = std::shared_ptr<const shamir::ShamirSecretSharer<M>>;

// The machines send nothing to the nodes: their outgoing-message type has no values in use.
struct NoOutputMessage {
  friend bool operator==(const NoOutputMessage&, const NoOutputMessage&) = default;
};

// `text` with `cause` (and the cause's own cause, when it has one) as the chain below it.
template <class E>
state_machine::GeneralError with_cause(std::string text, const E& cause) {
  state_machine::GeneralError out{std::move(text), {cause.display()}};
  if constexpr (requires { cause.cause(); }) {
    std::optional<std::string> inner = cause.cause();
    if (inner && *inner != out.causes.back()) out.causes.push_back(std::move(*inner));
  }
  return out;
}

// `prefix` followed by the lower error's text, no cause.
template <class E>
state_machine::GeneralError prefixed(std::string_view prefix, const E& error) {
  return state_machine::GeneralError{std::string(prefix) + error.display(), {}};
}

// The text of blinding-factor shares that do not lie on one polynomial of the cluster's degree,
// naming the operation that refused them.
inline std::string disagreeing_shares(std::string_view operation) {
  return std::string(operation) + ": the parties' blinding-factor shares disagree (" +
         std::string(shamir::kInconsistentShares) + ")";
}

inline state_machine::StateMachineError unexpected_error(state_machine::GeneralError e) {
  return state_machine::StateMachineError::unexpected(std::move(e));
}

}  // namespace cvm_sm
