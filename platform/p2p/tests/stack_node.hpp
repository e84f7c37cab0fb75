// One node of our stack for tests and benchmarks: a swarm with Identify, Kademlia and, on demand,
// the relay server and client, plus the small loop that passes the swarm's events to them and puts
// the listen addresses that peers announce through Identify into the routing table (as the
// transport task will).
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "p2p/identify.hpp"
#include "p2p/kad/kademlia.hpp"
#include "p2p/ping.hpp"
#include "p2p/relay/client.hpp"
#include "p2p/relay/server.hpp"
#include "p2p/swarm.hpp"
#include "runtime/notify.hpp"

// ASSERT_* cannot leave a coroutine: this fails the test and ends the test coroutine.
#define CO_ASSERT(cond, message)                         \
  do {                                                   \
    if (!(cond)) {                                       \
      ADD_FAILURE() << "failed: " #cond ": " << message; \
      co_return;                                         \
    }                                                    \
  } while (0)

namespace p2p::test {

inline constexpr std::string_view kTestAgent =
    "p2p-transport/0.1.0 (os: linux; arch: x86_64; commit: 0000000000000000000000000000000000000000; ts: 0; date: "
    "1970-01-01T00:00:00+00:00)";

struct StackOptions {
  bool relay_server = false;
  bool relay_client = false;
  kad::Config kad{};
  relay::ServerConfig relay{};
  SwarmConfig swarm{};
  bool listen = true;
};

class StackNode {
 public:
  StackNode(const asio::any_io_executor& ex, StackOptions o = {})
      : swarm(ex, identity::Keypair::generate(), o.swarm),
        identify(
            std::make_unique<identify::Identify>(swarm, identify::Config{.agent_version = std::string(kTestAgent)})),
        kad(std::make_unique<kad::Kademlia>(swarm, o.kad)) {
    ping::serve(swarm);
    if (o.relay_server) relay_server = std::make_unique<relay::Server>(swarm, o.relay);
    if (o.relay_client) relay_client = std::make_unique<relay::Client>(swarm);
    if (o.listen) address = *swarm.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    swarm.events().set_waker(wake);
    asio::co_spawn(ex, pump_swarm(swarm, alive, wake), asio::detached);
    asio::co_spawn(ex, pump_identify(alive, this), asio::detached);
  }
  ~StackNode() {
    *alive = false;
    wake->notify();
    relay_client.reset();
    relay_server.reset();
    kad.reset();
    identify.reset();
    swarm.close();
  }

  // Ends the node as its destruction does, and completes once every connection of its swarm has
  // closed on its strand: what the connections still ran (a circuit's last bytes, a stream's reset)
  // is over, so a test can end its executor right after. Destroying the node afterwards is fine.
  Task<void> stop() {
    *alive = false;
    wake->notify();
    relay_client.reset();
    relay_server.reset();
    kad.reset();
    identify.reset();
    co_await swarm.stop();
  }

  PeerId id() const { return swarm.local_peer_id(); }
  Multiaddr full_address() const { return address.with(multiaddr_component::P2p{id()}); }

  Swarm swarm;
  std::unique_ptr<identify::Identify> identify;
  std::unique_ptr<kad::Kademlia> kad;
  std::unique_ptr<relay::Server> relay_server;
  std::unique_ptr<relay::Client> relay_client;
  Multiaddr address;
  std::vector<identify::Event> identify_events;

 private:
  // Takes the swarm's events until the node ends. It waits on the node's own wake-up (which the
  // swarm's queue notifies and the node's end notifies too), not in the swarm's `next_event`: a wait
  // there once the last event is taken would never end, and its frame would keep the swarm's state.
  Task<void> pump_swarm(Swarm& s, std::shared_ptr<bool> live, std::shared_ptr<runtime::detail::Notify> woken) {
    // The node (and its swarm) may be gone whenever this resumes: `live` is looked at first.
    while (*live) {
      if (auto e = s.poll_event()) {
        identify->on_swarm_event(*e);
        kad->on_swarm_event(*e);
        if (relay_server) relay_server->on_swarm_event(*e);
        if (relay_client) relay_client->on_swarm_event(*e);
        continue;
      }
      co_await woken->async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  static Task<void> pump_identify(std::shared_ptr<bool> live, StackNode* self) {
    for (;;) {
      auto next = co_await self->identify->next_event();
      if (!next || !*live) co_return;
      auto& e = *next;
      if (auto* r = std::get_if<identify::event::Received>(&e)) {
        const auto& p = r->info.protocols;
        if (std::find(p.begin(), p.end(), self->kad->config().protocol) != p.end())
          for (const auto& a : r->info.listen_addresses) self->kad->add_address(r->peer, a);
      }
      self->identify_events.push_back(std::move(e));
    }
  }

  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::shared_ptr<runtime::detail::Notify> wake = runtime::detail::Notify::make();
};

}  // namespace p2p::test
