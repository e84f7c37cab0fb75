// The protocol message of one program instruction, as the execution machine routes it.
//
// `ProtocolMessage` names the program operation (less-than, right shift, ...) and carries the
// top-level message of the protocol that implements it; `StateMachineProtocolMessage` tags it with
// the instruction whose protocol run it belongs to. The client only decodes, holds and re-encodes
// these values. Plain owned values; see protocols/state_message.hpp for their wire and debug forms.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/compare/compare_state.hpp"
#include "protocols/div_int_pub/division_state.hpp"
#include "protocols/div_int_secret/division_state.hpp"
#include "protocols/if_else/state.hpp"
#include "protocols/mult/state.hpp"
#include "protocols/private_output_equality/equals_state.hpp"
#include "protocols/pub_det_mod/modulo_state.hpp"
#include "protocols/pub_det_mod2m/modulo2m_state.hpp"
#include "protocols/public_output_equality/equals_state.hpp"
#include "protocols/reveal/state.hpp"
#include "protocols/reveal2q/state.hpp"
#include "protocols/secret_det_mod/modulo_state.hpp"
#include "protocols/share_to_particle/particalize_state.hpp"
#include "protocols/state_message.hpp"
#include "protocols/truncpr/truncpr_state.hpp"

namespace execution_engine::vm {

using protocols::StateMessage;
using protocols::Variant;

struct ProtocolMessage
    : StateMessage<ProtocolMessage, "ProtocolMessage",
                   Variant<"CompleteSumReveal", protocols::Reveal2qStateMessage>,                                 // 0
                   Variant<"DivisionIntegerPublicDivisor", protocols::DivisionIntegerPublicDivisorStateMessage>,  // 1
                   Variant<"DivisionIntegerSecretDivisor", protocols::DivisionIntegerSecretDivisorStateMessage>,  // 2
                   Variant<"IfElse", protocols::IfElseStateMessage>,                                              // 3
                   Variant<"LessThan", protocols::CompareStateMessage>,                                           // 4
                   Variant<"Modulo", protocols::ModuloStateMessage>,                                              // 5
                   Variant<"ModuloIntegerSecretDivisor", protocols::ModuloIntegerSecretDivisorStateMessage>,      // 6
                   Variant<"Multiplication", protocols::MultStateMessage>,                                        // 7
                   Variant<"PublicOutputEquality", protocols::PublicOutputEqualityStateMessage>,                  // 8
                   Variant<"Reveal", protocols::PrimeRevealStateMessage>,                                         // 9
                   Variant<"RightShift", protocols::Modulo2mStateMessage>,                                        // 10
                   Variant<"ShareToParticle", protocols::ShareToParticleStateMessage>,                            // 11
                   Variant<"TruncPr", protocols::TruncPrStateMessage>,                                            // 12
                   Variant<"EqualsIntegerSecret", protocols::PrivateOutputEqualityStateMessage>> {};              // 13

struct StateMachineProtocolMessage {
  std::uint64_t instruction_id = 0;
  ProtocolMessage message;

  template <class Ar>
  void fields(Ar& ar) {
    ar(instruction_id, message);
  }
  friend bool operator==(const StateMachineProtocolMessage&, const StateMachineProtocolMessage&) = default;
  std::string debug() const {
    return "StateMachineProtocolMessage { instruction_id: " + std::to_string(instruction_id) +
           ", message: " + message.debug() + " }";
  }
};

}  // namespace execution_engine::vm
