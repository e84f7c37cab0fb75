// The dealer manager's handling of node messages: one arm per variant of DealerManagerMessage.
#include <string_view>

#include "actask/util.hpp"
#include "client/managers/dealer/api/queries.hpp"
#include "client/managers/dealer/manager.hpp"
#include "client/managers/dealer/trace.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer {

namespace {

constexpr const char* kTarget = "corvane_client::managers::dealer::handlers::dealer";

constexpr std::string_view span_name(std::string_view variant) {
  if (variant == "StoreSecret") return "client.action.store_secret";
  if (variant == "RetrievePermissions") return "client.action.retrieve_permissions";
  if (variant == "RetrieveSecret") return "client.action.retrieve_secret";
  if (variant == "Compute") return "client.action.compute";
  if (variant == "StoreProgram") return "client.action.store_program";
  if (variant == "UpdateSecret") return "client.action.update_secret";
  if (variant == "DeleteSecrets") return "client.action.delete_secrets";
  if (variant == "UpdatePermissions") return "client.action.update_permissions";
  if (variant == "QuoteResponse") return "client.action.analyze_blinding_factors_requirements";
  return {};
}

template <class Payload>
const OperationContext<Payload>& operation(const DealerContext& c) {
  if constexpr (std::is_same_v<Payload, dm::StoreSecretDealerMessage>) return c.store_secret;
  if constexpr (std::is_same_v<Payload, dm::RetrievePermissionsDealerMessage>) return c.retrieve_permissions;
  if constexpr (std::is_same_v<Payload, dm::RetrieveSecretDealerMessage>) return c.retrieve_secret;
  if constexpr (std::is_same_v<Payload, dm::ComputeDealerMessage>) return c.compute;
  if constexpr (std::is_same_v<Payload, dm::StoreProgramDealerMessage>) return c.store_program;
  if constexpr (std::is_same_v<Payload, dm::UpdateSecretDealerMessage>) return c.update_secret;
  if constexpr (std::is_same_v<Payload, dm::DeleteSecretsDealerMessage>) return c.delete_secrets;
  if constexpr (std::is_same_v<Payload, dm::UpdatePermissionsDealerMessage>) return c.update_permissions;
}

// One arm, with its span when `spans` is set. No arm waits: each hands the message on at once.
DeliveryResult route(const DealerContext& context, basic_types::PartyMessage<dm::DealerManagerMessage> message,
                     bool spans) {
  basic_types::PartyId party = std::move(message.party);
  auto arm = [&](auto& op) -> DeliveryResult {
    using V = std::decay_t<decltype(op)>;
    const cvm_runtime::Uuid id = op.action_id;
    if constexpr (V::name == std::string_view("PreprocessingPoolStatusResponse")) {
      api::queries::preprocessing_pool_status(context.queries, id, std::move(op.message));
      return DeliveryResult{};
    } else {
      auto span = spans ? action_span(std::string(span_name(V::name)), kTarget, id) : runtime::Span();
      auto entered = span.enter();
      using Payload = decltype(op.message);
      basic_types::PartyMessage<Payload> routed{std::move(party), std::move(op.message)};
      if constexpr (std::is_same_v<Payload, dm::QuoteResponse>) {
        return deliver_now(context.quote.registry, id, std::move(routed));
      } else {
        return operation<Payload>(context).actions->deliver(id, std::move(routed));
      }
    }
  };
  return std::visit(arm, message.message.value);
}

}  // namespace

std::string DealerManager::debug() const { return "DealerManager<" + actask::util::fmt_task_name(*this) + ">"; }

boost::asio::awaitable<HandlerResult> DealerManager::start() {
  runtime::log::get("corvane_client::managers::dealer::manager")->info("Starting dealer manager");
  co_return HandlerResult{};
}

HandlerResult DealerManager::handle_now(basic_types::PartyMessage<dm::DealerManagerMessage> message) const {
  static const auto& log = runtime::log::lasting(kTarget);  // looked up once: loggers live as long as the process
  const bool spans = log->should_log(spdlog::level::info);
  auto span = spans ? runtime::Span::make("dealer_manager.handle_dealer_message", kTarget, {{"self", debug()}})
                    : runtime::Span();
  auto entered = span.enter();
  const std::string_view variant = message.message.variant_name();
  const cvm_runtime::Uuid id = message.message.action_id();
  basic_types::PartyId sender = message.party;
  auto routed = route(context_, std::move(message), spans);
  if (!routed)
    log->error("Failed to process ({}({})) from {}: {}", variant, cvm_runtime::uuid_text(id), sender.to_base58(),
               routed.error().display());
  return HandlerResult{};
}

}  // namespace corvane_client::managers::dealer
