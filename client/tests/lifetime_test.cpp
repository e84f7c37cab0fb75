// A client that goes releases what it holds: its tasks end, its connections and listening sockets
// close, its threads are joined and its memory is freed, after use against the local cluster, after
// a failed construction, and with an operation still running. Leaks of the actors themselves are
// caught by the leak checker at the end of the program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <mutex>

#include "client/managers/dealer/secrets.hpp"
#include "p2p/request_response.hpp"
#include "programs_fixture.hpp"
#include "testkit/eventually.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace programs_testing;
namespace md = corvane_client::managers::dealer;
using basic_types::SecretInt;
using basic_types::UserValue;
using cvm_runtime::Uuid;

std::size_t entries_of(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (auto* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
std::size_t open_descriptors() { return entries_of("/proc/self/fd"); }
// What the open descriptors are, for a failure message.
std::string descriptor_list() {
  std::string out;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (auto* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      (void)readlink(link.c_str(), target, sizeof(target) - 1);
      out += std::string(" ") + e->d_name + "=" + target;
    }
    closedir(d);
  }
  return out;
}
std::size_t threads() { return entries_of("/proc/self/task"); }
// After the allocator has handed its free pages back, so that what is counted is memory in use, not
// the high-water mark of its caches.
std::size_t resident_bytes() {
#if !defined(__SANITIZE_ADDRESS__)
  malloc_trim(0);
#endif
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The address sanitizer keeps freed memory in quarantine, so that resident memory says nothing about
// leaks there; its leak checker covers them instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif

ClientParameters offline_parameters(std::string seed) {
  ClientParameters p;
  p.node_key = p2p_transport::NodePrivateKey::seed(seed);
  p.payments =
      PaymentsConfig{"http://127.0.0.1:1", "0x" + std::string(63, '0') + "1", 31337, "0x" + std::string(40, '1'), ""};
  p.client_name = "lifetime-tests";
  return p;
}

// Each worker of a runtime sets up its event loop's descriptors on the first client that lives
// there, and keeps them: a client on every worker first, so that what follows counts clients only.
void one_client_on_every_worker(runtime::Runtime& rt) {
  for (unsigned i = 0; i <= std::max(1u, std::thread::hardware_concurrency()); ++i) {
    auto built = Client::create(rt, offline_parameters("lifetime warm-up " + std::to_string(i)));
    ASSERT_TRUE(built) << built.error().display();
  }
}

std::size_t client_count() {
  if (const char* n = std::getenv("CORVANE_LIFETIME_CLIENTS")) return std::strtoul(n, nullptr, 10);
  return 200;
}

std::optional<ComputeEvent> next_event(Session& s, ComputeEventReceiver& events) {
  return run(s.rt, [&]() -> boost::asio::awaitable<std::optional<ComputeEvent>> {
    auto got = co_await cvm_runtime::util::within(events.recv(), 30s);
    if (!got || !*got) co_return std::nullopt;
    co_return std::move(**got);
  }());
}

// One client's life: discovery, a store, a retrieve and a compute over the stored value, then gone.
void use_one_client(Session& s, std::size_t i, const std::string& program) {
  auto built = s.build("lifetime client " + std::to_string(i), s.user, p2p_transport::ConnectionMode::dialer(), {},
                       s.contract_hex, 1);
  ASSERT_TRUE(built);
  Client& c = built->client;
  auto descriptor = run(s.rt, c.cluster_information(s.cluster->id()));
  ASSERT_TRUE(descriptor) << descriptor.error().display();
  SecretMap secrets;
  secrets.emplace("a", UserValue::new_secret_integer(SecretInt(static_cast<std::int64_t>(i))));
  secrets.emplace("b", UserValue::new_secret_integer(SecretInt(2)));
  basic_types::ProgramBindings bindings(program);
  bindings.add_input_party("a", c.party_id());
  bindings.add_input_party("b", c.party_id());
  bindings.add_output_party("Party1", c.party_id());
  auto store = run(s.rt, c.store_secrets(s.cluster->id(), bindings, secrets, std::nullopt));
  ASSERT_TRUE(store) << store.error().display();
  auto got = run(s.rt, c.retrieve_secret(s.cluster->id(), *store, "a"));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(text_of(got->second), std::to_string(i));
  auto id = run(s.rt, c.compute(s.cluster->id(), bindings, {*store}, {}, {}));
  ASSERT_TRUE(id) << id.error().display();
  auto scheduled = next_event(s, built->compute_events);
  ASSERT_TRUE(scheduled && scheduled->index() == 0);
  auto finished = next_event(s, built->compute_events);
  ASSERT_TRUE(finished && finished->index() == 1);
  const auto& outputs = std::get<1>(*finished).outputs;
  ASSERT_TRUE(outputs) << outputs.error().display();
  EXPECT_EQ(text_of(outputs->at("c")), std::to_string(i + 2));
  // What the nodes store for it goes too: they run in this process, and their memory is not the
  // client's.
  auto deleted = run(s.rt, c.delete_secrets(s.cluster->id(), *store));
  ASSERT_TRUE(deleted) << deleted.error().display();
}

TEST(ClientLifetime, ManyClientsComeAndGoWithoutATrace) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::warn);
  Session s;
  ASSERT_TRUE(s.ready());
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "lifetime", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
  const std::string program = s.user_id().text() + "/lifetime";
  // The first life sets up what the process keeps (loggers, tracing, caches of the allocator).
  use_one_client(s, 0, program);
  one_client_on_every_worker(s.rt);
  if (HasFatalFailure()) return;
  const std::size_t fds = open_descriptors();
  const std::size_t thread_count = threads();
  const std::size_t n = client_count();
  // The allocator's heaps grow over the first lives to the size they then keep (a few MB that vary
  // from run to run); resident memory is compared from there on, so that what grows with every
  // life shows.
  const std::size_t settled = std::max<std::size_t>(1, n / 4);
  std::size_t rss = resident_bytes();
  for (std::size_t i = 1; i <= n; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    use_one_client(s, i, program);
    if (HasFatalFailure()) return;
    if (i == settled) rss = resident_bytes();
  }
  // The nodes of the cluster run in this process: their ends of the last client's connections
  // close once they have seen the client's close, a moment later.
  (void)testkit::eventually(30s, [&] { return open_descriptors() <= fds + 8; });
  EXPECT_LE(open_descriptors(), fds + 8) << "before the clients: " << fds;
  EXPECT_EQ(threads(), thread_count);
  std::printf(
      "%zu clients: descriptors %zu -> %zu, threads %zu -> %zu, resident memory after %zu clients %.1f, after all "
      "%.1f MB\n",
      n, fds, open_descriptors(), thread_count, threads(), settled, static_cast<double>(rss) / (1 << 20),
      static_cast<double>(resident_bytes()) / (1 << 20));
  if (kResidentMemoryIsMeaningful) {
    EXPECT_LE(resident_bytes(), rss + 10 * 1024 * 1024) << "before: " << rss;
  }
}

std::size_t lines_with(const runtime::testing::LogCapture& logs, const std::string& part) {
  std::size_t n = 0;
  for (const auto& r : logs.records())
    if (r.message.find(part) != std::string::npos) ++n;
  return n;
}

// Its bootnodes and the nodes it finds are dialled at once at start-up; a peer being dialled is not
// dialled a second time beside it.
TEST(ClientConnections, TheStartUpOpensOneConnectionPerNode) {
  runtime::Runtime rt(4);
  auto cluster = test_cluster::Cluster::start();
  ASSERT_TRUE(cluster) << cluster.error().display();
  const std::size_t nodes = (*cluster)->peers().size();
  runtime::testing::LogCapture logs(spdlog::level::info);
  ClientParameters p;
  p.node_key = p2p_transport::NodePrivateKey::seed("lifetime connections node");
  for (const auto& a : (*cluster)->bootnodes()) p.bootnodes.push_back(a.to_string());
  p.payments =
      PaymentsConfig{"http://127.0.0.1:1", "0x" + std::string(63, '0') + "1", 31337, "0x" + std::string(40, '1'), ""};
  auto built = Client::create(rt, std::move(p));
  ASSERT_TRUE(built) << built.error().display();
  for (int round = 0; round < 3; ++round) {
    auto info = run(rt, built->first.cluster_information((*cluster)->id()));
    ASSERT_TRUE(info) << info.error().display();
  }
  const auto started = std::chrono::steady_clock::now();
  while (lines_with(logs, "Connected to: ") < 2 * nodes && std::chrono::steady_clock::now() - started < 3s)
    std::this_thread::sleep_for(10ms);  // the time a second dial would take to show up
  std::set<std::string> peers;
  for (const auto& r : logs.records())
    if (r.message.starts_with("Connected to: ")) peers.insert(r.message);
  EXPECT_EQ(lines_with(logs, "Connected to: "), peers.size()) << "a peer was connected to twice";
  EXPECT_EQ(peers.size(), nodes);
}

// The established TCP connections of this machine whose remote end is one of `ports`, as (local
// port, remote port) pairs.
std::set<std::pair<unsigned, unsigned>> connections_to(const std::set<unsigned>& ports) {
  std::set<std::pair<unsigned, unsigned>> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "01") continue;  // established
      const auto port = [](const std::string& address) {
        return static_cast<unsigned>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
      };
      if (ports.contains(port(remote))) out.emplace(port(local), port(remote));
    }
  }
  return out;
}

// A long-lived client keeps a connection to a node only while the request-response keep-alive
// holds it after the last exchange (at least as long as a result action waits for its next
// message; both shortened here); the next operation dials the nodes again.
TEST(ClientConnections, IdleConnectionsCloseAndTheNextOperationDialsAgain) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  managers::result::ResultSettings quick;
  quick.action_idle_limit = 1s;
  Session s({}, false, quick);
  ASSERT_TRUE(s.ready());
  std::set<unsigned> node_ports;
  for (const auto& a : s.cluster->bootnodes()) {
    const std::string text = a.to_string();
    const auto at = text.find("/tcp/") + 5;
    node_ports.insert(static_cast<unsigned>(std::stoul(text.substr(at, text.find('/', at) - at))));
  }
  const auto before = connections_to(node_ports);
  p2p_transport::TransportTuning tuning;
  tuning.connection_keep_alive = 1s;
  auto built = s.build("lifetime idle connections", s.user, p2p_transport::ConnectionMode::dialer(), {}, s.contract_hex,
                       1, tuning);
  ASSERT_TRUE(built);
  Client& c = built->client;
  ASSERT_TRUE(run(s.rt, c.cluster_information(s.cluster->id())));
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(41)));
  auto store = run(s.rt, c.store_secrets(s.cluster->id(), std::nullopt, one, std::nullopt));
  ASSERT_TRUE(store) << store.error().display();
  auto mine = [&] {
    std::set<std::pair<unsigned, unsigned>> out;
    for (const auto& e : connections_to(node_ports))
      if (!before.contains(e)) out.insert(e);
    return out;
  };
  const std::size_t used = mine().size();
  EXPECT_GE(used, s.cluster->peers().size()) << "the client is not connected to every node";
  // Nothing keeps them now: they close a keep-alive after the last exchange.
  (void)testkit::eventually(15s, [&] { return mine().empty(); });
  EXPECT_TRUE(mine().empty()) << mine().size() << " of the client's " << used << " connections stayed open";
  auto got = run(s.rt, c.retrieve_secret(s.cluster->id(), *store, "a"));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(text_of(got->second), "41");
  EXPECT_FALSE(mine().empty());
}

TEST(ClientLifetime, ConstructionsThatFailOrEndAtOnceLeaveNothingBehind) {
  runtime::Runtime rt(2);
  auto parameters = [](std::string seed, std::string wallet_key, p2p_transport::ConnectionMode mode) {
    ClientParameters p;
    p.node_key = p2p_transport::NodePrivateKey::seed(seed);
    p.connection_mode = std::move(mode);
    p.payments = PaymentsConfig{"http://127.0.0.1:1", std::move(wallet_key), 31337, "0x" + std::string(40, '1'), ""};
    p.client_name = "lifetime-tests";
    return p;
  };
  const std::string good_key = "0x" + std::string(63, '0') + "1";
  one_client_on_every_worker(rt);
  const std::size_t fds = open_descriptors();
  const std::string before = descriptor_list();
  const std::size_t thread_count = threads();
  for (int i = 0; i < 30; ++i) {
    const std::uint16_t port = free_port();
    const auto listen = p2p_transport::ConnectionMode::direct("/ip4/127.0.0.1/tcp/" + std::to_string(port));
    {  // the payer refuses its key after the transport listens
      auto failed = Client::create(rt, parameters("lifetime failed " + std::to_string(i), "not a key", listen));
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().display(), "creating payer");
    }
    {  // built and dropped at once, without bootnodes
      auto built = Client::create(rt, parameters("lifetime idle " + std::to_string(i), good_key, listen));
      ASSERT_TRUE(built) << built.error().display();
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor again(io);
    boost::system::error_code ec;
    again.open(boost::asio::ip::tcp::v4(), ec);
    again.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_FALSE(ec) << "port " << port << " is still held: " << ec.message();
  }
  EXPECT_EQ(open_descriptors(), fds) << descriptor_list() << "\nbefore:" << before;
  EXPECT_EQ(threads(), thread_count);
}

TEST(ClientLifetime, TwoLiveClientsCannotShareANodeKey) {
  runtime::Runtime rt(2);
  auto parameters = [] {
    ClientParameters p;
    p.node_key = p2p_transport::NodePrivateKey::seed("lifetime shared key");
    p.payments =
        PaymentsConfig{"http://127.0.0.1:1", "0x" + std::string(63, '0') + "1", 31337, "0x" + std::string(40, '1'), ""};
    return p;
  };
  {
    auto first = Client::create(rt, parameters());
    ASSERT_TRUE(first) << first.error().display();
    auto second = Client::create(rt, parameters());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "another client of this process uses the same node key");
  }
  // Once the first has gone, the key is free again.
  auto later = Client::create(rt, parameters());
  EXPECT_TRUE(later) << later.error().display();
}

// An operation still running when its client is closed ends for its caller with the closed-client
// text in its own error type, and so does a wait for a compute event; the client then goes at once.
TEST(ClientLifetime, AnOperationInFlightEndsWithTheClosedText) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  using B = test_cluster::Behaviour;
  Session s(test_cluster::ClusterConfig{.behaviours = {B::Honest, B::Honest, B::NeverAnswer}});
  ASSERT_TRUE(s.ready());
  auto& c = s.c();
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(5)));
  // The waits below outlive nothing they use: the client ends them before it goes.
  auto stored = std::make_shared<std::promise<std::expected<Uuid, op_errors::StoreSecretError>>>();
  auto stored_future = stored->get_future();
  auto store = c.store_secrets(s.cluster->id(), std::nullopt, one, std::nullopt);
  boost::asio::co_spawn(
      s.rt.executor(),
      [](auto store, auto stored) -> boost::asio::awaitable<void> { stored->set_value(co_await std::move(store)); }(
                                      std::move(store), stored),
      boost::asio::detached);
  auto event_ended = std::make_shared<std::promise<bool>>();
  auto event_future = event_ended->get_future();
  boost::asio::co_spawn(
      s.rt.executor(),
      [](ComputeEventReceiver* events, auto ended) -> boost::asio::awaitable<void> {
        auto e = co_await events->recv();
        ended->set_value(!e.has_value());
      }(&s.client->compute_events, event_ended),
      boost::asio::detached);
  // The store is under way once its action runs (the silent node holds it there).
  const auto actions = s.client->dealer_context.store_secret.actions;
  auto* directory =
      dynamic_cast<md::RegistryDirectory<md::actions::StoreSecretDealer, md::dm::StoreSecretDealerMessage>*>(
          actions.get());
  ASSERT_NE(directory, nullptr);
  ASSERT_TRUE(testkit::eventually(20s, [&] { return directory->registry().size() > 0; }))
      << "the store's action did not start";
  ASSERT_EQ(stored_future.wait_for(0s), std::future_status::timeout);

  const auto closing = std::chrono::steady_clock::now();
  c.lifetime()->close();
  ASSERT_EQ(stored_future.wait_for(10s), std::future_status::ready);
  auto r = stored_future.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "dealer unexpected error: the client is closed");
  ASSERT_EQ(event_future.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(event_future.get()) << "a compute event arrived instead of the end";
  s.client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
  EXPECT_EQ(directory->registry().size(), 0u);
}

// A node that takes every message and acknowledges none: its handler waits until its runtime goes.
struct SilentNode {
  std::unique_ptr<runtime::Runtime> rt = std::make_unique<runtime::Runtime>(2);
  std::optional<p2p::Swarm> swarm;
  std::optional<p2p::request_response::RequestResponse> rr;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t arrived = 0;
  std::optional<p2p::Multiaddr> address;  // with its /p2p part

  SilentNode() {
    swarm.emplace(rt->executor(), p2p::identity::Keypair::generate());
    auto config = p2p::request_response::transport_message_config();
    config.request_timeout = 60s;
    rr.emplace(*swarm, config, [this](const p2p::PeerId&, p2p::request_response::Bytes) { return hold_forever(this); });
    auto bound = swarm->listen(*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    if (bound) address = bound->with(p2p::multiaddr_component::P2p{swarm->local_peer_id()});
  }
  ~SilentNode() {
    std::promise<void> stopped;
    boost::asio::co_spawn(
        rt->executor(), [](p2p::Swarm& s) -> boost::asio::awaitable<void> { co_await s.stop(); }(*swarm),
        [&](const std::exception_ptr&) { stopped.set_value(); });
    stopped.get_future().wait();
    rr.reset();
    swarm.reset();
    rt.reset();
  }
  static p2p::Task<p2p::Result<p2p::request_response::Bytes>> hold_forever(SilentNode* node) {
    {
      std::lock_guard lock(node->mutex);
      ++node->arrived;
    }
    node->changed.notify_all();
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, 1h);
    boost::system::error_code ec;
    co_await never.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return p2p::fail(p2p::ErrorKind::Other, "no answer");
  }
  bool wait_arrived(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return arrived >= n; });
  }
};

// A send through the client's transport service; its coroutine holds nothing of the client record.
boost::asio::awaitable<void> send_to(std::shared_ptr<cvm_runtime::services::transport::TransportService> transport,
                                     basic_types::PartyId party) {
  namespace msgs = cvm_runtime::messages;
  namespace dm = cvm_runtime::managers::dealer::messages;
  const Uuid action = boost::uuids::random_generator()();
  auto message = msgs::TransportMessage::from_dealer(msgs::DealerManagerMessage::make<"StoreSecret">(
      action, dm::StoreSecretDealerMessage::from(dm::StoreSecretActionResult::ok(action, action))));
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> batch;
  batch.push_back(cvm_runtime::services::transport::PartyTransportMessage::make(std::move(party), std::move(message)));
  (void)co_await transport->send_messages(std::move(batch));
}

// A client whose tasks do not end within its ending limit (cut to nothing here, as when its
// transport's run is stuck behind its work) still closes its connections before it goes: its owner
// may destroy the runtime next, while the node holds its end of the connection open and every send
// still waits for the node's acknowledgement, and nothing of the connection or the exchanges is left
// unreachable.
TEST(ClientLifetime, AClientWhoseEndingGivesUpStillClosesItsConnections) {
  constexpr std::size_t kSends = 40;
  runtime::testing::LogCapture logs(spdlog::level::warn);
  SilentNode node;
  ASSERT_TRUE(node.address);
  auto rt = std::make_unique<runtime::Runtime>(4);
  {
    ClientParameters p = offline_parameters("lifetime forced stop");
    p.bootnodes = {node.address->to_string()};
    p2p_transport::TransportTuning tuning;
    tuning.request_timeout = 60s;
    auto built = corvane_client::detail::construct(*rt, std::move(p), tuning);
    ASSERT_TRUE(built) << built.error().display();
    const basic_types::PartyId party(node.swarm->local_peer_id().bytes());
    for (std::size_t i = 0; i < kSends; ++i)
      boost::asio::co_spawn(rt->executor(), send_to(built->dealer_context.queries.transport, party),
                            boost::asio::detached);
    ASSERT_TRUE(node.wait_arrived(kSends)) << "the node took " << node.arrived << " of " << kSends << " messages";
    built->client.lifetime()->set_ending_limit(0ms);
  }
  // The transport's value may still be under way when the runtime goes: it goes with the runtime
  // without waiting for a worker that has stopped.
  rt.reset();
  EXPECT_EQ(lines_with(logs, "did not close in time"), 0u) << problems(logs);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory of the client's connections was left unreachable";
#endif
}

}  // namespace
