// Programs: stored per program id once the signed program has passed the compiler backend's
// validation. The node announces itself to the dealer (ActionInitialized), receives the program
// signed by the user who scheduled the upload, and confirms with its result.
#include "compiler_backend/validators/mir.hpp"
#include "node.hpp"

namespace test_cluster {

namespace cm = cvm_runtime::managers::compute::messages;
namespace dm = cvm_runtime::managers::dealer::messages;

Task<bool> Node::on_program_message(PeerId peer, msgs::ComputeManagerMessage& message) {
  using Err = cvm_runtime::actions::store_program::errors::StoreProgramError;
  auto result = [&](const Uuid& action, dm::StoreProgramActionResult r) {
    return answer(peer, to_dealer<"StoreProgram">(action, dm::StoreProgramDealerMessage::from(std::move(r))));
  };
  if (auto* m = message.get_if<"ScheduleStoreProgram">()) {
    auto verified = std::move(m->message).verify();
    if (!verified) {
      shared->log->warn("node {}: program request not verified", index_);
      co_return true;
    }
    auto& [user, body] = *verified;
    if (body.cluster_id != shared->cluster_id) {
      co_await result(body.action_id,
                      dm::StoreProgramActionResult::err(body.action_id, Err::make<"ComputeScheduling">()));
      co_return true;
    }
    // A program is stored under its owner's name: the user id, "/", the name it was sent under.
    records.pending_programs[body.action_id] = {user, user.text() + "/" + body.program_id};
    co_await answer(
        peer, to_dealer<"StoreProgram">(body.action_id, dm::StoreProgramDealerMessage::make<"ActionInitialized">()));
    if (behaviour_ == Behaviour::AnnounceTwice)
      co_await answer(
          peer, to_dealer<"StoreProgram">(body.action_id, dm::StoreProgramDealerMessage::make<"ActionInitialized">()));
    co_return true;
  }
  if (auto* m = message.get_if<"StoreProgram">()) {
    auto* sm = m->message.get_if<"StateMachine">();
    if (!sm) co_return true;  // the dealer's own results need no answer
    ++shared->program_uploads;
    const Uuid action = m->action_id;
    auto pending = records.pending_programs.find(action);
    if (pending == records.pending_programs.end()) {
      co_await result(action, dm::StoreProgramActionResult::err(action, Err::make<"DuplicateProgramMessage">()));
      co_return true;
    }
    auto verified = std::move(sm->message).verify();
    if (!verified || verified->first != pending->second.first) {
      shared->log->warn("node {}: program not signed by the user who scheduled it", index_);
      co_return true;
    }
    const std::string program_id = pending->second.second;
    records.pending_programs.erase(pending);
    auto report = compiler_backend::validators::mir::validate_program(verified->second.program_mir);
    if (!report) {
      co_await result(action, dm::StoreProgramActionResult::err(
                                  action, Err::make<"ProgramValidationFailed">(report.error().display())));
      co_return true;
    }
    if (!report->is_valid()) {
      co_await result(action, dm::StoreProgramActionResult::err(
                                  action, Err::make<"InvalidProgram">(std::move(*report).into_lines())));
      co_return true;
    }
    programs.insert_or_assign(program_id, std::move(verified->second.program_mir));
    co_await result(action, dm::StoreProgramActionResult::ok(action, action));
    co_return true;
  }
  co_return false;
}

}  // namespace test_cluster
