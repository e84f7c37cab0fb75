// Relay mode against transports of our own on loopback: a direct-mode node that relays, a
// relay-mode node that listens only through it, and a dialer-mode client that should reach the
// relayed node and be acknowledged.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>

#include "fixture.hpp"
#include "p2p_transport/keypair_utils.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace p2p_transport;
using namespace p2p_transport::test;

// A port that was free a moment ago on 127.0.0.1.
unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

std::future<SendResponse> ask_send(runtime::Runtime& rt, actask::TaskSender<P2PTransport> s, SendTransportMessage m) {
  auto promise = std::make_shared<std::promise<SendResponse>>();
  auto fut = promise->get_future();
  runtime::spawn_on(rt,
                    [](actask::TaskSender<P2PTransport> s, SendTransportMessage m,
                       std::shared_ptr<std::promise<SendResponse>> p) -> boost::asio::awaitable<void> {
                      auto r = co_await s.mailbox.try_ask(std::move(m));
                      p->set_value(r ? std::move(*r) : SendResponse(std::unexpected(r.error())));
                    }(std::move(s), std::move(m), promise))
      .detach();
  return fut;
}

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

// The relayed node listens nowhere itself, only through its bootnode, and is reserved there.
// With `dialer`, a dialer-mode client then sends to it through the bootnode.
void relayed_node(bool dialer_sends) {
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

  if (!dialer_sends) {
    (void)relayed->sender.stop();
    (void)relay->sender.stop();
    return;
  }

  Draft dialer_draft;
  dialer_draft.params.private_key = NodePrivateKey::seed("dialer client");
  dialer_draft.params.connection_mode = ConnectionMode::dialer();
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

  (void)dialer->sender.stop();
  (void)relayed->sender.stop();
  (void)relay->sender.stop();
}

// Not yet run: the reservation at the bootnode takes from 20 s to more than a minute, and the
// transports of a relay-mode run are not all freed after stop (leak checking fails).
TEST(Relay, DISABLED_RelayModeListensThroughTheFirstBootnode) { relayed_node(false); }

// Not yet run, and failing besides: the bootnode never learns the relayed address (it is added
// after the bootnode's Identify has been answered, and nothing pushes it), and a Kademlia lookup
// cannot dial a /p2p-circuit address, so the client has no address for the relayed node.
TEST(Relay, DISABLED_DialerReachesARelayedNode) { relayed_node(true); }

}  // namespace
