// Identify, Kademlia and circuit relay v2 against js-libp2p nodes on 127.0.0.1
// (tests/p2p/libp2p_dht_peer.mjs), in both directions.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "core/hex.hpp"
#include "node_peer.hpp"
#include "run_async.hpp"
#include "stack_node.hpp"

namespace {

using namespace p2p;
using kad::Bytes;
using nlohmann::json;

constexpr const char* kScript = "tests/p2p/libp2p_dht_peer.mjs";

Task<void> sleep_for(asio::io_context& io, std::chrono::milliseconds d) {
  asio::steady_timer t(io, d);
  co_await t.async_wait(asio::use_awaitable);
}

using Nodes = std::vector<std::unique_ptr<test::StackNode>>;

// Stops every node: what their connections still run is over when this completes.
Task<void> stop_all(Nodes& nodes) {
  for (auto& n : nodes) co_await n->stop();
}

// A key as js-libp2p keys provider records: a SHA-256 multihash (here of a text), used as raw bytes.
Bytes multihash_key(std::string_view text) {
  Bytes k{0x12, 0x20};
  k.resize(34);
  crypto_hash_sha256(k.data() + 2, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return k;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string hex(const Bytes& b) { return core::to_hex(std::span<const std::uint8_t>(b)); }

struct JsNodes {
  std::vector<PeerId> ids;
  std::vector<std::vector<Multiaddr>> addrs;
};

JsNodes parse_nodes(const json& hello) {
  JsNodes out;
  for (const auto& n : hello["nodes"]) {
    out.ids.push_back(*PeerId::from_base58(n["peer"].get<std::string>()));
    std::vector<Multiaddr> a;
    for (const auto& s : n["addrs"])
      if (auto m = Multiaddr::parse(s.get<std::string>())) a.push_back(*m);
    out.addrs.push_back(std::move(a));
  }
  return out;
}

ProtocolHandler echo_handler() {
  return [](StreamPtr s, PeerId) -> Task<void> {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      auto n = co_await s->read_some(buf);
      if (!n || *n == 0) break;
      if (!co_await s->write(std::span(buf).first(*n))) co_return;
    }
    co_await s->close_write();
  };
}

std::string dump(const std::optional<json>& j) { return j ? j->dump() : "no answer"; }

// `ours`: ten nodes of our stack.
Task<void> identify_and_kademlia(asio::io_context& io, Nodes& ours) {
  test::NodePeer js(io, kScript, R"({"nodes": 10, "agent": "js-interop-agent"})");
  auto hello = co_await js.start();
  CO_ASSERT(hello, "js-libp2p nodes did not start");
  const JsNodes jn = parse_nodes(*hello);
  CO_ASSERT((jn.ids.size()) == (10u), "");
  const Multiaddr boot = jn.addrs[0].at(0);

  // The js nodes join through js node 0.
  for (int i = 1; i < 10; ++i) {
    const json d_cmd = {{"cmd", "dial"}, {"n", i}, {"addr", boot.to_string()}};
    auto d = co_await js.call(d_cmd);
    CO_ASSERT(d && d->contains("peer"), dump(d));
  }

  // Identify both ways between our node 0 and js node 0.
  auto dialled = co_await ours[0]->swarm.dial(boot);
  CO_ASSERT(dialled, dialled.error().display());
  std::optional<identify::Info> theirs;
  const auto heard_from_js = [&] {
    for (auto& e : ours[0]->identify_events)
      if (auto* r = std::get_if<identify::event::Received>(&e); r && r->peer == jn.ids[0]) theirs = r->info;
    return theirs.has_value();
  };
  CO_ASSERT(co_await test::eventually(heard_from_js), "no Identify answer from js");
  EXPECT_EQ(theirs->agent_version, "js-interop-agent");
  EXPECT_EQ(theirs->public_key, jn.ids[0].public_key());
  EXPECT_TRUE(std::count(theirs->protocols.begin(), theirs->protocols.end(), "/cvm/kad/0.1.0"));
  CO_ASSERT(theirs->observed_address, "");
  std::optional<json> seen;
  for (int t = 0; t < 100; ++t) {
    const json seen_cmd = {{"cmd", "identified"}, {"n", 0}, {"peer", ours[0]->id().to_base58()}};
    seen = co_await js.call(seen_cmd);
    if (seen && (*seen)["protocolVersion"].is_string()) break;
    // js may drop its own request on a loaded machine (it fails a stream whose end comes while
    // it still negotiates); then our information reaches it by a push.
    if (t == 40) {
      auto pushed = co_await ours[0]->identify->push(jn.ids[0]);
      EXPECT_TRUE(pushed) << pushed.error().display();
    }
    co_await sleep_for(io, std::chrono::milliseconds(50));  // js tells only when asked: ask again (bounded)
  }
  CO_ASSERT(seen && (*seen)["protocolVersion"].is_string(), dump(seen));
  EXPECT_EQ((*seen)["protocolVersion"], "/cvm/identify/0.1.0");
  EXPECT_EQ((*seen)["agent"], std::string(test::kTestAgent));
  const auto protocols = (*seen)["protocols"].get<std::vector<std::string>>();
  EXPECT_TRUE(std::count(protocols.begin(), protocols.end(), "/cvm/kad/0.1.0")) << seen->dump();
  EXPECT_TRUE(std::count(protocols.begin(), protocols.end(), "/ipfs/id/1.0.0")) << seen->dump();

  // Our nodes bootstrap from the js kad-dht node.
  for (auto& n : ours) {
    n->kad->add_address(jn.ids[0], boot);
    auto b = co_await n->kad->bootstrap();
    EXPECT_TRUE(b) << b.error().display();
  }

  // Closest peers among all twenty, from ours: every other node, js and ours.
  std::set<PeerId> everyone(jn.ids.begin(), jn.ids.end());
  for (auto& n : ours) everyone.insert(n->id());
  Bytes target = PeerId::random().bytes();
  auto closest = co_await ours[9]->kad->get_closest_peers(target);
  CO_ASSERT(closest, closest.error().display());
  std::set<PeerId> found(closest->begin(), closest->end());
  std::set<PeerId> others = everyone;
  others.erase(ours[9]->id());
  EXPECT_EQ(found, others) << "found " << found.size() << " of 19";
  // ... and from js: the twenty nearest it knows include ours.
  const json js_closest_cmd = {{"cmd", "closest"}, {"n", 5}, {"key", hex(target)}};
  auto js_closest = co_await js.call(js_closest_cmd);
  CO_ASSERT(js_closest && js_closest->contains("peers"), dump(js_closest));
  std::size_t ours_in_js = 0;
  for (const auto& p : (*js_closest)["peers"])
    for (auto& n : ours) ours_in_js += n->id().to_base58() == p.get<std::string>();
  EXPECT_GE(ours_in_js, 5u) << js_closest->dump();

  // A provider record under a raw key: ours provides, ours and js find it.
  Bytes k1 = multihash_key("cluster-one");
  Bytes k1_copy = k1;
  auto provided = co_await ours[2]->kad->start_providing(std::move(k1_copy));
  CO_ASSERT(provided && *provided > 0, "");
  k1_copy = k1;
  auto p1 = co_await ours[7]->kad->get_providers(std::move(k1_copy));
  CO_ASSERT(p1, p1.error().display());
  CO_ASSERT(!(p1->providers.empty()), "");
  EXPECT_EQ(p1->providers[0].id, ours[2]->id());
  const json js_p1_cmd = {{"cmd", "providers"}, {"n", 4}, {"key", hex(k1)}};
  auto js_p1 = co_await js.call(js_p1_cmd);
  CO_ASSERT(js_p1 && js_p1->contains("providers"), dump(js_p1));
  EXPECT_EQ((*js_p1)["providers"], json::array({ours[2]->id().to_base58()})) << js_p1->dump();

  // ... js provides, ours find it.
  Bytes k2 = multihash_key("cluster-two");
  const json js_provided_cmd = {{"cmd", "provide"}, {"n", 3}, {"key", hex(k2)}};
  auto js_provided = co_await js.call(js_provided_cmd);
  CO_ASSERT(js_provided && !js_provided->contains("error"), dump(js_provided));
  auto p2 = co_await ours[5]->kad->get_providers(std::move(k2));
  CO_ASSERT(p2, p2.error().display());
  CO_ASSERT(!(p2->providers.empty()), "");
  EXPECT_EQ(p2->providers[0].id, jn.ids[3]);

  // A value record under a raw text key (js keeps records only under a namespace with a
  // validator): ours puts, js and ours get; js puts, ours get.
  kad::Record r1{text_bytes("/cvm/cluster-value-1"), text_bytes("value from ours"), ""};
  auto put = co_await ours[1]->kad->put_record(std::move(r1));
  CO_ASSERT(put && *put > 0, "");
  const json js_get_cmd = {{"cmd", "get"}, {"n", 6}, {"key", hex(text_bytes("/cvm/cluster-value-1"))}};
  auto js_get = co_await js.call(js_get_cmd);
  CO_ASSERT(js_get, dump(js_get));
  EXPECT_EQ((*js_get)["value"], hex(text_bytes("value from ours"))) << js_get->dump();
  Bytes key1 = text_bytes("/cvm/cluster-value-1");
  auto got1 = co_await ours[8]->kad->get_record(std::move(key1));
  CO_ASSERT(got1, got1.error().display());
  EXPECT_EQ(got1->value, text_bytes("value from ours"));

  const json js_put_cmd = {{"cmd", "put"},
                           {"n", 2},
                           {"key", hex(text_bytes("/cvm/cluster-value-2"))},
                           {"value", hex(text_bytes("value from js"))}};
  auto js_put = co_await js.call(js_put_cmd);
  CO_ASSERT(js_put && !js_put->contains("error"), dump(js_put));
  Bytes key2 = text_bytes("/cvm/cluster-value-2");
  auto got2 = co_await ours[4]->kad->get_record(std::move(key2));
  CO_ASSERT(got2, got2.error().display());
  EXPECT_EQ(got2->value, text_bytes("value from js"));
}

TEST(UpperInterop, IdentifyAndKademliaAmongTwentyNodesOursAndJs) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  test::run_async(
      [](asio::io_context& io) -> Task<void> {
        Nodes ours;
        for (int i = 0; i < 10; ++i) ours.push_back(std::make_unique<test::StackNode>(io.get_executor()));
        co_await identify_and_kademlia(io, ours);
        // What the nodes still have open ends with them; stopping them waits until its last steps have run.
        co_await stop_all(ours);
      },
      std::chrono::seconds(240));
}

// `listener` and `dialer`: relay clients that do not listen; `relay`: a relay server.
Task<void> relay_both_ways(asio::io_context& io, test::StackNode& listener, test::StackNode& dialer,
                           test::StackNode& relay) {
  // --- a js relay; our node listens through it, js and ours reach it over /p2p-circuit ---
  test::NodePeer js(io, kScript, R"({"nodes": 2, "relayServer": true})");
  auto hello = co_await js.start();
  CO_ASSERT(hello, "js-libp2p nodes did not start");
  const JsNodes jn = parse_nodes(*hello);
  const Multiaddr js_relay = jn.addrs[0].at(0);

  listener.swarm.handle("/echo/1", echo_handler());
  const Multiaddr listen_via = js_relay.with(multiaddr_component::P2pCircuit{});
  auto circuit = co_await listener.relay_client->listen(listen_via);
  CO_ASSERT(circuit, circuit.error().display());
  CO_ASSERT(!(circuit->empty()), "");
  const Multiaddr via_js = circuit->front();
  EXPECT_EQ(via_js.peer_id(), listener.id());

  const json echo_cmd = {{"cmd", "echo"}, {"n", 1}, {"addr", via_js.to_string()}, {"size", 4096}};
  auto echo = co_await js.call(echo_cmd);
  EXPECT_TRUE(echo && echo->value("ok", false)) << dump(echo);

  auto reached = co_await dialer.relay_client->dial(via_js);
  CO_ASSERT(reached, reached.error().display());
  EXPECT_EQ(*reached, listener.id());
  auto s = co_await dialer.swarm.open_stream(listener.id(), "/echo/1");
  CO_ASSERT(s, s.error().display());
  const std::vector<std::uint8_t> data(3000, 0x42);
  auto wrote = co_await (*s)->write(data);
  CO_ASSERT(wrote, "");
  co_await (*s)->close_write();
  std::vector<std::uint8_t> back(data.size());
  EXPECT_TRUE(co_await read_exact(**s, back));
  EXPECT_EQ(back, data);

  // --- our relay; a js node listens through it and another js node reaches it ---
  const std::string config =
      json{{"nodes", 1}, {"relayListen", {relay.full_address().to_string() + "/p2p-circuit"}}}.dump();
  test::NodePeer js_behind(io, kScript, config);
  auto hello2 = co_await js_behind.start();
  CO_ASSERT(hello2, "js-libp2p relay client did not start");
  std::string circuit_addr;
  for (const auto& a : (*hello2)["nodes"][0]["addrs"])
    if (a.get<std::string>().find("/p2p-circuit") != std::string::npos) circuit_addr = a.get<std::string>();
  CO_ASSERT(!circuit_addr.empty(), hello2->dump());
  EXPECT_EQ(relay.relay_server->reservation_count(), 1u);
  const json echo2_cmd = {{"cmd", "echo"}, {"n", 1}, {"addr", circuit_addr}, {"size", 4096}};
  auto echo2 = co_await js.call(echo2_cmd);
  EXPECT_TRUE(echo2 && echo2->value("ok", false)) << dump(echo2);
  bool accepted = false;
  while (auto e = relay.relay_server->poll_event())
    accepted |= std::holds_alternative<relay::server_event::CircuitAccepted>(*e);
  EXPECT_TRUE(accepted);
}

TEST(UpperInterop, RelayBothWays) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  test::run_async(
      [](asio::io_context& io) -> Task<void> {
        const test::StackOptions client_options{.relay_client = true, .listen = false};
        const test::StackOptions relay_options{.relay_server = true};
        Nodes nodes;
        nodes.push_back(std::make_unique<test::StackNode>(io.get_executor(), client_options));
        nodes.push_back(std::make_unique<test::StackNode>(io.get_executor(), client_options));
        nodes.push_back(std::make_unique<test::StackNode>(io.get_executor(), relay_options));
        co_await relay_both_ways(io, *nodes[0], *nodes[1], *nodes[2]);
        // What the nodes still have open ends with them; stopping them waits until its last steps have run.
        co_await stop_all(nodes);
      },
      std::chrono::seconds(120));
}

}  // namespace
