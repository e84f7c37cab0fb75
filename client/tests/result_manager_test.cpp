// The result manager against a transport that only counts and a discovery cache that knows the
// cluster: announcements verified ahead on the runtime's workers still take effect in arrival
// order, every check still refuses what it refused, and the shares behind an announcement find the
// action it started, also when more messages arrive than may wait for verifications, and also
// when they reach the router's check while their announcement is still being verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/uuid/random_generator.hpp>

#include "client/managers/result/manager.hpp"
#include "cvm_runtime/providers/storage/repository.hpp"
#include "result_side.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace corvane_client;
using namespace result_side;
using managers::result::ResultManager;

// Room for every message a test posts: a send to a full mailbox is refused, not held.
constexpr std::size_t kMailbox = 4096;

std::optional<user_keypair::UserKeypair> test_user() {
  auto made = user_keypair::UserKeypair::from_seed("result manager test");
  if (!made) return std::nullopt;
  return std::move(*made);
}

// A hold on the manager's signature checks: each check waits until the test lets them all go, and
// the test can wait until a given number of them are waiting.
class HeldChecks {
 public:
  ResultManager::Verified check(ResultManager::Announcement announcement) {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    return std::move(announcement).verify();
  }
  bool wait_until_waiting(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t waiting_ = 0;
  bool open_ = false;
};

// A result manager on a runtime of 4 workers, its event channel, the parties of the cluster, and
// the router's check of node messages as the client builds it.
struct ResultSide {
  explicit ResultSide(managers::result::ResultSettings settings = big(), std::shared_ptr<HeldChecks> hold = nullptr)
      : held(std::move(hold)) {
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
    manager.emplace(actask::rt::spawn<ResultManager>(
        rt, kMailbox, [&, tx = std::move(tx)](actask::TaskSender<ResultManager>& self) mutable {
          ResultManager made(self, me, user_id, transport, registry, storage, std::move(tx), settings,
                             std::make_shared<KnownCluster>(), actask::system_clock(), announced);
          if (held)
            made.verify_with([held = held](ResultManager::Announcement a) { return held->check(std::move(a)); });
          return made;
        }));
  }
  // The checks held are let go, the actions still running are stopped, and gone before the runtime is.
  ~ResultSide() {
    if (held) held->let_go();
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

  // The router's check of one message: nothing, or why it refuses it.
  std::expected<void, std::string> admit(const Message& message) const { return admission(message); }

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

  std::shared_ptr<HeldChecks> held;
  runtime::Runtime rt{4};
  std::shared_ptr<ComputeEventReceiver> events;
  std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>();
  const PartyId me = party(0), dealer = party(1);
  std::vector<PartyId> nodes;
  std::optional<user_keypair::UserKeypair> user = test_user();
  managers::result::ComputeResultRegistry registry{rt};
  managers::result::AnnouncedComputations announced;
  cvm_runtime::manager::Admission<cvm_runtime::managers::result::messages::ResultManagerMessage> admission =
      cvm_runtime::manager::result_admission(managers::result::result_party_lookup(registry, announced));
  std::optional<actask::TaskSender<ResultManager>> manager;
};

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
  ASSERT_GT(messages.size(), ResultManager::kMaxWaiting);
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
  EXPECT_EQ(side.announced.size(), 0u) << "a placeholder outlived its announcement";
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

// The nodes' shares reach the router's check while the announcement's signature check is held on
// another worker: the router lets each compute node's share through (it is refused nowhere) and
// the manager hands it to the action once the announcement has started it, so the computation
// finishes with its output. A stranger's share, and a share of a computation never announced, are
// still refused with the router's text.
TEST(ResultManager, SharesThatComeWhileTheirAnnouncementIsVerifiedReachItsAction) {
  auto held = std::make_shared<HeldChecks>();
  ResultSide side(ResultSide::big(), held);
  ASSERT_TRUE(side.user && side.manager);
  const Uuid id = boost::uuids::random_generator()();
  auto messages = computation(id, Flaw::None, *side.user, side.dealer, side.nodes, side.me);
  ASSERT_FALSE(messages.empty());
  side.post({std::move(messages.front())});
  ASSERT_TRUE(held->wait_until_waiting(1)) << "the announcement's check never began";

  const Uuid never = boost::uuids::random_generator()();
  auto unknown = computation(never, Flaw::None, *side.user, side.dealer, side.nodes, side.me);
  ASSERT_FALSE(unknown.empty());
  Message stranger = messages[1];
  stranger.party = party(77);
  struct Case {
    const char* what;
    const Message& message;
    std::string refusal;  // empty: let through
  };
  const std::string no_action = "no action " + cvm_runtime::uuid_text(id) + " is running";
  const std::vector<Case> cases{
      {"a stranger's share", stranger, no_action},
      {"a share of a computation never announced", unknown[1],
       "no action " + cvm_runtime::uuid_text(never) + " is running"},
  };
  for (const auto& c : cases) {
    auto admitted = side.admit(c.message);
    ASSERT_FALSE(admitted) << c.what << " was let through";
    EXPECT_EQ(admitted.error(), c.refusal) << c.what;
  }
  std::vector<Message> shares;
  for (std::size_t i = 1; i < messages.size(); ++i) {
    auto admitted = side.admit(messages[i]);
    EXPECT_TRUE(admitted) << "the share of node " << i << " was refused: " << admitted.error();
    if (admitted) shares.push_back(std::move(messages[i]));
  }
  side.post(std::move(shares));
  held->let_go();

  const auto events = side.take(2);
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ComputeScheduled>(events[0]));
  EXPECT_EQ(std::get<ComputeScheduled>(events[0]).compute_id, id);
  ASSERT_TRUE(std::holds_alternative<ComputeFinished>(events[1]));
  EXPECT_EQ(std::get<ComputeFinished>(events[1]).compute_id, id);
  EXPECT_TRUE(finished_right(std::get<ComputeFinished>(events[1])));
  EXPECT_EQ(side.announced.size(), 0u) << "the placeholder outlived its announcement";
}

// The shares let through while an announcement was being verified, when the announcement is then
// refused (each flaw the manager itself catches), start nothing and are refused with the line the
// router writes for a share of no running action; after the announcement the router refuses the
// computation's shares again, and the next computation is the next thing heard of.
TEST(ResultManager, SharesLetThroughForARefusedAnnouncementAreRefusedAsTheRouterWould) {
  for (const Flaw flaw : {Flaw::Signature, Flaw::Key, Flaw::NotNamed}) {
    SCOPED_TRACE(static_cast<int>(flaw));
    runtime::testing::LogCapture logs(spdlog::level::warn);
    auto held = std::make_shared<HeldChecks>();
    ResultSide side(ResultSide::big(), held);
    ASSERT_TRUE(side.user && side.manager);
    const Uuid id = boost::uuids::random_generator()();
    auto messages = computation(id, flaw, *side.user, side.dealer, side.nodes, side.me);
    ASSERT_FALSE(messages.empty());
    side.post({std::move(messages.front())});
    ASSERT_TRUE(held->wait_until_waiting(1)) << "the announcement's check never began";
    std::vector<Message> shares;
    for (std::size_t i = 1; i < messages.size(); ++i) {
      auto admitted = side.admit(messages[i]);
      EXPECT_TRUE(admitted) << "the share of node " << i << " was refused: " << admitted.error();
      shares.push_back(messages[i]);
    }
    side.post(std::move(shares));
    held->let_go();

    const std::string no_action = "no action " + cvm_runtime::uuid_text(id) + " is running";
    EXPECT_EQ(logs.wait_for(spdlog::level::warn, no_action, kNodes), kNodes);
    for (const auto& node : side.nodes)
      EXPECT_EQ(
          logs.find(spdlog::level::warn, "Refused Result message from " + node.to_base58() + ": " + no_action).size(),
          1u);
    auto late = side.admit(messages[1]);
    ASSERT_FALSE(late) << "a share was let through after its announcement was refused";
    EXPECT_EQ(late.error(), no_action);
    EXPECT_EQ(side.announced.size(), 0u) << "the placeholder outlived its announcement";

    const Uuid next = boost::uuids::random_generator()();
    side.post(computation(next, Flaw::None, *side.user, side.dealer, side.nodes, side.me));
    const auto events = side.take(2);
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<ComputeScheduled>(events[0]));
    EXPECT_EQ(std::get<ComputeScheduled>(events[0]).compute_id, next);
  }
}

// The signature of an announcement is checked once, here: the router's check lets a forged one
// through from the dealer it names, and the manager refuses it with the authentication line, under
// a budget per sender (a flood of forged announcements writes the budget's lines, the next sound
// computation still runs).
TEST(ResultManager, ForgedAnnouncementsAreRefusedHereUnderABudget) {
  runtime::testing::LogCapture logs(spdlog::level::warn);
  ResultSide side;
  ASSERT_TRUE(side.user && side.manager);
  constexpr std::size_t kForged = 12;
  std::vector<Message> forged;
  for (std::size_t i = 0; i < kForged; ++i) {
    auto one =
        computation(boost::uuids::random_generator()(), Flaw::Signature, *side.user, side.dealer, side.nodes, side.me);
    ASSERT_FALSE(one.empty());
    auto admitted = side.admit(one.front());
    EXPECT_TRUE(admitted) << "the router checked the signature: " << admitted.error();
    forged.push_back(std::move(one.front()));
  }
  side.post(std::move(forged));
  const Uuid next = boost::uuids::random_generator()();
  side.post(computation(next, Flaw::None, *side.user, side.dealer, side.nodes, side.me));
  const auto events = side.take(2);
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ComputeScheduled>(events[0]));
  EXPECT_EQ(std::get<ComputeScheduled>(events[0]).compute_id, next);
  // Every forged one took effect before the sound one did.
  EXPECT_EQ(logs.find(spdlog::level::warn, "Error authenticating message for compute operation: ").size(), 5u);
}

}  // namespace
