// Which relay protocols the node speaks in each connection mode: a peer of our own stack connects,
// reads what the node announces through Identify and asks for each relay protocol itself.
#include <gtest/gtest.h>

#include "p2p/relay/message.hpp"
#include "p2p_transport/behaviour.hpp"
#include "run_async.hpp"
#include "stack_node.hpp"

namespace relay_members {

using namespace p2p_transport;
using p2p::relay::kHopProtocol;
using p2p::relay::kStopProtocol;

// One row per connection mode. Both flags are checked three ways in check_mode: against the
// composed node's own answers, against the Identify list and by opening a stream.
struct ModeCase {
  const char* name;
  ConnectionMode mode;
  bool hop, stop;  // spoken: announced and accepted
};

p2p::Task<void> check_mode(boost::asio::io_context& io, ModeCase c) {
  behaviour::Options o{.mode = c.mode, .agent_version = std::string(p2p::test::kTestAgent)};
  auto node = behaviour::ComposedBehaviour::make(io.get_executor(), p2p::identity::Keypair::generate(), o);
  EXPECT_EQ(node->has_relay_server(), c.hop) << c.name;
  EXPECT_EQ(node->has_relay_client(), c.stop) << c.name;
  auto bound = node->swarm().listen(*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
  CO_ASSERT_TRUE(bound) << c.name;

  p2p::test::StackNode peer(io.get_executor());
  const p2p::PeerId node_id = node->local_peer_id();
  // Listening on port 0 lets the system pick a free port, so the address to dial comes from what
  // listen returned, with the node's id appended.
  const p2p::Multiaddr address = bound->with(p2p::multiaddr_component::P2p{node_id});
  auto dialled = co_await peer.swarm.dial(address);
  CO_ASSERT_TRUE(dialled) << c.name << ": " << dialled.error().display();
  auto info = co_await peer.identify->request(node_id);
  CO_ASSERT_TRUE(info) << c.name << ": " << info.error().display();
  auto announced = [&](std::string_view p) {
    return std::find(info->protocols.begin(), info->protocols.end(), p) != info->protocols.end();
  };
  EXPECT_EQ(announced(kHopProtocol), c.hop) << c.name;
  EXPECT_EQ(announced(kStopProtocol), c.stop) << c.name;
  EXPECT_TRUE(announced("/transport-message/1")) << c.name;

  // An announcement alone proves little, so each protocol is also negotiated: a mode that lists
  // one but refuses it, or accepts one it does not list, fails here.
  const std::pair<std::string_view, bool> asked[] = {{kHopProtocol, c.hop}, {kStopProtocol, c.stop}};
  for (const auto& [protocol, spoken] : asked) {
    auto s = co_await peer.swarm.open_stream(node_id, protocol);
    EXPECT_EQ(s.has_value(), spoken) << c.name << " " << protocol;
    // Only the negotiation matters, so an accepted stream is dropped before any relay message is
    // exchanged.
    if (s) (*s)->reset();
    if (!s && !spoken) {
      // The refusal must be Unsupported; otherwise a lost connection would pass for a protocol
      // that is not spoken.
      EXPECT_EQ(s.error().kind(), p2p::ErrorKind::Unsupported) << c.name << " " << protocol;
    }
  }
  // Locals are destroyed in reverse order, which would end the peer first; the reset takes the
  // node down while the peer still exists.
  node.reset();
}

TEST(RelayMembers, EachModeSpeaksOnlyItsRelayProtocol) {
  const ModeCase cases[] = {
      {"direct", ConnectionMode::direct("127.0.0.1:0"), true, false},
      {"relay", ConnectionMode::relay(), false, true},
      {"dialer", ConnectionMode::dialer(), false, false},
  };
  for (const auto& c : cases) p2p::test::run_async([&](boost::asio::io_context& io) { return check_mode(io, c); });
}

}  // namespace relay_members
