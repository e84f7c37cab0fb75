// Storing a program: validation before any traffic, the cluster's parties, the store-program
// action, then one signed upload request per party. The program itself travels later, from the
// action, to each party that announces itself.
#include "client/managers/dealer/actions/store_program/action.hpp"
#include "client/managers/dealer/api/common.hpp"
#include "client/managers/dealer/programs/requests.hpp"
#include "common.hpp"
#include "compiler_backend/validators/mir.hpp"
#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/compute/messages.hpp"

namespace corvane_client::managers::dealer {

namespace {

// Log target of the line written once the action has started.
constexpr const char* kTarget = "corvane_client::managers::dealer::api::store_program";
namespace cm = cvm_runtime::managers::compute::messages;
using actions::store_program::StoreProgramDealer;
using messages::ScheduleStoreProgram;
using messages::StoreProgramError;
using Answer = ScheduleStoreProgram::Response;
using Outcome = std::expected<void, StoreProgramError>;

// The validator's verdict, as the error the requester gets.
std::optional<StoreProgramError> validation_failure(const compiler_backend::models::mir::ProgramMIR& program) {
  // Two outcomes count as failure. If the validator itself fails, the requester gets
  // ProgramValidationFailed with its text; if it finishes but finds problems, the requester gets
  // InvalidProgram with the report's lines. No value means the program may be stored.
  auto report = compiler_backend::validators::mir::validate_program(program);
  if (!report) return StoreProgramError::make<"ProgramValidationFailed">("validation: " + report.error().display());
  if (!report->is_valid()) return StoreProgramError::make<"InvalidProgram">(std::move(*report).into_lines());
  return std::nullopt;
}

// Runs after the spawn, so errors are returned for the action to answer. The parameters are
// references, and store_program keeps their targets alive by awaiting the call.
boost::asio::awaitable<Outcome> send_schedule_store_program(const StoreProgramContext& context,
                                                            const std::vector<basic_types::PartyId>& parties,
                                                            const cvm_runtime::Uuid& cluster_id,
                                                            const cvm_runtime::Uuid& action_id,
                                                            const std::string& program_name,
                                                            const std::optional<user_keypair::UserKeypair>& key) {
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> out;
  for (const auto& party : parties) {
    // Signed inside the loop, so each party's message gets a signature call of its own. The body
    // holds the cluster id, the program's name and the action id, but not the program.
    auto signed_request = cvm_runtime::authentication_message::AuthenticationMessage<cm::ScheduleStoreProgram>::sign(
        key, cm::ScheduleStoreProgram{cluster_id, program_name, action_id});
    // Leaves before the batch is handed to the transport, so a signing error at any party means
    // that no party receives a request.
    if (!signed_request)
      co_return std::unexpected(StoreProgramError::make<"DealerAuthentication">(signed_request.error()));
    out.push_back({party, cvm_runtime::messages::TransportMessage::from_compute(
                              cm::ComputeManagerMessage::make<"ScheduleStoreProgram">(std::move(*signed_request)))});
  }
  auto sending = context.transport->send_messages(std::move(out));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(StoreProgramError::make<"ComputeScheduling">());
  co_return Outcome{};
}

// The dealer steps. A failure before the spawn is answered here and returns nothing; a failure
// after it is returned, for the running action.
boost::asio::awaitable<Outcome> store_program(const StoreProgramContext& context, cvm_runtime::Uuid action_id,
                                              ScheduleStoreProgram request, actask::Reply<Answer> reply) {
  // Needs only the request, so an invalid program is refused without contacting the cluster. The
  // reply is still held here and is answered directly; the success returned afterwards keeps
  // schedule from forwarding.
  if (auto failure = validation_failure(request.program)) {
    std::move(reply).send(std::unexpected(std::move(*failure)));
    co_return Outcome{};
  }
  // Takes the reply along with the error to answer with, and gives it back as held only on
  // success. After a failure there is nothing left to answer.
  auto fetching = api::fetch_discovery_result(
      std::move(reply), StoreProgramError::make<"DealerInitialization">(std::string("fetch discovery result error")),
      context.cluster_discovery, request.cluster_id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return Outcome{};
  auto [held, discovery] = std::move(*fetched);
  const std::vector<basic_types::PartyId> parties = discovery.parties;

  auto* registry = programs::registry_of<StoreProgramDealer>(context.actions);
  auto base = actions::ActionBase<StoreProgramDealer>::context_for(context.party_id, parties, context.transport);
  // Either gap is answered through held before anything is registered. The text names the registry
  // if that is missing, and otherwise comes from base.
  if (!registry || !base) {
    auto error = StoreProgramError::make<"DealerInitialization">(
        registry ? base.error().display() : std::string("no registry of store-program actions"));
    std::move(held).send(std::unexpected(std::move(error)));
    co_return Outcome{};
  }
  // Admits the cluster's parties and this client itself to the action.
  cvm_runtime::registry::AdmittedParties admitted(parties.begin(), parties.end());
  admitted.insert(context.party_id);
  // The lambda moves base and request.program into the action, which needs the program for the
  // later transfer. The other fields of request must stay intact, because the name, the cluster id
  // and the key are read again below.
  auto spawned = actions::spawn_dealer_action(
      *registry, action_id, std::move(admitted), std::move(held),
      [&](actask::TaskSender<StoreProgramDealer>& self, actask::Reply<Answer> r) {
        return StoreProgramDealer(action_id, {self, std::move(*base)}, std::move(request.program), request.user_key,
                                  std::move(r), context.quote.clock);
      });
  if (!spawned) {
    auto error = StoreProgramError::make<"DealerInitialization">(spawned.error().first.display());
    // The refused spawn returns the reply with its error, so the requester is answered here and no
    // request goes out.
    std::move(spawned.error().second).send(std::unexpected(std::move(error)));
    co_return Outcome{};
  }
  runtime::log::get(kTarget)->info("Scheduling compute nodes for store program ID: {}",
                                   cvm_runtime::uuid_text(action_id));
  // Sent only after the spawn, so the action is in place before a party can announce itself. An
  // error from here is returned, because the action now holds the reply.
  auto scheduling = send_schedule_store_program(context, parties, request.cluster_id, action_id, request.program_name,
                                                request.user_key);
  co_return co_await std::move(scheduling);
}

}  // namespace

// One id is created here and shared by the span, the action, the signed requests and the failure
// forward.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleStoreProgram request,
                                               actask::Reply<Answer> reply) {
  constexpr const char* kHandler = "corvane_client::managers::dealer::handlers::schedule_store_program";
  auto outer = programs::handler_span(manager, "runtime.handle.schedule_store_program_dealer", kHandler);
  auto outer_entered = outer.enter();
  const cvm_runtime::Uuid id = programs::fresh_action_id();
  auto inner = action_span("client.api.store_program", kHandler, id);
  auto inner_entered = inner.enter();
  auto running = store_program(manager.context().store_program, id, std::move(request), std::move(reply));
  auto outcome = co_await std::move(running);
  // Success also stands for failures already answered, such as an invalid program, so nothing is
  // forwarded for them.
  if (outcome) co_return HandlerResult{};
  // A DealerScheduling error ends as the handler's error instead of going to the action. This text
  // has no trailing colon and space, so the payload is left out.
  if (auto failed = programs::scheduling_failure(outcome.error(), "failed to schedule store program on dealer"))
    co_return std::unexpected(std::move(*failed));
  // Other errors are handed to the running action under the same id, which answers the requester.
  // If that send fails, the handler reports the fixed text without the cause.
  auto forwarding =
      programs::forward_failure<"StoreProgram", dm::StoreProgramDealerMessage, dm::StoreProgramActionResult>(
          manager, id, std::move(outcome.error()), "error sending store program initialization error to dealer");
  co_return co_await std::move(forwarding);
}

}  // namespace corvane_client::managers::dealer
