// The messages addressed to a cluster's coordinating role: price quotes and the bookkeeping of the
// preprocessing pools. The client sends only QuoteOperation; the other variants pass among nodes.
// They travel in the `Coordination` variant of the envelope and have no fixed-width form.
//
// CoordinationManagerMessage: 0 PreprocessingGenerationFinished { action_id, result },
//   1 QuoteOperation { action_id, message }, 2 RequestPreprocessingElements { action_id, message },
//   3 PoolStatusRequest (a PreprocessingPoolStatusRequest, written directly after the index).
// QuotedOperation: 0 StandaloneStore, 1 ProgramStore { program_id }, 2 Compute { program_id }.
// OperationType: 0 StoreSecret, 1 UpdateSecret, 2 Compute. GenerationResult: 0 Success, 1 Failure.
// The text of QuoteOperation shows only the quoted operation, never the cluster or the inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basic_types/types/debug_text.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/messages/enumeration.hpp"
#include "cvm_runtime/messages/preprocessing_element.hpp"
#include "cvm_runtime/signed/signed.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace cvm_runtime::managers::coordination::messages {

using namespace cvm_runtime::messages;
using dealer::messages::Quote;

template <Name N>
struct ProgramVariant {
  static constexpr std::string_view name = N.view();
  std::string program_id;
  template <class Ar>
  void fields(Ar& ar) {
    ar(program_id);
  }
  friend bool operator==(const ProgramVariant&, const ProgramVariant&) = default;
  std::string debug() const {
    return std::string(name) + " { program_id: " + basic_types::debug_quoted(program_id) + " }";
  }
};

struct QuotedOperation : StateMessage<QuotedOperation, "QuotedOperation", Variant<"StandaloneStore">,
                                      ProgramVariant<"ProgramStore">, ProgramVariant<"Compute">> {
  std::string debug() const {
    return visit(*this, [](const auto& v) { return v.debug(); });
  }
};

struct OperationType : StateMessage<OperationType, "OperationType", Variant<"StoreSecret">, Variant<"UpdateSecret">,
                                    Variant<"Compute">> {
  std::string debug() const { return std::string(variant_name()); }
};

struct GenerationResult : StateMessage<GenerationResult, "GenerationResult", Variant<"Success">, Variant<"Failure">> {
  std::string debug() const { return std::string(variant_name()); }
};

struct QuoteRequest {
  Uuid cluster_id{};
  std::vector<variables::blinding_factors::Input> inputs;
  QuotedOperation operation;
  template <class Ar>
  void fields(Ar& ar) {
    ar(cluster_id, inputs, operation);
  }
  friend bool operator==(const QuoteRequest&, const QuoteRequest&) = default;
};

struct PreprocessingPoolStatusRequest {
  static constexpr std::string_view name = "PoolStatusRequest";
  Uuid action_id{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(action_id);
  }
  friend bool operator==(const PreprocessingPoolStatusRequest&, const PreprocessingPoolStatusRequest&) = default;
};

struct PreprocessingElementsRequestMessage {
  OperationType operation_type;
  ServiceBooking booking;
  signed_value::Signed<Quote> quote;
  template <class Ar>
  void fields(Ar& ar) {
    ar(operation_type, booking, quote);
  }
  friend bool operator==(const PreprocessingElementsRequestMessage&,
                         const PreprocessingElementsRequestMessage&) = default;
};

struct GenerationFinished {
  static constexpr std::string_view name = "PreprocessingGenerationFinished";
  Uuid action_id{};
  GenerationResult result;
  template <class Ar>
  void fields(Ar& ar) {
    ar(action_id, result);
  }
  friend bool operator==(const GenerationFinished&, const GenerationFinished&) = default;
};

struct CoordinationManagerMessage
    : StateMessage<CoordinationManagerMessage, "CoordinationManagerMessage",
                   GenerationFinished,                                                       // 0
                   Op<"QuoteOperation", QuoteRequest>,                                       // 1
                   Op<"RequestPreprocessingElements", PreprocessingElementsRequestMessage>,  // 2
                   PreprocessingPoolStatusRequest> {                                         // 3
  std::string debug() const {
    return visit(*this, [](const auto& v) -> std::string {
      using V = std::decay_t<decltype(v)>;
      const std::string head = std::string(V::name) + "(" + uuid_text(v.action_id);
      if constexpr (requires { v.result; }) {
        return head + ", " + v.result.debug() + ")";
      } else if constexpr (V::name == "QuoteOperation") {
        return head + ", " + v.message.operation.debug() + ")";
      } else {
        return head + ")";
      }
    });
  }
};

}  // namespace cvm_runtime::managers::coordination::messages
