// The result manager against a transport that only counts and a discovery cache that knows the
// cluster: announcements verified ahead on the runtime's workers still take effect in arrival
// order, every check still refuses what it refused, and the shares behind an announcement find the
// action it started, also when more messages arrive than may wait for verifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/uuid/random_generator.hpp>

#include "client/managers/result/manager.hpp"
#include "cvm_runtime/providers/storage/repository.hpp"
#include "math/modular/modular.hpp"
#include "user_keypair/user_keypair.hpp"

namespace {

using namespace corvane_client;
using basic_types::PartyId;
using basic_types::PartyMessage;
using cvm_runtime::Uuid;
namespace rm = cvm_runtime::managers::result::messages;
namespace msgs = cvm_runtime::messages;
namespace tr = cvm_runtime::services::transport;
using M = math::U64SafePrime;
using Number = math::ModularNumber<M>;
using Message = PartyMessage<rm::ResultManagerMessage>;

constexpr std::size_t kNodes = 5;
constexpr std::uint64_t kDegree = 2;
constexpr std::uint64_t kOutput = 42;
// Room for every message a test posts: a send to a full mailbox is refused, not held.
constexpr std::size_t kMailbox = 4096;

class CountingTransport final : public tr::TransportService {
 public:
  boost::asio::awaitable<tr::SendResult> send_messages(std::vector<tr::PartyTransportMessage> messages) override {
    sent.fetch_add(messages.size(), std::memory_order_relaxed);
    co_return tr::SendResult{};
  }
  boost::asio::awaitable<tr::SendResult> send(PartyId, const msgs::TransportMessage&) override {
    sent.fetch_add(1, std::memory_order_relaxed);
    co_return tr::SendResult{};
  }
  std::atomic<std::size_t> sent{0};
};

class KnownCluster final : public cvm_runtime::services::cluster_discovery::DiscoveryService {
 public:
  boost::asio::awaitable<std::expected<cvm_runtime::cluster_descriptor::ClusterDescriptor, actask::GeneralError>>
  cluster_descriptor(Uuid) override {
    co_return std::unexpected(actask::GeneralError("not asked here"));
  }
  std::optional<cvm_runtime::cluster_descriptor::ClusterDescriptor> cached_with_parties(
      const std::vector<PartyId>&) const override {
    cvm_runtime::cluster_descriptor::ClusterDescriptor known;
    known.polynomial_degree = kDegree;
    known.prime = math::EncodedModulo::U64SafePrime;
    return known;
  }
};

PartyId party(std::uint8_t n) { return PartyId(std::vector<std::uint8_t>{0x00, 0x24, 0x08, 0x01, n}); }

// What is wrong with a computation's announcement, if anything.
enum class Flaw { None, Signature, Key, Sender, NotNamed };

// The announcement of one computation, then each compute node's shares of output "c".
std::vector<Message> computation(const Uuid& id, Flaw flaw, const user_keypair::UserKeypair& user,
                                 const PartyId& dealer, const std::vector<PartyId>& nodes, const PartyId& me) {
  std::vector<Message> out;
  const std::vector<PartyId> results = flaw == Flaw::NotNamed ? std::vector<PartyId>{party(99)} : std::vector{me};
  auto announcement =
      rm::ScheduleComputeResult::new_(id, dealer, nodes, results, kDegree, math::EncodedModulo::U64SafePrime);
  auto signed_announcement =
      cvm_runtime::authentication_message::AuthenticationMessage<rm::ScheduleComputeResult>::sign(user, announcement);
  EXPECT_TRUE(signed_announcement);
  if (!signed_announcement) return {};
  if (flaw == Flaw::Signature) signed_announcement->authentication_token[7] ^= 1;
  if (flaw == Flaw::Key) signed_announcement->public_key.assign(32, 0);  // y = 0: a point of order 4
  out.push_back({flaw == Flaw::Sender ? nodes[0] : dealer,
                 rm::ResultManagerMessage::make<"ScheduleComputeResult">(std::move(*signed_announcement))});
  std::vector<PartyId> sorted = nodes;
  std::sort(sorted.begin(), sorted.end());
  std::vector<Number> poly{Number::from_u64(kOutput)};
  for (std::uint64_t k = 0; k < kDegree; ++k) poly.push_back(Number::from_u64(0x9e3779b97f4a7c15ull * (k + 1)));
  for (const auto& node : nodes) {
    const auto x = Number::from_u64(
        static_cast<std::uint64_t>(std::find(sorted.begin(), sorted.end(), node) - sorted.begin() + 1));
    auto y = Number::zero();
    for (std::size_t k = poly.size(); k-- > 0;) y = y.mul(x).add(poly[k]);
    auto leaf = basic_types::EncodedOutputValue::from_underlying_values({y.encode()},
                                                                        basic_types::QuonType::shamir_share_integer());
    EXPECT_TRUE(leaf);
    if (!leaf) return {};
    variables::PartyEncodedOutputs outputs;
    outputs.outputs.insert_or_assign("c", std::move(*leaf));
    out.push_back({node, rm::ResultManagerMessage::make<"Compute">(
                             id, rm::ComputeResultMessage::make<"StateMachine">(msgs::ComputeResultStateMachineMessage(
                                     rm::SetPartyOutputs{std::move(outputs)})))});
  }
  return out;
}

std::optional<user_keypair::UserKeypair> test_user() {
  auto made = user_keypair::UserKeypair::from_seed("result manager test");
  if (!made) return std::nullopt;
  return std::move(*made);
}

// A result manager on a runtime of 4 workers, its event channel, and the parties of the cluster.
struct ResultSide {
  explicit ResultSide(managers::result::ResultSettings settings = big()) {
    auto [tx, rx] = runtime::mpsc::channel<ComputeEvent>(kComputeEventCapacity);
    events = std::make_shared<ComputeEventReceiver>(std::move(rx));
    for (std::size_t i = 0; i < kNodes; ++i) nodes.push_back(party(static_cast<std::uint8_t>(10 + i)));
    if (!user) {
      ADD_FAILURE() << "the test user's key could not be made";
      return;
    }
    const auto user_id = cvm_runtime::users::UserId::from_public_key(
        std::span<const std::uint8_t>(user->public_key().data(), user->public_key().size()));
    auto storage = cvm_runtime::providers::storage::MemoryRepository<Uuid, ComputedResult>::spawn(rt);
    manager.emplace(actask::rt::spawn<managers::result::ResultManager>(
        rt, kMailbox, [&, tx = std::move(tx)](actask::TaskSender<managers::result::ResultManager>& self) mutable {
          return managers::result::ResultManager(self, me, user_id, transport, registry, storage, std::move(tx),
                                                 settings, std::make_shared<KnownCluster>());
        }));
  }
  // The actions still running are stopped, and gone before the runtime is.
  ~ResultSide() {
    if (manager) (void)manager->stop();
    registry.stop_all();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (registry.size() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  }
  static managers::result::ResultSettings big() {
    managers::result::ResultSettings settings;
    settings.max_actions_per_peer = settings.max_actions = 10000;
    return settings;
  }

  // Posts the messages in order from a thread of its own, as the router hands them on.
  void post(std::vector<Message> messages) {
    std::thread poster([&] {
      for (auto& m : messages) ASSERT_TRUE(manager->send(std::move(m)));
    });
    poster.join();
  }

  // The next `n` events, in the order they came (fewer if they did not all come within 30 s).
  std::vector<ComputeEvent> take(std::size_t n) {
    auto done = std::make_shared<std::promise<std::vector<ComputeEvent>>>();
    auto future = done->get_future();
    boost::asio::co_spawn(
        rt.context(),
        [](std::shared_ptr<ComputeEventReceiver> rx, std::size_t n,
           std::shared_ptr<std::promise<std::vector<ComputeEvent>>> done) -> boost::asio::awaitable<void> {
          std::vector<ComputeEvent> out;
          while (out.size() < n) {
            auto event = co_await rx->recv();
            if (!event) break;
            out.push_back(std::move(*event));
          }
          done->set_value(std::move(out));
        }(events, n, done),
        boost::asio::detached);
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the events did not all come within 30 s";
      return {};
    }
    return future.get();
  }

  runtime::Runtime rt{4};
  std::shared_ptr<ComputeEventReceiver> events;
  std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>();
  const PartyId me = party(0), dealer = party(1);
  std::vector<PartyId> nodes;
  std::optional<user_keypair::UserKeypair> user = test_user();
  managers::result::ComputeResultRegistry registry{rt};
  std::optional<actask::TaskSender<managers::result::ResultManager>> manager;
};

bool finished_right(const ComputeFinished& f) {
  if (!f.outputs) return false;
  const auto c = f.outputs->find("c");
  const auto* value = c == f.outputs->end() ? nullptr : c->second.get_if<basic_types::QuonValueKind::SecretInteger>();
  return value && value->value().str() == std::to_string(kOutput);
}

// Many computations at once, more messages than may wait for verifications, every flaw among
// them: each sound one is scheduled in the order of its announcement and finishes with its output
// (its shares came behind an announcement still being verified); a flawed one starts nothing, and
// its shares find no action.
TEST(ResultManager, AnnouncementsVerifiedAheadTakeEffectInArrivalOrder) {
  ResultSide side;
  ASSERT_TRUE(side.user && side.manager);
  const std::vector<Flaw> pattern{Flaw::None,   Flaw::None,     Flaw::Signature, Flaw::None, Flaw::Key,
                                  Flaw::Sender, Flaw::NotNamed, Flaw::None,      Flaw::None};
  constexpr std::size_t kComputations = 400;
  std::vector<Uuid> sound;
  std::vector<Uuid> flawed;
  std::vector<Message> messages;
  for (std::size_t i = 0; i < kComputations; ++i) {
    const Uuid id = boost::uuids::random_generator()();
    const Flaw flaw = pattern[i % pattern.size()];
    (flaw == Flaw::None ? sound : flawed).push_back(id);
    auto one = computation(id, flaw, *side.user, side.dealer, side.nodes, side.me);
    ASSERT_FALSE(one.empty());
    std::move(one.begin(), one.end(), std::back_inserter(messages));
  }
  ASSERT_GT(messages.size(), managers::result::ResultManager::kMaxWaiting);
  side.post(std::move(messages));
  const auto events = side.take(2 * sound.size());
  ASSERT_EQ(events.size(), 2 * sound.size());

  std::vector<Uuid> scheduled;
  std::set<Uuid> finished;
  for (const auto& event : events) {
    if (const auto* s = std::get_if<ComputeScheduled>(&event)) {
      scheduled.push_back(s->compute_id);
    } else {
      const auto& f = std::get<ComputeFinished>(event);
      EXPECT_TRUE(std::find(scheduled.begin(), scheduled.end(), f.compute_id) != scheduled.end())
          << "Finished before Scheduled";
      EXPECT_TRUE(finished_right(f));
      EXPECT_TRUE(finished.insert(f.compute_id).second) << "finished twice";
    }
  }
  EXPECT_EQ(scheduled, sound);
  EXPECT_EQ(finished, std::set<Uuid>(sound.begin(), sound.end()));

  // Nothing more came for the flawed ones: one more sound computation is the next thing heard of.
  const Uuid last = boost::uuids::random_generator()();
  side.post(computation(last, Flaw::None, *side.user, side.dealer, side.nodes, side.me));
  const auto tail = side.take(2);
  ASSERT_EQ(tail.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ComputeScheduled>(tail[0]));
  EXPECT_EQ(std::get<ComputeScheduled>(tail[0]).compute_id, last);
  ASSERT_TRUE(std::holds_alternative<ComputeFinished>(tail[1]));
  EXPECT_EQ(std::get<ComputeFinished>(tail[1]).compute_id, last);
}

// The bound per peer counts in arrival order: of announcements verified at once, the first ones up
// to the bound start their actions and the rest start nothing.
TEST(ResultManager, TheBoundPerPeerAdmitsTheFirstAnnouncements) {
  auto settings = ResultSide::big();
  settings.max_actions_per_peer = 3;
  ResultSide side(settings);
  ASSERT_TRUE(side.user && side.manager);
  std::vector<Uuid> ids;
  std::vector<Message> announcements;
  std::vector<std::vector<Message>> shares;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(boost::uuids::random_generator()());
    auto one = computation(ids.back(), Flaw::None, *side.user, side.dealer, side.nodes, side.me);
    ASSERT_FALSE(one.empty());
    announcements.push_back(std::move(one.front()));  // no shares yet: the actions keep running
    shares.emplace_back(std::make_move_iterator(one.begin() + 1), std::make_move_iterator(one.end()));
  }
  side.post(std::move(announcements));
  // A sound computation of this client's own dealing is not bounded here: it comes after them all.
  const Uuid own = boost::uuids::random_generator()();
  auto mine = computation(own, Flaw::None, *side.user, side.me, side.nodes, side.me);
  side.post({std::move(mine.front())});
  const auto events = side.take(4);
  ASSERT_EQ(events.size(), 4u);
  std::vector<Uuid> scheduled;
  for (const auto& event : events) {
    ASSERT_TRUE(std::holds_alternative<ComputeScheduled>(event));
    scheduled.push_back(std::get<ComputeScheduled>(event).compute_id);
  }
  EXPECT_EQ(scheduled, (std::vector<Uuid>{ids[0], ids[1], ids[2], own}));
  // The admitted ones finish on their shares.
  for (int i = 0; i < 3; ++i) side.post(std::move(shares[i]));
  const auto finished = side.take(3);
  ASSERT_EQ(finished.size(), 3u);
  for (const auto& event : finished) {
    ASSERT_TRUE(std::holds_alternative<ComputeFinished>(event));
    EXPECT_TRUE(finished_right(std::get<ComputeFinished>(event)));
  }
}

}  // namespace
