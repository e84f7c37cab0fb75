// Construction from parameters: the order of missing parameters, key errors, bootnodes, modes,
// external addresses and the address helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "p2p_transport/keypair_utils.hpp"
#include "p2p_transport/utils.hpp"
#include "runtime/testing/log_capture.hpp"
#include "testkit/certificate.hpp"

namespace {

using namespace p2p_transport;
using test::Draft;

// Gives each test its own runtime. make_error turns success into the word "constructed", so that a
// table can hold good and bad outcomes in one string column; a transport that was built is
// destroyed on return.
struct Construction : ::testing::Test {
  runtime::Runtime rt{2};
  std::string make_error(P2PTransport::Params p) {
    auto t = P2PTransport::make(std::move(p), rt.executor());
    return t ? "constructed" : t.error().display();
  }
};

// Several cases remove more than one parameter, and the error must name the first one missing in
// the order private_key, bootnodes, handler, transport_sender. With only the last two gone, for
// example, handler is named.
TEST_F(Construction, MissingParametersAreNamedInOrder) {
  Draft d;
  struct Case {
    std::function<void(P2PTransport::Params&)> strip;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](auto& p) { p = {}; }, "P2P transport parameter private_key is missing"},
      {[](auto& p) {
         p.bootnodes.reset();
         p.handler.reset();
         p.transport_sender.reset();
       },
       "P2P transport parameter bootnodes is missing"},
      {[](auto& p) {
         p.handler.reset();
         p.transport_sender.reset();
       },
       "P2P transport parameter handler is missing"},
      {[](auto& p) { p.transport_sender.reset(); }, "P2P transport parameter transport_sender is missing"},
      // A key that cannot be used is reported before a missing bootnode list.
      {[](auto& p) {
         p.private_key = NodePrivateKey::base58("0OIl");
         p.bootnodes.reset();
       },
       "Cannot create keypair: Failed to create keypair from private key: "},
      {[](auto& p) { p.private_key = NodePrivateKey::file("/nonexistent/transport/key"); },
       "Cannot create keypair: Failed to create keypair from private key: "},
  };
  for (const auto& c : cases) {
    // Each case strips a copy, so the parameters it removes are still there for the next one.
    P2PTransport::Params p = d.params;
    c.strip(p);
    const std::string e = make_error(std::move(p));
    // Only the start is compared, because the key errors go on with a cause that is not fixed
    // here.
    EXPECT_TRUE(e.starts_with(c.error)) << e << " / wanted " << c.error;
  }
}

// The peer id need not be the last component: an address with /ws after it is accepted too.
TEST_F(Construction, BootnodesMustNameTheirPeer) {
  const std::string peer = p2p::PeerId::random().to_base58();
  struct Case {
    std::string bootnode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/ip4/1.2.3.4/tcp/80", "wrong multiaddr format no peer id in multiaddr /ip4/1.2.3.4/tcp/80"},
      {"/ip4/1.2.3.4/tcp/80/ws", "wrong multiaddr format no peer id in multiaddr /ip4/1.2.3.4/tcp/80"},
      {"/ip4/1.2.3.4/tcp/80/p2p/" + peer, "constructed"},
      {"/ip4/1.2.3.4/tcp/80/p2p/" + peer + "/ws", "constructed"},
      {"not an address", "invalid data"},
  };
  for (const auto& c : cases) {
    Draft d;
    // The entry under test comes second, after a good one, so a check of the first bootnode alone
    // would not pass.
    d.params.bootnodes = std::vector<std::string>{"/ip4/127.0.0.1/tcp/1/p2p/" + peer, c.bootnode};
    const std::string e = make_error(std::move(d.params));
    EXPECT_TRUE(e.starts_with(c.error)) << c.bootnode << ": " << e;
  }
  // An untouched Draft supplies everything required, so the errors above come from the changed
  // bootnodes.
  Draft empty;
  EXPECT_EQ(make_error(std::move(empty.params)), "constructed");
}

TEST_F(Construction, ModesTextsAndLogs) {
  runtime::testing::LogCapture logs;
  struct Case {
    std::optional<ConnectionMode> mode;
    std::string text, log;
  };
  // Leaving the mode unset must give the same text and log line as asking for the dialer
  // explicitly.
  const std::vector<Case> cases = {
      {std::nullopt, "P2PTransport<not listening, dialer client>", "Dialer client mode enabled"},
      {ConnectionMode::dialer(), "P2PTransport<not listening, dialer client>", "Dialer client mode enabled"},
      {ConnectionMode::relay(), "P2PTransport<not listening, relay client>", "Relay client mode enabled"},
      {ConnectionMode::direct("0.0.0.0:9000"), "P2PTransport<listen: 0.0.0.0:9000>",
       "Listening on 0.0.0.0:9000 and WS listen address: None"},
  };
  for (const auto& c : cases) {
    // The counts below are per construction. Without this, "Node discovery mode: disabled", logged
    // each time, would be found twice in the second pass.
    logs.clear();
    Draft d;
    d.params.connection_mode = c.mode;
    auto t = P2PTransport::make(std::move(d.params), rt.executor());
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(t->fmt(), c.text);
    EXPECT_EQ(logs.find(spdlog::level::info, c.log).size(), 1u) << c.log;
    EXPECT_EQ(logs.find(spdlog::level::info, "Node discovery mode: disabled").size(), 1u);
  }
}

// The WebSocket TLS files are read at construction: an unreadable key or certificate fails it with
// the certificate error, material the TLS layer refuses with that layer's text, and good files let
// the started transport listen on /wss.
TEST_F(Construction, WebsocketTlsFilesAreReadAndServeWss) {
  const auto cert = testkit::make_self_signed_certificate("localhost", "DNS:localhost,IP:127.0.0.1");
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("transport-wss-" + std::to_string(::getpid()));
  cert.write_to(dir);
  struct Case {
    WebsocketTls tls;
    std::string error;
  };
  // The certificate comes first and the key second. A missing key is reported with the same
  // certificate text as a missing certificate. The PEM files can be read, so they get past the
  // file error and are refused by the TLS layer.
  const std::vector<Case> cases = {
      {{{dir / "cert.der"}, dir / "missing.der"}, "cannot read WSS TLS certificate file: No such file or directory"},
      {{{dir / "missing.der"}, dir / "key.der"}, "cannot read WSS TLS certificate file: No such file or directory"},
      {{{dir / "cert.der"}, dir}, "cannot read WSS TLS certificate file: Is a directory"},
      {{{dir / "cert.pem"}, dir / "key.pem"}, "TLS private key rejected: "},
  };
  for (const auto& c : cases) {
    Draft d;
    d.params.websocket_tls = c.tls;
    const std::string e = make_error(std::move(d.params));
    EXPECT_TRUE(e.starts_with(c.error)) << e << " / wanted " << c.error;
  }

  runtime::testing::LogCapture logs;
  Draft d;
  // Port 0 lets the system choose free ports for both listeners, so the test does not depend on a
  // fixed one.
  d.params.connection_mode = ConnectionMode::direct("127.0.0.1:0");
  d.params.websocket_listen_address = "127.0.0.1:0";
  d.params.websocket_tls = WebsocketTls{{dir / "cert.der"}, dir / "key.der"};
  auto t = test::spawn(rt, std::move(d.params));
  ASSERT_TRUE(t) << t.error().display();
  auto status = t->sender.status;
  // Waiting for Dead as well ends the wait as soon as a start fails; the check after it then tells
  // the two outcomes apart.
  ASSERT_TRUE(test::eventually([&] {
    const auto s = status.peek();
    return s == actask::task::TaskStatus::Started || s == actask::task::TaskStatus::Dead;
  }));
  EXPECT_EQ(status.peek(), actask::task::TaskStatus::Started);
  // The log shows the configured port 0, not the one chosen by the system. The /wss at the end
  // shows that the TLS setting reached the listener.
  EXPECT_EQ(logs.find(spdlog::level::info, "Starting websocket listen on /ip4/127.0.0.1/tcp/0/wss").size(), 1u);
  EXPECT_TRUE(logs.find(spdlog::level::err, "Failed to listen").empty());
  EXPECT_TRUE(stop_and_wait(*t));
  std::filesystem::remove_all(dir);
}

// The error is built by hand, so no transport has to run: the wrapper adds "running error: "
// before the text of the inner error.
TEST(RunError, TheLoopsOwnErrorSaysTheSwarmIsMissing) {
  using E = actask::TaskRunnerError<P2PTransport::Error, SwarmNotInitialized>;
  EXPECT_EQ(E(E::Running{SwarmNotInitialized{}}).display(), "running error: swarm not initialized");
}

// An unspecified IP or port 0 makes an external address unusable, whether written as a socket
// address or as a multiaddr. The error quotes the text as it was given, not its multiaddr form.
TEST_F(Construction, ExternalAddressesAndWhitelist) {
  struct Case {
    std::optional<std::set<std::string>> external, whitelist;
    std::string error;
  };
  // Here {} leaves the optional unset. The last case differs: its whitelist is set but empty, and
  // that is accepted too.
  const std::vector<Case> cases = {
      {std::set<std::string>{"0.0.0.0:80"}, {}, "External address is not reachable: 0.0.0.0:80"},
      {std::set<std::string>{"/ip6/::/tcp/80"}, {}, "External address is not reachable: /ip6/::/tcp/80"},
      {std::set<std::string>{"1.2.3.4:0"}, {}, "External address is not reachable: 1.2.3.4:0"},
      {std::set<std::string>{"1.2.3.4:80"}, {}, "constructed"},
      {{}, std::set<std::string>{"not-a-peer"}, "invalid data"},
      {{}, std::set<std::string>{}, "constructed"},
  };
  for (const auto& c : cases) {
    Draft d;
    d.params.external_addresses = c.external;
    d.params.whitelist = c.whitelist;
    const std::string e = make_error(std::move(d.params));
    EXPECT_TRUE(e.starts_with(c.error)) << e << " / wanted " << c.error;
  }
}

// Equal seeds must give equal peer ids, since a node is known to others by that id. The seed is
// turned into an id twice on its own, then once more through a whole transport, and all three must
// agree.
TEST_F(Construction, KeyFormsGiveOnePeerId) {
  runtime::testing::LogCapture logs;
  const auto seeded = keypair_utils::peer_id_from_private_key(NodePrivateKey::seed("same seed"));
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, *keypair_utils::peer_id_from_private_key(NodePrivateKey::seed("same seed")));
  Draft d;
  d.params.private_key = NodePrivateKey::seed("same seed");
  auto t = P2PTransport::make(std::move(d.params), rt.executor());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->peer_id(), *seeded);
  EXPECT_EQ(logs.find(spdlog::level::info, "Starting P2P transport for peer " + seeded->to_base58()).size(), 1u);
}

// The table holds one string per case, so a parsed address and an error are both reduced to text
// and compared by their start. "bad_name:80" fails on the underscore, before its port is looked
// at.
TEST(Utils, ParseMultiaddr) {
  struct Case {
    std::string text;
    std::string result;  // multiaddr text, or the start of the error text
  };
  const std::vector<Case> cases = {
      {"1.2.3.4:80", "/ip4/1.2.3.4/tcp/80"},
      {"/ip4/1.2.3.4/tcp/80/ws", "/ip4/1.2.3.4/tcp/80/ws"},
      {"example.com:80", "/dns/example.com/tcp/80"},
      {"[::1]:80", "/ip6/::1/tcp/80"},
      {"example.com",
       "wrong address format example.com doesn't have the expected address format: "
       "[ip_address|domain_name]:port"},
      {"bad_name:80", "wrong address format failed to parse 'bad_name:80' as socket address or DNS domain name"},
      {"example.com:http",
       "wrong multiaddr format failed to parse given multiaddress string '/dns/example.com/tcp/http'"},
  };
  for (const auto& c : cases) {
    auto r = utils::parse_multiaddr(c.text);
    const std::string got = r ? r->to_string() : r.error().display();
    EXPECT_TRUE(got.starts_with(c.result)) << c.text << ": " << got;
  }
  const auto peer = p2p::PeerId::random();
  // With a peer given, the prepared text goes through with_peer_id, which appends the id at the
  // end.
  auto with = utils::parse_multiaddr("1.2.3.4:80", peer);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->to_string(), "/ip4/1.2.3.4/tcp/80/p2p/" + peer.to_base58());
}

TEST(Utils, WebsocketAndConcreteAddresses) {
  // Dereferences without a check, so it is meant only for literals that are known to parse.
  auto m = [](std::string_view t) { return *p2p::Multiaddr::parse(t); };
  const auto peer = p2p::PeerId::random().to_base58();
  EXPECT_EQ(utils::with_websocket_protocol(m("/ip4/1.2.3.4/tcp/80/wss"), std::nullopt).to_string(),
            "/ip4/1.2.3.4/tcp/80/ws");
  // The protocol has to land between the port and the peer id, not after the id.
  EXPECT_EQ(utils::with_websocket_protocol(m("/ip4/1.2.3.4/tcp/80/p2p/" + peer), std::nullopt).to_string(),
            "/ip4/1.2.3.4/tcp/80/ws/p2p/" + peer);
  // A default WebsocketTls is enough, as the function asks only whether one is present.
  EXPECT_EQ(utils::with_websocket_protocol(m("/ip4/1.2.3.4/tcp/80/ws"), WebsocketTls{}).to_string(),
            "/ip4/1.2.3.4/tcp/80/wss");
  EXPECT_FALSE(utils::is_concrete_address(m("/ip4/0.0.0.0/tcp/80")));
  EXPECT_FALSE(utils::is_concrete_address(m("/ip4/1.2.3.4/tcp/0")));
  EXPECT_TRUE(utils::is_concrete_address(m("/ip4/1.2.3.4/tcp/80")));
  auto agent = utils::agent_version();
  ASSERT_TRUE(agent);
  // The rest of the text depends on the system, architecture, commit and build time, so only the
  // fixed beginning is compared.
  EXPECT_TRUE(agent->starts_with("p2p-transport/0.1.0 (os: ")) << *agent;
}

}  // namespace
