// What the schedule handlers of the program, compute and permission operations share: the two
// spans around an operation's dealer steps, the typed registry of an operation's actions, and the
// forward of a failure to the operation's running action.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/random_generator.hpp>

#include "../schedule_texts.hpp"
#include "client/managers/dealer/manager.hpp"
#include "client/managers/dealer/trace.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer::programs {

// The registry behind an operation's directory, or none when the context holds another directory
// (a context built for a test without the operation's actions).
template <class A, class Payload>
cvm_runtime::registry::Registry<A>* registry_of(const std::shared_ptr<ActionDirectory<Payload>>& directory) {
  auto* typed = dynamic_cast<RegistryDirectory<A, Payload>*>(directory.get());
  return typed ? &typed->registry() : nullptr;
}

// Hands `error` to the action under `id` as its failed result from the empty party, through the
// manager's own mailbox (waiting for room). Fails with `prefix`, followed by the send's text when
// `prefix` ends in ": " (see schedule_texts.hpp). The arguments are taken by value: the coroutine
// outlives its caller's temporaries.
template <dm::Name Variant, class DealerMessage, class ActionResult, class E>
boost::asio::awaitable<HandlerResult> forward_failure(DealerManager& manager, cvm_runtime::Uuid id, E error,
                                                      std::string prefix) {
  auto message =
      dm::DealerManagerMessage::make<Variant>(id, DealerMessage::from(ActionResult::err(id, std::move(error))));
  auto sending = manager.task_sender().mailbox.send_waiting(
      basic_types::PartyMessage<dm::DealerManagerMessage>{basic_types::PartyId(), std::move(message)});
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(actask::GeneralError(with_cause(prefix, sent.error().display())));
  co_return HandlerResult{};
}

// The handler's outer span ("runtime.handle.schedule_<op>_dealer", field `self`).
inline runtime::Span handler_span(const DealerManager& manager, const std::string& name, const char* target) {
  if (!runtime::log::get(target)->should_log(spdlog::level::info)) return runtime::Span();
  return runtime::Span::make(name, target, {{"self", manager.debug()}});
}

// The handler's error for a `DealerScheduling` failure of the API step, or none for any other.
template <class E>
std::optional<actask::GeneralError> scheduling_failure(const E& error, const char* text) {
  if (error.variant_name() != std::string_view("DealerScheduling")) return std::nullopt;
  return actask::GeneralError(with_cause(text, payload_text(error)));
}

inline cvm_runtime::Uuid fresh_action_id() { return boost::uuids::random_generator()(); }

}  // namespace corvane_client::managers::dealer::programs
