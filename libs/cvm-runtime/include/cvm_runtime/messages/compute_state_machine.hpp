// What the dealer hands the compute nodes when it stores or updates secrets: the particles of the
// secrets, one copy for every node.
//
// Each message is an enumeration with the single variant `SetParticles` (index 0). It travels as
// the signed content of an authentication message, so besides its compact form it is written in
// the fixed-width form of signed bytes (the variant index as four bytes, then the particles).
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "serde/serde.hpp"
#include "variables/secrets/particle.hpp"

namespace cvm_runtime::messages {

// The particles of the secrets being stored or updated.
struct SetParticles {
  variables::EncodedParticles particles;

  template <class Ar>
  void fields(Ar& ar) {
    ar(particles);
  }
  // Particle trees define no comparison of their own: equal when their wire bytes are.
  friend bool operator==(const SetParticles& a, const SetParticles& b) {
    return serde::compact::encode(a) == serde::compact::encode(b);
  }
};

namespace detail {
// A one-variant message over SetParticles; `Tag` only tells the two apart in texts.
template <class Tag>
struct SetParticlesMessage {
  static constexpr std::string_view name = Tag::name;
  static constexpr std::size_t variant_count = 1;
  std::variant<SetParticles> message;

  std::size_t index() const { return 0; }
  friend bool operator==(const SetParticlesMessage&, const SetParticlesMessage&) = default;

  SetParticlesMessage() = default;
  explicit SetParticlesMessage(SetParticles set) : message(std::move(set)) {}

  const SetParticles& set_particles() const { return std::get<0>(message); }
  SetParticles& set_particles() { return std::get<0>(message); }

  template <class Ar>
  void fields(Ar& ar) {
    ar(message);
  }

  // The particles are masked secrets: the debug form says only how many there are.
  std::string debug() const {
    return std::string(Tag::name) + "::SetParticles(<" + std::to_string(set_particles().particles.particles.size()) +
           " particles>)";
  }
};
struct StoreTag {
  static constexpr const char* name = "StoreComputeStateMachineMessage";
};
struct UpdateTag {
  static constexpr const char* name = "UpdateComputeStateMachineMessage";
};
}  // namespace detail

using StoreComputeStateMachineMessage = detail::SetParticlesMessage<detail::StoreTag>;
using UpdateComputeStateMachineMessage = detail::SetParticlesMessage<detail::UpdateTag>;

}  // namespace cvm_runtime::messages
