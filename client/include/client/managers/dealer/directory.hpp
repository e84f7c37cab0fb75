// Where the dealer manager hands a node's message of one operation kind: the running actions of
// that kind, found by action identifier.
//
// `ActionDirectory<Payload>` is what the manager sees of an operation's registry: it delivers a
// `PartyMessage<Payload>` to the action under an identifier, and tells the router where a party
// stands towards that action. `RegistryDirectory<A, Payload>` is the directory over the registry of
// action type `A`; an operation whose action type does not exist yet has an `EmptyDirectory`,
// which finds no action (with the same "task <Type><<id>> not found" text).
//
// Every call may come from any task at once; no lock is held across a wait.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/manager/standing.hpp"
#include "cvm_runtime/registry/registry.hpp"
#include "cvm_runtime/util/within.hpp"
#include "cvm_runtime/uuid.hpp"

namespace corvane_client::managers::dealer {

using DeliveryResult = std::expected<void, actask::GeneralError>;

template <class Payload>
class ActionDirectory {
 public:
  virtual ~ActionDirectory() = default;
  // Puts the message into the action's mailbox without waiting; fails with the not-found text or
  // the send's.
  virtual DeliveryResult deliver(const cvm_runtime::Uuid& id, basic_types::PartyMessage<Payload> message) = 0;
  // Where `party` stands towards the action under `id`: one lookup, no text built for an
  // identifier that is not here.
  virtual cvm_runtime::manager::Standing standing(const cvm_runtime::Uuid& id,
                                                  const basic_types::PartyId& party) const = 0;
  // Asks every running action to stop (the client is closing).
  virtual void stop_all() {}
};

template <class Payload>
class EmptyDirectory final : public ActionDirectory<Payload> {
 public:
  explicit EmptyDirectory(std::string type_name) : type_name_(std::move(type_name)) {}
  DeliveryResult deliver(const cvm_runtime::Uuid& id, basic_types::PartyMessage<Payload>) override {
    return std::unexpected(
        actask::GeneralError("task " + type_name_ + "<" + cvm_runtime::uuid_text(id) + "> not found"));
  }
  cvm_runtime::manager::Standing standing(const cvm_runtime::Uuid&, const basic_types::PartyId&) const override {
    return cvm_runtime::manager::Standing::UnknownAction;
  }

 private:
  std::string type_name_;
};

// The forwarding step: one read-locked lookup and one enqueue, as through a copy of the action's
// handle with its own slot in the action's mailbox (runtime/slot_channel.hpp), so the message is
// always taken at once: the enqueue never waits, and fails only when the action's run is over
// ("send failed because receiver is gone"). No handle copy, no timer and no second task per message.
template <class A, class Payload>
DeliveryResult deliver_now(const cvm_runtime::registry::Registry<A>& registry, const cvm_runtime::Uuid& id,
                           basic_types::PartyMessage<Payload> message) {
  return registry.send_to_action(id, std::move(message));
}

// The same, for callers in a coroutine.
template <class A, class Payload>
boost::asio::awaitable<DeliveryResult> forward_to_action(const cvm_runtime::registry::Registry<A>& registry,
                                                         const cvm_runtime::Uuid& id,
                                                         basic_types::PartyMessage<Payload> message) {
  co_return deliver_now(registry, id, std::move(message));
}

template <class A, class Payload>
class RegistryDirectory final : public ActionDirectory<Payload> {
 public:
  explicit RegistryDirectory(cvm_runtime::registry::Registry<A> registry) : registry_(std::move(registry)) {}
  DeliveryResult deliver(const cvm_runtime::Uuid& id, basic_types::PartyMessage<Payload> message) override {
    return deliver_now(registry_, id, std::move(message));
  }
  cvm_runtime::manager::Standing standing(const cvm_runtime::Uuid& id,
                                          const basic_types::PartyId& party) const override {
    return registry_.standing(id, party);
  }
  void stop_all() override { registry_.stop_all(); }
  cvm_runtime::registry::Registry<A>& registry() { return registry_; }

 private:
  cvm_runtime::registry::Registry<A> registry_;
};

}  // namespace corvane_client::managers::dealer
