// Relay mode against transports of our own on loopback: a direct-mode node that relays, a
// relay-mode node that listens only through it, and a second relay-mode client that should reach
// the relayed node through the relay and be acknowledged. (A dialer takes no part in relaying.)
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>

#include "fixture.hpp"
#include "p2p_transport/keypair_utils.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace p2p_transport;
using namespace p2p_transport::test;

std::future<std::optional<ReceiveTransportMessage>> receive(runtime::Runtime& rt, Inbound& in) {
  auto promise = std::make_shared<std::promise<std::optional<ReceiveTransportMessage>>>();
  auto fut = promise->get_future();
  runtime::spawn_on(
      rt,
      [](Inbound* in,
         std::shared_ptr<std::promise<std::optional<ReceiveTransportMessage>>> p) -> boost::asio::awaitable<void> {
        auto m = co_await in->recv();
        p->set_value(std::move(m));
      }(&in, promise))
      .detach();
  return fut;
}

// Stops the transports and waits until every task has run its stop hook and its run is over: a
// task's mailbox closes only once its listeners and connections have closed, so the runtime may
// go then.
void stop_all(const runtime::testing::LogCapture& logs, std::vector<Running*> tasks) {
  auto stopped = [&] {
    std::size_t n = 0;
    for (auto& r : logs.records())
      if (r.level == spdlog::level::debug && r.message.starts_with("Task P2PTransport<") &&
          r.message.ends_with("> stopped"))
        ++n;
    return n;
  };
  const std::size_t before = stopped();
  for (auto* t : tasks) (void)t->sender.stop();
  const auto over = [&] {
    for (auto* t : tasks)
      if (!t->sender.mailbox.is_closed()) return false;
    return stopped() >= before + tasks.size();
  };
  EXPECT_TRUE(eventually(over, std::chrono::seconds(60))) << "a transport did not stop";
}

// The relayed node listens nowhere itself, only through its bootnode, and is reserved there.
// With `client_sends`, a relay-mode client then sends to it through the bootnode.
void relayed_node(bool client_sends) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  runtime::Runtime rt(4);

  Draft relay_draft;
  relay_draft.params.private_key = NodePrivateKey::seed("relay bootnode");
  const auto relay_peer = keypair_utils::peer_id_from_private_key(*relay_draft.params.private_key);
  ASSERT_TRUE(relay_peer);
  const auto port = free_port();
  relay_draft.params.connection_mode = ConnectionMode::direct("127.0.0.1:" + std::to_string(port));
  auto relay = spawn(rt, std::move(relay_draft.params));
  ASSERT_TRUE(relay) << relay.error().display();
  const std::string boot = "/ip4/127.0.0.1/tcp/" + std::to_string(port) + "/p2p/" + relay_peer->to_base58();
  // The bootnode must be listening before the others dial it: a failed bootnode dial is tried
  // again only by node discovery, which these nodes do not run.
  ASSERT_TRUE(eventually([&] { return !logs.find(spdlog::level::info, "listening on address").empty(); },
                         std::chrono::seconds(60)));

  Draft relayed_draft;
  relayed_draft.params.private_key = NodePrivateKey::seed("relayed node");
  relayed_draft.params.connection_mode = ConnectionMode::relay();
  relayed_draft.params.bootnodes = std::vector<std::string>{boot};
  auto relayed = spawn(rt, std::move(relayed_draft.params));
  ASSERT_TRUE(relayed) << relayed.error().display();
  // It listens nowhere itself: only through the bootnode, once the bootnode has identified itself.
  ASSERT_TRUE(eventually([&] { return !logs.find(spdlog::level::debug, "Relay circuit reservation accepted").empty(); },
                         std::chrono::seconds(60)))
      << "no reservation at the relay";
  EXPECT_TRUE(logs.find(spdlog::level::err, "Could not start listening on relayed multiaddr").empty());
  EXPECT_TRUE(logs.find(spdlog::level::info, "Starting to listen on").size() == 1u);  // the bootnode only
  // The relayed node pushes its new address: the bootnode learns it without asking again.
  const std::string relayed_known = "Adding addresses for peer " + relayed->peer.to_base58() + ": [\"" + boot +
                                    "/p2p-circuit/p2p/" + relayed->peer.to_base58() + "\"]";
  ASSERT_TRUE(
      eventually([&] { return !logs.find(spdlog::level::info, relayed_known).empty(); }, std::chrono::seconds(60)))
      << "the bootnode never learnt the relayed address";

  if (!client_sends) {
    stop_all(logs, {&*relayed, &*relay});
    return;
  }

  Draft dialer_draft;
  dialer_draft.params.private_key = NodePrivateKey::seed("relay client");
  dialer_draft.params.connection_mode = ConnectionMode::relay();
  dialer_draft.params.bootnodes = std::vector<std::string>{boot};
  auto dialer = spawn(rt, std::move(dialer_draft.params));
  ASSERT_TRUE(dialer) << dialer.error().display();

  const std::vector<std::uint8_t> payload = {0x52, 0x45, 0x4C, 0x41, 0x59};
  auto sent = ask_send(rt, dialer->sender, message_to(relayed->peer, payload));
  auto got = receive(rt, relayed->inbound);
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "no answer to the send";
  const auto r = sent.get();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto m = got.get();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sender, basic_types::PartyId(dialer->peer.bytes()));
  EXPECT_EQ(m->payload, payload);
  EXPECT_FALSE(m->error);

  stop_all(logs, {&*dialer, &*relayed, &*relay});
}

TEST(Relay, RelayModeListensThroughTheFirstBootnode) { relayed_node(false); }

// The client learns the relayed node's circuit address from the bootnode's routing table and
// reaches it through the bootnode.
TEST(Relay, RelayClientReachesARelayedNode) { relayed_node(true); }

}  // namespace
