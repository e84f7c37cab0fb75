// The client's construction, and the client over the real stack (transport, router, dealer
// manager, quote action) against the local node cluster.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/client.hpp"
#include "client/detail/construction.hpp"
#include "client/managers/dealer/api/quote.hpp"
#include "runtime/spawn.hpp"
#include "runtime/testing/log_capture.hpp"
#include "test_cluster/cluster.hpp"

namespace {

using namespace corvane_client;
using namespace std::chrono_literals;
namespace co = cvm_runtime::managers::coordination::messages;

// Each test owns its runtime: the client's tasks live as long as it, and end with it.
template <class T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  auto r = runtime::block_on(rt, std::move(body));
  if (!r) throw std::runtime_error("test body did not finish");
  return std::move(*r);
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (auto* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

bool can_bind(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  boost::system::error_code ec;
  a.open(boost::asio::ip::tcp::v4(), ec);
  if (ec) return false;
  a.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

PaymentsConfig payments_config() {
  return PaymentsConfig{"http://127.0.0.1:1", "0x" + std::string(63, '0') + "1", 31337, "0x" + std::string(40, '1'),
                        "any text at all"};
}

ClientParameters parameters(std::vector<std::string> bootnodes = {},
                            p2p_transport::ConnectionMode mode = p2p_transport::ConnectionMode::dialer(),
                            std::string_view node_seed = "client test node") {
  ClientParameters p;
  p.node_key = p2p_transport::NodePrivateKey::seed(node_seed);
  p.bootnodes = std::move(bootnodes);
  p.connection_mode = std::move(mode);
  p.payments = payments_config();
  p.client_name = "client-tests";
  return p;
}

TEST(BuildVersion, HasTheFixedFormat) {
  const std::string v = build_version();
  EXPECT_TRUE(std::regex_match(
      v, std::regex(
             R"(client/0\.1\.0 \(commit: [0-9a-f]{40}; ts: [0-9]+; date: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00\))")))
      << v;
  const std::string commit(40, 'a');
  EXPECT_EQ(version_text(commit, 0), "client/0.1.0 (commit: " + commit + "; ts: 0; date: 1970-01-01T00:00:00+00:00)");
  EXPECT_EQ(version_text(commit, 1700000000),
            "client/0.1.0 (commit: " + commit + "; ts: 1700000000; date: 2023-11-14T22:13:20+00:00)");
  EXPECT_EQ(version_text(commit, 18446744073709551615ull),
            "client/0.1.0 (commit: " + commit + "; ts: 18446744073709551615; date: )");
}

TEST(Construction, FailuresCarryTheirContext) {
  runtime::Runtime rt(2);
  auto party = detail::party_from_node_key(p2p_transport::NodePrivateKey::base58("0OIl"));
  ASSERT_FALSE(party);
  EXPECT_EQ(party.error().display(), "creating peer id from private key");
  ASSERT_NE(party.error().source(), nullptr);

  // A key the transport refuses: its error comes back unchanged, without the peer-id context.
  auto bad_key = parameters();
  bad_key.node_key = p2p_transport::NodePrivateKey::base58("0OIl");
  auto refused = Client::create(rt, std::move(bad_key));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display(), "creating peer id from private key");

  auto bad_payer = parameters();
  bad_payer.payments.private_key = "not a key";
  auto failed = Client::create(rt, std::move(bad_payer));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "creating payer");
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_EQ(failed.error().source()->display().rfind("parsing private key", 0), 0u) << failed.error().debug();
}

TEST(Construction, AFailedConstructionLeavesNoThreadOrPortBehind) {
  runtime::Runtime rt(2);
  const std::size_t threads = thread_count();
  const std::uint16_t port = free_port();
  auto p = parameters({}, p2p_transport::ConnectionMode::direct("127.0.0.1:" + std::to_string(port)));
  p.payments.private_key = "not a key";
  auto failed = Client::create(rt, std::move(p));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(eventually([&] { return can_bind(port); })) << "the transport still holds port " << port;
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads; })) << thread_count() << " > " << threads;
}

TEST(Construction, WithoutAUserKeyTheUserIdIsEmpty) {
  runtime::Runtime rt(2);
  auto built = Client::create(rt, parameters());
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->first.user_id().text(), "");
  EXPECT_EQ(built->first.party_id(),
            *detail::party_from_node_key(p2p_transport::NodePrivateKey::seed("client test node")));

  auto with_key = parameters({}, p2p_transport::ConnectionMode::dialer(), "client test keyed node");
  auto key = user_keypair::UserKeypair::from_seed("client test user");
  ASSERT_TRUE(key);
  with_key.user_key = *key;
  auto keyed = Client::create(rt, std::move(with_key));
  ASSERT_TRUE(keyed);
  const auto& pk = key->public_key();
  EXPECT_EQ(keyed->first.user_id(),
            cvm_runtime::users::UserId::from_public_key(std::span<const std::uint8_t>(pk.data(), pk.size())));
  EXPECT_FALSE(keyed->first.user_id().text().empty());
}

// The tracing set-up runs once per process, from the first construction. Each case runs in a
// process of its own (a death test re-runs this program), where no client was built before.
int constructions_with_tracing_switched_on(const char* config_file, const char* json_path) {
  setenv("ENABLE_COR_CLIENT_TRACING", "", 1);  // any value switches it on, the empty one too
  if (config_file) setenv("COR_CLIENT_TRACING_CONFIG", config_file, 1);
  if (json_path) {
    setenv("JSON_PATH", json_path, 1);  // every variable of the environment is a setting
    setenv("COR_LOG", "info", 1);
  }
  runtime::Runtime rt(2);
  testing::internal::CaptureStderr();
  auto first = Client::create(rt, parameters());
  auto second = Client::create(rt, parameters({}, p2p_transport::ConnectionMode::dialer(), "client test second node"));
  const std::string err = testing::internal::GetCapturedStderr();
  if (!first || !second) return 2;  // a failed set-up never fails a construction
  std::size_t notices = 0;
  for (auto at = err.find("Failed to setup tracing: "); at != std::string::npos;
       at = err.find("Failed to setup tracing: ", at + 1))
    ++notices;
  if (!json_path) return notices == 1 ? 0 : 3;
  if (notices != 0) return 4;
  // The components' lines reach the file the environment named.
  const bool logged = eventually([&] {
    std::FILE* f = std::fopen(json_path, "rb");
    if (!f) return false;
    std::string text(1 << 16, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text.find("Starting dealer manager") != std::string::npos;
  });
  return logged ? 0 : 5;
}

// The child ends through the exit handlers, where the leak checker looks at what the two clients
// left behind.
TEST(Construction, SetsUpTracingOncePerProcessFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A configuration file that does not exist: one notice on standard error for two constructions,
  // both of which succeed.
  EXPECT_EXIT(std::exit(constructions_with_tracing_switched_on("/nonexistent/tracing.yaml", nullptr)),
              testing::ExitedWithCode(0), "");
  // A JSON file named by the environment, with INFO passed by the level filter.
  const std::string json = testing::TempDir() + "client_test_tracing_" + std::to_string(::getpid()) + ".json";
  std::remove(json.c_str());
  EXPECT_EXIT(std::exit(constructions_with_tracing_switched_on(nullptr, json.c_str())), testing::ExitedWithCode(0), "");
  std::remove(json.c_str());
}

// Over the real stack: the local cluster, found through its bootnodes.
struct Against {
  runtime::Runtime rt{4};
  std::unique_ptr<test_cluster::Cluster> cluster;
  std::optional<detail::Constructed> client;
  Against() {
    auto c = test_cluster::Cluster::start();
    if (!c) {
      ADD_FAILURE() << c.error().display();
      return;
    }
    cluster = std::move(*c);
    std::vector<std::string> bootnodes;
    for (const auto& a : cluster->bootnodes()) bootnodes.push_back(a.to_string());
    auto built = detail::construct(rt, parameters(std::move(bootnodes)));
    if (!built) {
      ADD_FAILURE() << built.error().display();
      return;
    }
    client.emplace(std::move(*built));
  }
};

// The warnings and errors of a run, shown when a test fails.
std::string problems(const runtime::testing::LogCapture& logs) {
  std::string out;
  for (const auto& r : logs.records())
    if (r.level >= spdlog::level::warn) out += "\n  " + r.target + ": " + r.message;
  return out;
}

TEST(AgainstTheLocalCluster, ClusterInformationAndAQuoteRoundTrip) {
  runtime::testing::LogCapture logs(spdlog::level::info);
  Against s;
  ASSERT_TRUE(s.cluster && s.client);
  auto& client = s.client->client;
  auto descriptor = run(s.rt, client.cluster_information(s.cluster->id()));
  ASSERT_TRUE(descriptor) << descriptor.error().display() << problems(logs);
  EXPECT_EQ(descriptor->id, s.cluster->id());
  const basic_types::PartyId leader(s.cluster->leader().bytes());
  EXPECT_EQ(descriptor->leader, leader);
  EXPECT_EQ(descriptor->parties.size(), s.cluster->peers().size());
  for (const auto& peer : s.cluster->peers())
    EXPECT_TRUE(descriptor->parties.contains(basic_types::PartyId(peer.bytes())));
  EXPECT_EQ(descriptor->polynomial_degree, s.cluster->config().polynomial_degree);

  co::QuoteRequest request{
      s.cluster->id(), {variables::blinding_factors::Input("a")}, co::QuotedOperation::make<"StandaloneStore">()};
  auto quote = run(s.rt, managers::dealer::api::get_signed_quote(s.client->dealer_context.quote, request, leader));
  ASSERT_TRUE(quote) << quote.error().display() << problems(logs);
  EXPECT_FALSE(quote->first.signature.empty());
  const auto& counts = quote->second.requirements.requirements;
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.begin()->second, 1u);

  // The leader's error for another cluster reaches the caller as its text.
  request.cluster_id = boost::uuids::uuid{};
  auto refused = run(s.rt, managers::dealer::api::request_quote(s.client->dealer_context.quote, request, leader));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cluster not found");
}

}  // namespace
