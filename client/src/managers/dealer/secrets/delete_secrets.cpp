// Deleting stored secrets: the API body, its schedule handler and the delete-secrets dealer action.
#include "common.hpp"

namespace corvane_client::managers::dealer {

namespace {

constexpr const char* kScheduleDeleteHandler = "corvane_client::managers::dealer::handlers::schedule_delete_secrets";
constexpr const char* kDeleteActionHandlers = "corvane_client::managers::dealer::actions::delete_secrets::handlers";

namespace cm = cvm_runtime::managers::compute::messages;
using DeleteAnswer = messages::ScheduleDeleteSecrets::Response;
using DeleteFailure = secrets::ApiFailure<DeleteSecretsError>;

boost::asio::awaitable<secrets::ApiResult<DeleteSecretsError>> delete_secrets(const DeleteSecretsContext& context,
                                                                              cvm_runtime::Uuid action_id,
                                                                              messages::ScheduleDeleteSecrets request,
                                                                              actask::Reply<DeleteAnswer> reply) {
  std::optional<actask::Reply<DeleteAnswer>> held;
  held.emplace(std::move(reply));
  auto fetched_op = api::fetch_discovery_result(
      secrets::take(held),
      DeleteSecretsError::make<"DealerInitialization">(std::string("fetch discovery result error")),
      context.cluster_discovery, request.cluster_id);
  auto fetched = co_await std::move(fetched_op);
  if (!fetched) co_return std::unexpected(DeleteFailure{std::move(fetched.error())});
  held.emplace(std::move(fetched->first));
  api::DiscoveryResult discovery = std::move(fetched->second);

  auto base_context = actions::ActionBase<actions::DeleteSecretsDealer>::context_for(
      context.party_id, discovery.parties, context.transport);
  if (!base_context) {
    auto e = DeleteSecretsError::make<"DealerInitialization">(base_context.error().display());
    secrets::take(held).send(DeleteAnswer(std::unexpected(e)));
    co_return std::unexpected(DeleteFailure{std::move(e)});
  }
  auto clock = context.quote.clock;
  auto spawned = secrets::spawn(
      secrets::registry_of<actions::DeleteSecretsDealer>(context), action_id, discovery.parties, secrets::take(held),
      [&](actask::TaskSender<actions::DeleteSecretsDealer>& self, actask::Reply<DeleteAnswer> taken) {
        return actions::DeleteSecretsDealer(action_id, {self, std::move(*base_context)}, std::move(taken), clock);
      });
  if (!spawned) co_return std::unexpected(DeleteFailure{std::move(spawned.error())});

  // Every party receives the same request: its signature (deterministic) is made once.
  auto signed_body =
      secrets::sign(request.user_key, cm::ScheduleDeleteSecrets{request.cluster_id, action_id, request.store_id});
  if (!signed_body)
    co_return std::unexpected(
        DeleteFailure{DeleteSecretsError::make<"DealerAuthentication">(signed_body.error()), true});
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> batch;
  for (const auto& party : discovery.parties) {
    batch.push_back({party, cvm_runtime::messages::TransportMessage::from_compute(
                                cm::ComputeManagerMessage::make<"ScheduleDeleteSecrets">(*signed_body))});
  }
  auto sent_op = context.transport->send_messages(std::move(batch));
  auto sent = co_await std::move(sent_op);
  if (!sent)
    co_return std::unexpected(
        DeleteFailure{DeleteSecretsError::make<"ComputeScheduling">(sent.error().display()), true});
  co_return secrets::ApiResult<DeleteSecretsError>{};
}

}  // namespace

namespace messages {

boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleDeleteSecrets request,
                                               actask::Reply<ScheduleDeleteSecrets::Response> reply) {
  const DeleteSecretsContext& context = manager.context().delete_secrets;
  auto returned_op = secrets::run_schedule<cvm_runtime::actions::routes::DeleteSecrets, DeleteSecretsError>(
      manager, "runtime.handle.schedule_delete_secrets_dealer", kScheduleDeleteHandler,
      ScheduleTexts{"failed to schedule delete secrets on dealer",
                    "error sending delete secrets initialization error to dealer"},
      "client.api.delete_secrets",
      [&](cvm_runtime::Uuid id) { return delete_secrets(context, id, std::move(request), std::move(reply)); });
  co_return co_await std::move(returned_op);
}

}  // namespace messages

namespace actions {

boost::asio::awaitable<DeleteSecretsDealer::Result> DeleteSecretsDealer::handle(
    basic_types::PartyMessage<dm::DeleteSecretsDealerMessage> message) {
  auto log = runtime::log::get(kDeleteActionHandlers);
  auto span = log->should_log(spdlog::level::info)
                  ? runtime::Span::make("actions.delete_secret.dealer.handlers.message", kDeleteActionHandlers,
                                        {{"self", fmt()}})
                  : runtime::Span();
  auto entered = span.enter();
  auto* result = message.message.get_if<"ActionResult">();
  accept_result({std::move(message.party), std::move(result->message)});
  notify_progress();
  co_return Result{};
}

}  // namespace actions

}  // namespace corvane_client::managers::dealer
