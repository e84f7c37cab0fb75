// Kademlia: message limits, routing table and store bounds, a network of our own nodes, and peers
// that send what no honest peer sends.
#include <gtest/gtest.h>

#include "p2p/framing.hpp"
#include "run_async.hpp"
#include "stack_node.hpp"

namespace {

using namespace p2p;
using kad::Bytes;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

kad::PeerInfo peer_info(std::size_t addrs = 1) {
  kad::PeerInfo p{PeerId::random(), {}, kad::ConnectionType::NotConnected};
  for (std::size_t i = 0; i < addrs; ++i)
    p.addresses.push_back(*Multiaddr::parse("/ip4/10.0.0.1/tcp/" + std::to_string(1000 + i)));
  return p;
}

TEST(KadMessage, RoundTripsAndRefusesWhatBreaksTheLimits) {
  kad::Message m{kad::MessageType::GetProviders, text("key"), kad::Record{text("key"), text("value"), "t"}, {}, {}};
  m.closer_peers = {peer_info(2), peer_info(0)};
  m.provider_peers = {peer_info(1)};
  auto back = kad::decode(kad::encode(m));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->key, m.key);
  EXPECT_EQ(back->record->value, m.record->value);
  ASSERT_EQ(back->closer_peers.size(), 2u);
  EXPECT_EQ(back->closer_peers[0].id, m.closer_peers[0].id);
  EXPECT_EQ(back->closer_peers[0].addresses, m.closer_peers[0].addresses);

  const kad::Limits tight{
      .max_message_size = 4096, .max_peers = 2, .max_addresses = 2, .max_key_size = 8, .max_value_size = 16};
  struct Case {
    const char* name;
    kad::Message message;
  };
  auto many = [](std::size_t n) {
    kad::Message x{kad::MessageType::FindNode, text("k"), {}, {}, {}};
    for (std::size_t i = 0; i < n; ++i) x.closer_peers.push_back(peer_info());
    return x;
  };
  kad::Message big_value{kad::MessageType::PutValue, text("k"), kad::Record{text("k"), Bytes(17, 1), ""}, {}, {}};
  kad::Message long_key{kad::MessageType::GetValue, Bytes(9, 'k'), {}, {}, {}};
  kad::Message many_addrs{kad::MessageType::AddProvider, text("k"), {}, {}, {peer_info(3)}};
  kad::Message oversized{kad::MessageType::PutValue, text("k"), kad::Record{text("k"), Bytes(5000, 1), ""}, {}, {}};
  const Case cases[] = {{"three closer peers", many(3)},
                        {"value above the limit", big_value},
                        {"key above the limit", long_key},
                        {"three addresses of one provider", many_addrs},
                        {"message above the limit", oversized}};
  for (const auto& c : cases) {
    auto r = kad::decode(kad::encode(c.message), tight);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData) << c.name;
  }
  // Bytes that are no protobuf, and a peer entry whose id is no peer id.
  const Bytes garbage{0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f};
  EXPECT_FALSE(kad::decode(garbage));
  const Bytes bad_peer{0x42, 0x03, 0x0a, 0x01, 0x00};  // closerPeers { id: 00 }
  EXPECT_FALSE(kad::decode(bad_peer));
}

TEST(KadRoutingTable, FullBucketTakesNewPeersOnlyInPlaceOfDisconnectedOnes) {
  const PeerId local = PeerId::random();
  kad::RoutingTable table(local, 2);
  // Peers of the farthest bucket (255): half of all random ids fall there.
  std::vector<PeerId> far;
  while (far.size() < 3) {
    PeerId p = PeerId::random();
    if (kad::Key::from_peer(local).distance(kad::Key::from_peer(p)).bucket_index() == 255u) far.push_back(p);
  }
  const Multiaddr a = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");
  EXPECT_EQ(table.add_address(far[0], a), kad::RoutingUpdate::Added);
  EXPECT_EQ(table.add_address(far[1], a), kad::RoutingUpdate::Added);
  table.set_connected(far[0], true);
  table.set_connected(far[1], true);
  EXPECT_EQ(table.add_address(far[2], a), kad::RoutingUpdate::Refused);
  EXPECT_EQ(table.add_address(local, a), kad::RoutingUpdate::Ignored);
  table.set_connected(far[0], false);
  EXPECT_EQ(table.add_address(far[2], a), kad::RoutingUpdate::Added);
  EXPECT_EQ(table.find(far[0]), nullptr);
  EXPECT_NE(table.find(far[1]), nullptr);
  EXPECT_EQ(table.size(), 2u);
}

TEST(KadStore, LimitsHoldPerPeerPerKeyAndInAll) {
  const PeerId local = PeerId::random(), p = PeerId::random(), q = PeerId::random();
  kad::MemoryStore store(local, kad::StoreConfig{.max_records = 3,
                                                 .max_value_size = 8,
                                                 .max_provider_keys = 2,
                                                 .max_providers_per_key = 2,
                                                 .max_records_per_peer = 2,
                                                 .max_provider_keys_per_peer = 1});
  EXPECT_TRUE(store.put({text("a"), text("1"), ""}, p));
  EXPECT_TRUE(store.put({text("b"), text("1"), ""}, p));
  EXPECT_FALSE(store.put({text("c"), text("1"), ""}, p)) << "a third record of one peer";
  EXPECT_TRUE(store.put({text("c"), text("1"), ""}, q));
  EXPECT_FALSE(store.put({text("d"), text("1"), ""}, local)) << "the store holds its most records";
  EXPECT_TRUE(store.put({text("a"), text("2"), ""}, q)) << "replacing a record frees its slot";
  EXPECT_FALSE(store.put({text("e"), Bytes(9, 1), ""}, local)) << "value above the limit";
  EXPECT_EQ(store.get(text("a"))->value, text("2"));

  EXPECT_TRUE(store.add_provider(text("k"), {p, {}, {}}, p));
  EXPECT_FALSE(store.add_provider(text("l"), {p, {}, {}}, p)) << "a second key of one peer";
  EXPECT_TRUE(store.add_provider(text("k"), {p, {}, {}}, p)) << "a refresh is no new entry";
  EXPECT_TRUE(store.add_provider(text("k"), {q, {}, {}}, q));
  EXPECT_FALSE(store.add_provider(text("k"), {local, {}, {}}, local)) << "the key has its most providers";
  EXPECT_EQ(store.providers(text("k")).size(), 2u);

  // Expiry.
  const auto later = kad::Clock::now() + std::chrono::hours(49);
  EXPECT_FALSE(store.get(text("a"), later));
  EXPECT_TRUE(store.providers(text("k"), later).empty());
}

// Twenty of our nodes, each told only of the first, bootstrap and then find closest peers,
// providers and records of one another.
TEST(Kademlia, TwentyNodesBootstrapAndFindPeersProvidersAndRecords) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    test::StackOptions o;
    o.kad.k = 5;
    std::vector<std::unique_ptr<test::StackNode>> nodes;
    for (int i = 0; i < 20; ++i) nodes.push_back(std::make_unique<test::StackNode>(io.get_executor(), o));
    auto none = co_await nodes[0]->kad->bootstrap();
    EXPECT_FALSE(none) << "an empty routing table cannot bootstrap";
    for (int i = 1; i < 20; ++i) {
      nodes[i]->kad->add_address(nodes[0]->id(), nodes[0]->address);
      auto b = co_await nodes[i]->kad->bootstrap();
      EXPECT_TRUE(b) << b.error().display();
    }
    // Closest peers to a random key from the last node: exactly the five nearest of the others.
    const PeerId target = PeerId::random();
    std::vector<std::pair<kad::Distance, PeerId>> all;
    for (int i = 0; i < 19; ++i)
      all.emplace_back(kad::Key::from_peer(nodes[i]->id()).distance(kad::Key::from_peer(target)), nodes[i]->id());
    std::sort(all.begin(), all.end());
    Bytes target_key = target.bytes();
    auto closest = co_await nodes[19]->kad->get_closest_peers(std::move(target_key));
    EXPECT_TRUE(closest) << closest.error().display();
    std::vector<PeerId> want;
    for (int i = 0; i < 5; ++i) want.push_back(all[i].second);
    EXPECT_EQ(*closest, want);

    const Bytes key = text("cluster/alpha");  // a raw key, used as given
    Bytes provide_key = key, find_key = key;
    auto sent = co_await nodes[3]->kad->start_providing(std::move(provide_key));
    EXPECT_TRUE(sent && *sent > 0);
    auto found = co_await nodes[17]->kad->get_providers(std::move(find_key));
    EXPECT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->providers.size(), 1u);
    EXPECT_EQ(found->providers.at(0).id, nodes[3]->id());
    EXPECT_FALSE(found->providers.at(0).addresses.empty());

    // Values passed to coroutines are named: g++ 12 destroys some temporaries in co_await twice.
    kad::Record record{text("record/1"), text("value one"), ""};
    auto put = co_await nodes[5]->kad->put_record(std::move(record));
    EXPECT_TRUE(put && *put > 0);
    Bytes record_key = text("record/1"), none_key = text("record/none");
    auto got = co_await nodes[11]->kad->get_record(std::move(record_key));
    EXPECT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->value, text("value one"));
    auto missing = co_await nodes[11]->kad->get_record(std::move(none_key));
    EXPECT_FALSE(missing);
  });
}

// Queries whose requests cannot end soon (the only known peer accepts the connection and never
// speaks) end when Kademlia closes, with "kademlia is closed", instead of waiting with their state
// until the handshake times out, or for ever once nothing runs any more.
TEST(Kademlia, ClosingEndsTheQueriesUnderWay) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    asio::ip::tcp::acceptor mute(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::vector<asio::ip::tcp::socket> held;
    auto hold = [&]() -> Task<void> {
      for (;;) {
        boost::system::error_code ec;
        auto s = co_await mute.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        held.push_back(std::move(s));
      }
    };
    asio::co_spawn(io, hold(), asio::detached);
    const auto mute_address = *Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(mute.local_endpoint().port()));

    test::StackNode node(io.get_executor());
    node.kad->add_address(PeerId::random(), mute_address);
    struct Ended {
      std::optional<std::string> error;
      std::chrono::steady_clock::time_point at;
    };
    auto bootstrap = std::make_shared<std::optional<Ended>>();
    auto provide = std::make_shared<std::optional<Ended>>();
    auto run_bootstrap = [](kad::Kademlia& k, std::shared_ptr<std::optional<Ended>> out) -> Task<void> {
      auto r = co_await k.bootstrap();
      *out =
          Ended{r ? std::nullopt : std::optional<std::string>(r.error().display()), std::chrono::steady_clock::now()};
    };
    auto run_provide = [](kad::Kademlia& k, std::shared_ptr<std::optional<Ended>> out) -> Task<void> {
      Bytes key = text("cluster/closing");
      auto r = co_await k.start_providing(std::move(key));
      *out =
          Ended{r ? std::nullopt : std::optional<std::string>(r.error().display()), std::chrono::steady_clock::now()};
    };
    asio::co_spawn(io, run_bootstrap(*node.kad, bootstrap), asio::detached);
    asio::co_spawn(io, run_provide(*node.kad, provide), asio::detached);
    asio::steady_timer settle(io, std::chrono::milliseconds(300));
    co_await settle.async_wait(asio::use_awaitable);
    CO_ASSERT_TRUE(!*bootstrap && !*provide) << std::string("a request to the mute peer ended on its own");

    const auto closed_at = std::chrono::steady_clock::now();
    node.kad.reset();
    for (int i = 0; i < 200 && !(*bootstrap && *provide); ++i) {
      asio::steady_timer t(io, std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
    for (const auto& [name, ended] : {std::pair{"bootstrap", bootstrap}, std::pair{"providing", provide}}) {
      EXPECT_TRUE(*ended) << name << " still waits after closing";
      if (!*ended) continue;
      EXPECT_EQ((*ended)->error, std::optional<std::string>("closed: kademlia is closed")) << name;
      EXPECT_LT((*ended)->at - closed_at, std::chrono::seconds(2)) << name;
    }
    mute.close();
  });
}

// How a peer sees the end of a stream after its last message: the other side closed (a read
// gives 0 bytes) or reset it (a read fails).
Task<std::string> end_seen(yamux::Stream& s) {
  std::vector<std::uint8_t> buf(16);
  auto n = co_await s.read_some(buf);
  if (!n) co_return "reset: " + n.error().display();
  co_return *n == 0 ? "closed" : "more bytes";
}

// Both ends of a Kademlia exchange close the stream as the protocol's peers expect: the asking side
// closes its side once it has the answer (or, without an answer, after its message), the answering
// side closes its own once the asker has closed. Neither resets a stream that ended well.
TEST(Kademlia, ExchangesEndWithACloseNotAReset) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    test::StackNode node(io.get_executor());
    Swarm peer(io.get_executor(), identity::Keypair::generate());
    const auto proto = std::string(kad::kProtocol);
    // The peer answers what expects an answer, then reports how the asker ended the stream.
    auto seen = std::make_shared<std::vector<std::string>>();
    peer.handle(proto, [seen](StreamPtr s, PeerId) -> Task<void> {
      auto body = co_await framing::read_message(*s, 4096);
      if (!body) {
        seen->push_back("no request: " + body.error().display());
        co_return;
      }
      auto m = kad::decode(*body);
      if (m && m->type != kad::MessageType::AddProvider) {
        kad::Message answer{m->type, m->key, {}, {}, {}};
        co_await framing::write_message(*s, kad::encode(answer));
      }
      auto how = co_await end_seen(*s);
      seen->push_back(how);
      co_await s->close_write();
    });
    auto dialled = co_await peer.dial(node.full_address());
    CO_ASSERT_TRUE(dialled);
    const PeerId peer_id = peer.local_peer_id();
    const Multiaddr somewhere = *Multiaddr::parse("/ip4/127.0.0.1/tcp/1");

    struct Case {
      const char* name;
      kad::Message message;
    };
    const Case asks[] = {
        {"ping", {kad::MessageType::Ping, {}, {}, {}, {}}},
        {"find node", {kad::MessageType::FindNode, text("k"), {}, {}, {}}},
        {"add provider", {kad::MessageType::AddProvider, text("k"), {}, {}, {{node.id(), {somewhere}, {}}}}},
    };
    for (const auto& c : asks) {
      seen->clear();
      std::vector<Multiaddr> none;
      auto r = co_await node.kad->request(peer_id, std::move(none), c.message);
      EXPECT_TRUE(r) << c.name << ": " << r.error().display();
      for (int i = 0; i < 100 && seen->empty(); ++i) {
        asio::steady_timer t(io, std::chrono::milliseconds(10));
        co_await t.async_wait(asio::use_awaitable);
      }
      EXPECT_EQ(*seen, std::vector<std::string>{"closed"}) << c.name << ": how the asking side ended";
    }

    // The answering side: one request, its answer, our close; the node closes in turn.
    auto s = co_await peer.open_stream(node.id(), proto);
    CO_ASSERT_TRUE(s);
    kad::Message ping{kad::MessageType::Ping, {}, {}, {}, {}};
    co_await framing::write_message(**s, kad::encode(ping));
    auto answer = co_await framing::read_message(**s, 4096);
    EXPECT_TRUE(answer);
    auto fin = co_await (*s)->close_write();
    EXPECT_TRUE(fin);
    auto how = co_await end_seen(**s);
    EXPECT_EQ(how, "closed") << "how the answering side ended";
    peer.close();
  });
}

// The next event of type E (a refusal of the given kind, for refusals), skipping others.
template <class E>
Task<std::optional<E>> next_of(kad::Kademlia& k, asio::io_context& io, std::optional<ErrorKind> kind = {}) {
  for (int i = 0; i < 50; ++i) {
    while (auto e = k.poll_event())
      if (auto* x = std::get_if<E>(&*e)) {
        if constexpr (std::is_same_v<E, kad::event::InboundRefused>)
          if (kind && x->error.kind() != *kind) continue;
        co_return *x;
      }
    asio::steady_timer t(io, std::chrono::milliseconds(20));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return std::nullopt;
}

// A peer that sends an oversized message, a provider record for someone else, a record under the
// wrong key, and more streams at once than allowed: each is refused, and the node still answers.
TEST(Kademlia, HostileRequestsAreRefused) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    test::StackOptions o;
    o.kad.max_inbound_streams_per_peer = 2;
    test::StackNode node(io.get_executor(), o);
    Swarm evil(io.get_executor(), identity::Keypair::generate());
    auto dialled = co_await evil.dial(node.full_address());
    EXPECT_TRUE(dialled);
    const auto proto = std::string(kad::kProtocol);

    {  // Length prefix beyond the limit: refused from the prefix, the stream reset.
      auto s = co_await evil.open_stream(node.id(), proto);
      EXPECT_TRUE(s);
      Bytes prefix;
      varint::append(prefix, 1 << 30);
      co_await (*s)->write(prefix);
      auto refused = co_await next_of<kad::event::InboundRefused>(*node.kad, io, ErrorKind::InvalidData);
      EXPECT_TRUE(refused);
      std::vector<std::uint8_t> buf(16);
      auto n = co_await (*s)->read_some(buf);
      EXPECT_TRUE(!n || *n == 0);
    }
    {  // A provider record naming another peer, then one under the sender's own id.
      const PeerId victim = PeerId::random();
      kad::Message add{kad::MessageType::AddProvider, text("k"), {}, {}, {}};
      add.provider_peers.push_back({victim, {*Multiaddr::parse("/ip4/10.9.9.9/tcp/1")}, {}});
      std::vector<Multiaddr> no_addresses;
      auto r = co_await node.kad->request(node.id(), std::move(no_addresses), add);  // not connected: refused
      EXPECT_FALSE(r);
      auto s = co_await evil.open_stream(node.id(), proto);
      EXPECT_TRUE(s);
      co_await framing::write_message(**s, kad::encode(add));
      auto refused = co_await next_of<kad::event::InboundRefused>(*node.kad, io, ErrorKind::InvalidData);
      EXPECT_TRUE(refused);
      EXPECT_TRUE(node.kad->store().providers(text("k")).empty());
      add.provider_peers[0].id = evil.local_peer_id();
      co_await framing::write_message(**s, kad::encode(add));
      co_await next_of<kad::event::InboundRequest>(*node.kad, io);
      for (int i = 0; i < 20 && node.kad->store().providers(text("k")).empty(); ++i) {
        asio::steady_timer t(io, std::chrono::milliseconds(20));
        co_await t.async_wait(asio::use_awaitable);
      }
      EXPECT_EQ(node.kad->store().providers(text("k")).size(), 1u);
      (*s)->reset();
    }
    {  // A record whose key differs from the request's key.
      auto s = co_await evil.open_stream(node.id(), proto);
      EXPECT_TRUE(s);
      kad::Message put{kad::MessageType::PutValue, text("a"), kad::Record{text("b"), text("v"), ""}, {}, {}};
      co_await framing::write_message(**s, kad::encode(put));
      auto refused = co_await next_of<kad::event::InboundRefused>(*node.kad, io, ErrorKind::InvalidData);
      EXPECT_TRUE(refused);
      EXPECT_FALSE(node.kad->store().get(text("b")));
    }
    {  // A third stream at once is refused, the first two are served.
      std::vector<StreamPtr> open;
      for (int i = 0; i < 3; ++i) {
        auto s = co_await evil.open_stream(node.id(), proto);
        EXPECT_TRUE(s);
        open.push_back(*s);
      }
      auto refused = co_await next_of<kad::event::InboundRefused>(*node.kad, io, ErrorKind::Denied);
      EXPECT_TRUE(refused);
      kad::Message ping{kad::MessageType::Ping, {}, {}, {}, {}};
      co_await framing::write_message(*open[0], kad::encode(ping));
      auto answer = co_await framing::read_message(*open[0], 4096);
      EXPECT_TRUE(answer);
      for (auto& s : open) s->reset();
    }
  });
}

}  // namespace
