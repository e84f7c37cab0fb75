// The vocabulary of the nodes' preprocessing managers: start or stop generating one kind of
// preprocessing element, and the generation protocols' own traffic. The client never builds these;
// it decodes them only because they are variant 0 of the envelope, and then refuses them.
//
// PreprocessingManagerMessage: 0 Protocol, 1 InitializeGeneration, 2 StopGeneration { action_id, element }.
// PreprocessingProtocolMessage: 0 Lambda, 1 Alpha (the reverse of PreprocessingElement's order),
//   2 PrepCompare ... 9 PrepTrunc, each a PreprocessingActionMessage of that protocol's messages.
// PreprocessingActionMessage: 0 ActionResult (success without value, or PreprocessingError),
//   1 Protocol { action_id, message }.
// Debug forms show identifiers, element names and batch numbers; never the cluster or the state
// messages: "InitializeGeneration(<id>, PREP-COMPARE, 7)", "Protocol(PrepCompare(Protocol(<id>)))".
#pragma once

#include <cstdint>
#include <string>

#include "cvm_runtime/actions/action/action_result.hpp"
#include "cvm_runtime/managers/preprocessing/errors.hpp"
#include "cvm_runtime/messages/enumeration.hpp"
#include "cvm_runtime/messages/preprocessing_element.hpp"
#include "protocols/all.hpp"

namespace cvm_runtime::managers::preprocessing::messages {

using namespace cvm_runtime::messages;
using PreprocessingActionResult =
    actions::action::msg::ActionResult<actions::action::msg::Nothing, errors::PreprocessingError>;

template <class M>
struct PreprocessingActionMessage
    : StateMessage<PreprocessingActionMessage<M>, "PreprocessingActionMessage",
                   Variant<"ActionResult", PreprocessingActionResult>, Op<"Protocol", M>> {
  std::string debug() const {
    if (const auto* r = this->template get_if<"ActionResult">()) return r->message.short_debug();
    return "Protocol(" + uuid_text(std::get<1>(this->value).action_id) + ")";
  }
};

struct PreprocessingProtocolMessage
    : StateMessage<
          PreprocessingProtocolMessage, "PreprocessingProtocolMessage",
          Variant<"Lambda", PreprocessingActionMessage<protocols::LambdaStateMessage>>,            // 0
          Variant<"Alpha", PreprocessingActionMessage<protocols::AlphaStateMessage>>,              // 1
          Variant<"PrepCompare", PreprocessingActionMessage<protocols::PrepCompareStateMessage>>,  // 2
          Variant<"PrepDivisionIntegerSecret",
                  PreprocessingActionMessage<protocols::PrepDivisionIntegerSecretStateMessage>>,                   // 3
          Variant<"PrepModulo", PreprocessingActionMessage<protocols::PrepModuloStateMessage>>,                    // 4
          Variant<"PrepShareToParticle", PreprocessingActionMessage<protocols::PrepShareToParticleStateMessage>>,  // 5
          Variant<"PrepPublicOutputEquality",
                  PreprocessingActionMessage<protocols::PrepPublicOutputEqualityStateMessage>>,  // 6
          Variant<"PrepEqualsIntegerSecret",
                  PreprocessingActionMessage<protocols::PrepPrivateOutputEqualityStateMessage>>,    // 7
          Variant<"PrepTruncPr", PreprocessingActionMessage<protocols::PrepTruncPrStateMessage>>,   // 8
          Variant<"PrepTrunc", PreprocessingActionMessage<protocols::PrepModulo2mStateMessage>>> {  // 9
  std::string debug() const {
    return visit(*this, [](const auto& v) { return std::string(v.name) + "(" + v.message.debug() + ")"; });
  }
};

struct InitializeGenerationMessage {
  Uuid cluster_id{};
  Uuid action_id{};
  std::uint64_t batch_id = 0;
  PreprocessingElement element = PreprocessingElement::Alpha;
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, action_id, batch_id, element);
  }
  friend bool operator==(const InitializeGenerationMessage&, const InitializeGenerationMessage&) = default;
};

struct StopGeneration {
  static constexpr std::string_view name = "StopGeneration";
  Uuid action_id{};
  PreprocessingElement element = PreprocessingElement::Alpha;
  template <class Ar>
  void fields(Ar& ar) {
    ar(action_id, element);
  }
  friend bool operator==(const StopGeneration&, const StopGeneration&) = default;
};

struct PreprocessingManagerMessage : StateMessage<PreprocessingManagerMessage, "PreprocessingManagerMessage",
                                                  Variant<"Protocol", PreprocessingProtocolMessage>,             // 0
                                                  Variant<"InitializeGeneration", InitializeGenerationMessage>,  // 1
                                                  StopGeneration> {                                              // 2
  std::string debug() const {
    if (const auto* p = get_if<"Protocol">()) return "Protocol(" + p->message.debug() + ")";
    if (const auto* i = get_if<"InitializeGeneration">()) {
      return "InitializeGeneration(" + uuid_text(i->message.action_id) + ", " +
             std::string(contract_name(i->message.element)) + ", " + std::to_string(i->message.batch_id) + ")";
    }
    const auto& s = std::get<2>(value);
    return "StopGeneration(" + uuid_text(s.action_id) + ", " + std::string(contract_name(s.element)) + ")";
  }
};

}  // namespace cvm_runtime::managers::preprocessing::messages
