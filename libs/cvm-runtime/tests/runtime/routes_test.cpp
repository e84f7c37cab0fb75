#include <gtest/gtest.h>
#include <algorithm>

#include <map>

#include "actask/testing/fake_clock.hpp"
#include "cvm_runtime/handlers/transport.hpp"
#include "cvm_runtime/manager/admission.hpp"
#include "cvm_runtime/managers/start.hpp"
#include "cvm_runtime/services/transport/task_transport_service.hpp"
#include "fakes.hpp"
#include "runtime/testing/log_capture.hpp"
#include "user_keypair/user_keypair.hpp"

// Named (not anonymous) so that the coroutine frames instantiated with them have linkage.
namespace routes_test_types {
struct NoEvents {};
struct Context {
  int value = 7;
};
struct StoredResult {
  int n = 0;
};
// The outcome of a send awaited on the runtime, looked at from the test's thread.
struct Outcome {
  std::mutex mutex;
  std::optional<cvm_runtime::services::transport::SendResult> result;
  std::optional<cvm_runtime::services::transport::SendResult> get() {
    std::lock_guard l(mutex);
    return result;
  }
};
inline boost::asio::awaitable<void> record(boost::asio::awaitable<cvm_runtime::services::transport::SendResult> op,
                                           std::shared_ptr<Outcome> out) {
  auto r = co_await std::move(op);
  std::lock_guard l(out->mutex);
  out->result = std::move(r);
}
}  // namespace routes_test_types

namespace {
using namespace routes_test_types;
using namespace std::chrono_literals;

using namespace cvm_runtime_test;
using handlers::CVMRouter;
using messages::DealerManagerMessage;
using messages::ResultManagerMessage;
using messages::TransportMessage;
namespace dm = managers::dealer::messages;
namespace rm = managers::result::messages;
using services::transport::provider::ReceiveTransportMessage;

// A manager that records what reaches it; `gate` holds it so that its mailbox fills.
template <class M>
struct FakeManager {
  using Error = actask::GeneralError;
  struct Seen {
    std::mutex mutex;
    std::vector<basic_types::PartyMessage<M>> got;
    std::atomic<bool> gate{false};
  };
  std::shared_ptr<Seen> seen;
  std::optional<actask::TaskSender<FakeManager>> self;  // a manager keeps its own handle
  boost::asio::awaitable<std::expected<void, Error>> handle(basic_types::PartyMessage<M> m) {
    while (seen->gate) co_await ::runtime::sleep(std::chrono::milliseconds(5));
    std::lock_guard l(seen->mutex);
    seen->got.push_back(std::move(m));
    co_return std::expected<void, Error>{};
  }
};
using DealerManager = FakeManager<DealerManagerMessage>;
using ResultManager = FakeManager<ResultManagerMessage>;

const user_keypair::UserKeypair keys = *user_keypair::UserKeypair::from_seed("route tests");

std::vector<std::uint8_t> frame(const TransportMessage& m) { return *codec::encode(m); }

TransportMessage dealer_result(Uuid action, Uuid store) {
  return TransportMessage::from_dealer(DealerManagerMessage::make<"StoreSecret">(
      action, dm::StoreSecretDealerMessage::from(dm::StoreSecretActionResult::ok(action, store))));
}
TransportMessage dealer_result(Uuid action) { return dealer_result(action, action); }
TransportMessage result_compute(Uuid action) {
  return TransportMessage::from_result(ResultManagerMessage::make<"Compute">(
      action, rm::ComputeResultMessage::from(dm::ComputeActionResult::ok(action, action))));
}
TransportMessage announcement(const PartyId& named_dealer, bool tamper = false) {
  auto signed_msg = *authentication_message::AuthenticationMessage<rm::ScheduleComputeResult>::sign(
      keys, rm::ScheduleComputeResult::new_(fresh_id(), named_dealer, {party(2)}, {party(3)}, 1,
                                            math::EncodedModulo::U64SafePrime));
  if (tamper) signed_msg.authentication_token[7] ^= 1;  // the signature no longer verifies
  return TransportMessage::from_result(ResultManagerMessage::make<"ScheduleComputeResult">(std::move(signed_msg)));
}

struct Cluster {
  const Uuid dealer_action = fresh_id(), result_action = fresh_id();
  std::vector<PartyId> members{party(1), party(2), party(3)};
  manager::PartyLookup lookup() const {
    return [this](const Uuid& id, const PartyId& p) {
      return manager::standing_of(
          (id == dealer_action || id == result_action) && std::find(members.begin(), members.end(), p) != members.end(),
          id == dealer_action || id == result_action);
    };
  }
};

// A route that counts the copies the router makes of it (one per router copy, that is per
// concurrent handling it starts).
struct CountingRoute final : manager::Route {
  CountingRoute(std::shared_ptr<manager::Route> r, std::shared_ptr<std::atomic<int>> n)
      : inner(std::move(r)), clones(std::move(n)) {}
  boost::asio::awaitable<manager::RouteOutcome> run(manager::PartyTransportMessage m) override {
    return inner->run(std::move(m));
  }
  std::optional<manager::RouteOutcome> try_run(manager::PartyTransportMessage m) override {
    return inner->try_run(std::move(m));
  }
  std::shared_ptr<manager::Route> clone() const override {
    ++*clones;
    return std::make_shared<CountingRoute>(inner->clone(), clones);
  }
  std::shared_ptr<manager::Route> inner;
  std::shared_ptr<std::atomic<int>> clones;
};

struct Rig {
  using Clock = actask::testing::FakeClock;
  Cluster cluster;
  std::shared_ptr<DealerManager::Seen> dealer_seen = std::make_shared<DealerManager::Seen>();
  std::shared_ptr<ResultManager::Seen> result_seen = std::make_shared<ResultManager::Seen>();
  std::optional<actask::TaskSender<DealerManager>> dealer;
  std::optional<actask::TaskSender<ResultManager>> result;
  std::optional<CVMRouter> router;
  explicit Rig(std::size_t capacity = 64, std::chrono::milliseconds limit = manager::kDefaultForwardLimit) {
    dealer = actask::rt::spawn<DealerManager>(test_runtime(), capacity, [&](actask::TaskSender<DealerManager>&) {
      return DealerManager{dealer_seen, std::nullopt};
    });
    result = actask::rt::spawn<ResultManager>(test_runtime(), capacity, [&](actask::TaskSender<ResultManager>&) {
      return ResultManager{result_seen, std::nullopt};
    });
    std::vector<std::shared_ptr<manager::Route>> routes{
        std::make_shared<manager::ManagerRoute<DealerManagerMessage, DealerManager>>(
            dealer->mailbox, manager::dealer_admission(cluster.lookup()), limit),
        std::make_shared<manager::ManagerRoute<ResultManagerMessage, ResultManager>>(
            result->mailbox, manager::result_admission(cluster.lookup()), limit)};
    router.emplace(routes);
    routes_ = std::move(routes);
  }
  // The router as the client runs it: a task on the concurrent loop over the same routes.
  actask::TaskSender<CVMRouter> spawn_router(
      std::shared_ptr<CVMRouter::FailureBudget> budget = CVMRouter::make_budget()) {
    handlers::RouterBuilder builder(16, std::move(budget));
    for (auto& r : routes_) builder.add_route(r->clone());
    return std::move(builder).spawn(test_runtime());
  }
  // The same with routes that count the router's copies of them in `clones`.
  actask::TaskSender<CVMRouter> spawn_counting_router(std::shared_ptr<std::atomic<int>> clones) {
    handlers::RouterBuilder builder(16);
    for (auto& r : routes_) builder.add_route(std::make_shared<CountingRoute>(r->clone(), clones));
    return std::move(builder).spawn(test_runtime());
  }
  ~Rig() {
    dealer_seen->gate = false;
    (void)dealer->stop();
    (void)result->stop();
  }
  std::expected<void, handlers::RouterFailure> deliver(const PartyId& sender, std::vector<std::uint8_t> payload) {
    return run(router->process_message(ReceiveTransportMessage::make(sender, std::move(payload))));
  }
  std::size_t dealer_got() {
    std::lock_guard l(dealer_seen->mutex);
    return dealer_seen->got.size();
  }
  std::size_t result_got() {
    std::lock_guard l(result_seen->mutex);
    return result_seen->got.size();
  }

 private:
  std::vector<std::shared_ptr<manager::Route>> routes_;
};

// Every manager route, with senders inside and outside the cluster and honest and forged
// announcements: only admitted messages reach a manager, and every refusal says what was refused,
// from whom and why: an action that is not running, or a sender that is not one of its parties.
TEST(ManagerRoutes, SenderAdmissionTable) {
  Rig rig;
  const PartyId inside = party(2), outside = party(9);
  const Uuid unknown = fresh_id();
  const std::string dealer_id = uuid_text(rig.cluster.dealer_action), result_id = uuid_text(rig.cluster.result_action);
  struct Case {
    const char* name;
    PartyId sender;
    TransportMessage message;
    std::string outcome;  // "dealer", "result" or the failure text
  };
  const std::vector<Case> cases{
      {"dealer route: node of the cluster", inside, dealer_result(rig.cluster.dealer_action), "dealer"},
      {"dealer route: peer outside the cluster", outside, dealer_result(rig.cluster.dealer_action),
       "Refused Dealer message from " + outside.to_base58() + ": sender " + outside.to_base58() +
           " is not a party of action " + dealer_id},
      {"dealer route: unknown action", inside, dealer_result(unknown),
       "Refused Dealer message from " + inside.to_base58() + ": no action " + uuid_text(unknown) + " is running"},
      {"result route: node of the cluster", inside, result_compute(rig.cluster.result_action), "result"},
      {"result route: peer outside the cluster", outside, result_compute(rig.cluster.result_action),
       "Refused Result message from " + outside.to_base58() + ": sender " + outside.to_base58() +
           " is not a party of action " + result_id},
      {"result route: unknown action", inside, result_compute(unknown),
       "Refused Result message from " + inside.to_base58() + ": no action " + uuid_text(unknown) + " is running"},
      {"result route: announcement from the dealer it names", inside, announcement(inside), "result"},
      {"result route: forged announcement naming another dealer", outside, announcement(inside),
       "Refused Result message from " + outside.to_base58() + ": announcement from " + outside.to_base58() +
           " names the dealer " + inside.to_base58()},
      // Its signature is checked once, by the result manager: the route reads only the dealer.
      {"result route: announcement that does not verify, from the dealer it names", inside, announcement(inside, true),
       "result"},
      {"result route: announcement that does not verify, naming another dealer", outside, announcement(inside, true),
       "Refused Result message from " + outside.to_base58() + ": announcement from " + outside.to_base58() +
           " names the dealer " + inside.to_base58()},
  };
  std::size_t dealer_expected = 0, result_expected = 0;
  for (const auto& c : cases) {
    auto r = rig.deliver(c.sender, frame(c.message));
    if (c.outcome == "dealer" || c.outcome == "result") {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().text);
      (c.outcome == "dealer" ? dealer_expected : result_expected)++;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, handlers::RouterFailure::Kind::Refused) << c.name;
      EXPECT_EQ(r.error().text.substr(0, c.outcome.size()), c.outcome) << c.name;
    }
  }
  ASSERT_TRUE(eventually([&] { return rig.dealer_got() == dealer_expected && rig.result_got() == result_expected; }));
  std::lock_guard l(rig.dealer_seen->mutex);
  EXPECT_EQ(rig.dealer_seen->got[0].party, inside);
}

TEST(ManagerRoutes, UnroutableAndUndecodableMessages) {
  runtime::testing::LogCapture logs;
  Rig rig;
  auto compute = TransportMessage::from_compute(messages::ComputeManagerMessage::make<"StoreSecret">(
      fresh_id(),
      managers::compute::messages::StoreSecretComputeMessage::from(dm::StoreSecretActionResult::ok({}, {}))));
  auto r = rig.deliver(party(2), frame(compute));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "failed to match! (Compute message from " + party(2).to_base58() + ")");
  auto empty = rig.deliver(party(2), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "decoding: empty input (message from " + party(2).to_base58() + ")");
  // Through the router task: failures are logged at ERROR and the router carries on.
  auto router = handlers::RouterBuilder(16);
  auto task = std::move(router).spawn(test_runtime());
  ASSERT_TRUE(task.send(ReceiveTransportMessage::make(party(2), core::SharedBytes{})));
  ASSERT_TRUE(eventually([&] { return !logs.find(spdlog::level::err, "decoding: empty input").empty(); }));
  ASSERT_TRUE(task.send(ReceiveTransportMessage::make(party(2), frame(compute))));
  ASSERT_TRUE(eventually([&] { return !logs.find(spdlog::level::err, "failed to match!").empty(); }));
  (void)task.stop();
}

TEST(ManagerRoutes, StoppedOrFullManagerFailsWithinTheLimit) {
  runtime::testing::LogCapture logs;
  {
    Rig rig;
    (void)rig.dealer->stop();
    ASSERT_TRUE(eventually([&] { return rig.dealer->mailbox.is_closed(); }));
    auto r = rig.deliver(party(2), frame(dealer_result(rig.cluster.dealer_action)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("failed to process message: error forwarding message: ", 0), 0u) << r.error().text;
  }
  Rig full(1, std::chrono::milliseconds(100));
  full.dealer_seen->gate = true;
  int failed = 0;
  for (int i = 0; i < 6; ++i) {
    auto r = full.deliver(party(2), frame(dealer_result(full.cluster.dealer_action)));
    if (!r && r.error().text.find("manager mailbox stayed full for 100 ms") != std::string::npos) ++failed;
  }
  EXPECT_GE(failed, 1);
}

// A route that waits for room in a full manager mailbox holds up that message only: a message
// for the other manager, sent after a dozen that wait, arrives while they are still waiting.
TEST(Router, ARouteWaitingForRoomHoldsUpNoOtherMessage) {
  runtime::testing::LogCapture logs;
  Rig rig(1);
  rig.dealer_seen->gate = true;  // the dealer manager takes one message and then sits on it
  auto task = rig.spawn_router();
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(task.send(ReceiveTransportMessage::make(party(2), frame(dealer_result(rig.cluster.dealer_action)))));
  ASSERT_TRUE(task.send(ReceiveTransportMessage::make(party(3), frame(result_compute(rig.cluster.result_action)))));
  EXPECT_TRUE(eventually([&] { return rig.result_got() == 1; }));
  EXPECT_EQ(rig.dealer_got(), 0u);
  rig.dealer_seen->gate = false;  // the waiting routes get their room, well within their limit
  EXPECT_TRUE(eventually([&] { return rig.dealer_got() == 12; }));
  EXPECT_TRUE(logs.find(spdlog::level::err, "failed to process message").empty());
  (void)task.stop();
}

// Messages whose manager has room are routed on the router's loop, in the order they came: no
// handling of their own, so no copy of the router or its routes. A message that would have to
// wait for room still gets a handling of its own, which ends with the route's limit and its ERROR
// line when the room never comes.
TEST(Router, RoutesOnItsLoopWhatAManagerTakesAtOnceAndHandsOnOnlyWhatMustWait) {
  runtime::testing::LogCapture logs;
  {
    Rig rig(64);
    auto clones = std::make_shared<std::atomic<int>>(0);
    auto task = rig.spawn_counting_router(clones);
    auto post = [&](const PartyId& from, const TransportMessage& m) {
      while (!task.send(ReceiveTransportMessage::make(from, frame(m))))
        std::this_thread::yield();  // the router's mailbox is full for the moment
    };
    std::vector<TransportMessage> sent;
    for (int i = 0; i < 40; ++i) {
      sent.push_back(dealer_result(rig.cluster.dealer_action, fresh_id()));
      post(party(2), sent.back());
    }
    post(party(9), dealer_result(rig.cluster.dealer_action));
    ASSERT_TRUE(eventually([&] { return rig.dealer_got() == sent.size(); }));
    ASSERT_TRUE(eventually([&] { return logs.find(spdlog::level::warn, "Refused Dealer message").size() == 1; }));
    EXPECT_EQ(clones->load(), 0);
    std::lock_guard l(rig.dealer_seen->mutex);
    for (std::size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(TransportMessage::from_dealer(rig.dealer_seen->got[i].message), sent[i]) << "message " << i;
    (void)task.stop();
  }
  Rig full(1, std::chrono::milliseconds(100));
  full.dealer_seen->gate = true;
  auto clones = std::make_shared<std::atomic<int>>(0);
  auto task = full.spawn_counting_router(clones);
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(task.send(ReceiveTransportMessage::make(party(2), frame(dealer_result(full.cluster.dealer_action)))));
  EXPECT_TRUE(eventually([&] {
    return !logs.find(spdlog::level::err, "error forwarding message: manager mailbox stayed full for 100 ms").empty();
  }));
  EXPECT_GT(clones->load(), 0);
  (void)task.stop();
}

// The router's step on its loop leaves a message that has to wait exactly as it came, for its
// handling of its own, and settles every other one there: forwarded, refused, undecodable.
TEST(Router, TryHandleNowLeavesAMessageThatMustWaitWhole) {
  runtime::testing::LogCapture logs;
  Rig rig(1);
  rig.dealer_seen->gate = true;
  auto fill = [&] { return ReceiveTransportMessage::make(party(2), frame(dealer_result(rig.cluster.dealer_action))); };
  // The mailbox takes one message into its capacity and one more on the router's own slot (and
  // one more when the sitting manager has already taken the first): then a message has to wait.
  std::size_t taken = 0;
  std::optional<ReceiveTransportMessage> waiting;
  while (!waiting && taken < 4) {
    auto m = fill();
    auto r = rig.router->try_handle_now(m);
    if (!r) {
      waiting.emplace(std::move(m));
      break;
    }
    EXPECT_TRUE(*r);
    ++taken;
  }
  ASSERT_TRUE(waiting) << "the full mailbox took " << taken << " messages";
  EXPECT_GE(taken, 2u);
  EXPECT_EQ(*waiting, fill());
  auto refused = ReceiveTransportMessage::make(party(9), frame(dealer_result(rig.cluster.dealer_action)));
  EXPECT_TRUE(rig.router->try_handle_now(refused).has_value());
  auto undecodable = ReceiveTransportMessage::make(party(2), std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_TRUE(rig.router->try_handle_now(undecodable).has_value());
  auto for_result = ReceiveTransportMessage::make(party(3), frame(result_compute(rig.cluster.result_action)));
  EXPECT_TRUE(rig.router->try_handle_now(for_result).has_value());
  EXPECT_TRUE(eventually([&] { return rig.result_got() == 1; }));
  EXPECT_EQ(logs.find(spdlog::level::warn, "Refused Dealer message from " + party(9).to_base58()).size(), 1u);
  EXPECT_EQ(logs.find(spdlog::level::err, "decoding: ").size(), 1u);
  rig.dealer_seen->gate = false;
  EXPECT_TRUE(eventually([&] { return rig.dealer_got() == taken; }));
}

// A node that floods the client with well-formed messages for actions that are not running: each
// is refused, the log holds a few lines per sender and window, the first line of the next window
// counts those left out, and admitted messages still arrive.
TEST(Router, AFloodOfRefusedMessagesWritesAFewLinesPerSender) {
  runtime::testing::LogCapture logs;
  Rig rig;
  auto clock = actask::testing::FakeClock::make();
  auto budget = CVMRouter::make_budget(clock);
  auto task = rig.spawn_router(budget);
  const PartyId flooder = party(2), outsider = party(9);
  constexpr int kFlood = 3000;
  auto post = [&](const PartyId& from, const TransportMessage& m) {
    while (!task.send(ReceiveTransportMessage::make(from, frame(m))))
      std::this_thread::yield();  // the router's mailbox is full for the moment
  };
  for (int i = 0; i < kFlood; ++i) post(flooder, dealer_result(fresh_id()));
  post(outsider, dealer_result(rig.cluster.dealer_action));
  post(flooder, dealer_result(rig.cluster.dealer_action));
  ASSERT_TRUE(eventually([&] { return rig.dealer_got() == 1; }));
  auto flood_lines = [&] {
    return logs.find(spdlog::level::warn, "Refused Dealer message from " + flooder.to_base58());
  };
  // Every refusal is counted by the budget: the flood has been handled.
  ASSERT_TRUE(eventually([&] { return budget->left_out(flooder) == kFlood - handlers::kFailureLinesPerWindow; }));
  ASSERT_TRUE(eventually([&] { return logs.find(spdlog::level::warn, outsider.to_base58()).size() == 1; }));
  auto lines = flood_lines();
  ASSERT_EQ(lines.size(), handlers::kFailureLinesPerWindow);
  EXPECT_NE(lines[0].message.find(": no action "), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[0].message.find(" is running"), std::string::npos) << lines[0].message;
  EXPECT_NE(logs.find(spdlog::level::warn, "Refused Dealer message from " + outsider.to_base58() + ": sender " +
                                               outsider.to_base58() + " is not a party of action " +
                                               uuid_text(rig.cluster.dealer_action))
                .size(),
            0u);
  EXPECT_TRUE(logs.find(spdlog::level::err, "Refused").empty());

  // A window later the sender gets its budget again, with the count of what was left out.
  clock->advance(handlers::kFailureWindow);
  post(flooder, dealer_result(fresh_id()));
  ASSERT_TRUE(eventually([&] { return flood_lines().size() == handlers::kFailureLinesPerWindow + 1; }));
  const std::string left_out = std::to_string(kFlood - handlers::kFailureLinesPerWindow) +
                               " more failed messages from " + flooder.to_base58() + " were not logged";
  EXPECT_NE(flood_lines().back().message.find(left_out), std::string::npos) << flood_lines().back().message;
  (void)task.stop();
}

TEST(LogBudget, AFewLinesPerKeyAndWindowAndABoundedTable) {
  auto clock = actask::testing::FakeClock::make();
  util::LogBudget<int> budget(2, std::chrono::seconds(60), clock, 3);
  struct Step {
    int key;
    std::chrono::seconds advance;
    bool write;
    std::size_t left_out;
  };
  const std::vector<Step> steps{
      {1, 0s, true, 0},   {1, 0s, true, 0}, {1, 0s, false, 0}, {1, 0s, false, 0},  // two per window
      {2, 0s, true, 0},                                                            // keys apart
      {1, 59s, false, 0}, {1, 1s, true, 3}, {1, 0s, true, 0},                      // a new window
      {3, 0s, true, 0},                                                            // the table is full
      {4, 0s, true, 0},                                         // key 2's window ended: it makes room
      {5, 0s, true, 0},   {6, 0s, true, 0}, {7, 0s, false, 0},  // no room: one shared overflow budget
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock->advance(steps[i].advance);
    auto a = budget.admit(steps[i].key);
    EXPECT_EQ(a.write, steps[i].write) << "step " << i;
    EXPECT_EQ(a.left_out, steps[i].left_out) << "step " << i;
  }
  EXPECT_EQ(budget.keys(), 3u);
  clock->advance(std::chrono::seconds(60));  // every window ended: old keys make room
  EXPECT_TRUE(budget.admit(8).write);
  EXPECT_LE(budget.keys(), 3u);
}

TEST(StartManagers, TwoRoutesDealerFirstAndEnvelopesReachTheirManagers) {
  runtime::testing::LogCapture logs;
  Cluster cluster;
  auto dealer_seen = std::make_shared<DealerManager::Seen>();
  auto result_seen = std::make_shared<ResultManager::Seen>();
  handlers::RouterBuilder builder(4000);
  managers::ManagersSetup<NoEvents, Context> setup{std::make_shared<RecordingTransport>(), party(1), 4000, {}, {}};
  std::shared_ptr<providers::storage::Repository<Uuid, StoredResult>> storage_seen;
  std::optional<actask::TaskSender<ResultManager>> result_handle;
  auto dealer = managers::start_managers<DealerManager, ResultManager, StoredResult>(
      test_runtime(), builder, std::move(setup),
      [&](actask::TaskSender<DealerManager>& self, const auto& s) {
        EXPECT_EQ(s.manager_context.value, 7);
        return DealerManager{dealer_seen, self};
      },
      [&](actask::TaskSender<ResultManager>& self, const auto&, auto storage) {
        storage_seen = storage;
        result_handle = self;
        return ResultManager{result_seen, self};
      },
      manager::dealer_admission(cluster.lookup()), manager::result_admission(cluster.lookup()));
  EXPECT_EQ(builder.route_count(), 2u);
  ASSERT_TRUE(storage_seen);
  auto router = std::move(builder).spawn(test_runtime());
  ASSERT_TRUE(router.send(ReceiveTransportMessage::make(party(2), frame(result_compute(cluster.result_action)))));
  ASSERT_TRUE(router.send(ReceiveTransportMessage::make(party(2), frame(dealer_result(cluster.dealer_action)))));
  const bool arrived = eventually([&] {
    std::scoped_lock l(dealer_seen->mutex, result_seen->mutex);
    return dealer_seen->got.size() == 1 && result_seen->got.size() == 1;
  });
  for (auto& rec : logs.records())
    if (rec.level >= spdlog::level::warn) ADD_FAILURE() << rec.target << ": " << rec.message;
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(run(storage_seen->create(fresh_id(), StoredResult{1})));
  (void)router.stop();
  (void)dealer.stop();
  (void)result_handle->stop();
}

TEST(TaskTransportService, SendsThroughTheTransportTaskAndDecidesInListOrder) {
  auto state = std::make_shared<FakeTransportState>();
  state->refuse = {party(2), party(3)};
  auto task = spawn_fake_transport(state);
  auto service = std::make_shared<services::transport::TaskTransportService<FakeTransportTask>>(task.mailbox);
  const Uuid id = fresh_id();
  auto ok = run(service->send(party(1), dealer_result(id)));
  EXPECT_TRUE(ok);
  auto r = run(service->send_messages(
      {{party(1), dealer_result(id)}, {party(2), dealer_result(id)}, {party(3), dealer_result(id)}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transport: peer refused");
  ASSERT_TRUE(eventually([&] { return state->snapshot().size() == 4; }));
  auto got = state->snapshot();
  EXPECT_EQ(got[0].receiver, party(1));
  auto decoded = codec::decode<TransportMessage>(got[0].payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, dealer_result(id));
  EXPECT_FALSE(got[0].error);
  EXPECT_TRUE(run(service->send_messages({})));
  // A transport that never answers does not hold the caller forever.
  state->hold = true;
  services::transport::TaskTransportService<FakeTransportTask> slow(task.mailbox, std::chrono::milliseconds(50));
  auto late = run(slow.send(party(1), dealer_result(id)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "transport: no answer from the transport within 50 ms");
  auto late_batch = run(slow.send_messages({{party(1), dealer_result(id)}, {party(4), dealer_result(id)}}));
  ASSERT_FALSE(late_batch);
  EXPECT_EQ(late_batch.error().display(), "transport: no answer from the transport within 50 ms");
  {
    std::lock_guard l(state->mutex);
    for (auto& reply : state->held) std::move(reply).send({});
    state->held.clear();
  }
  (void)task.stop();
}

// The same message to several parties is encoded once: the transport gets one immutable buffer for
// all of them, byte for byte the encoding of the message; a different message gets its own.
TEST(TaskTransportService, EncodesTheSameMessageOnceForEveryPartyOfABatch) {
  auto state = std::make_shared<FakeTransportState>();
  auto task = spawn_fake_transport(state);
  services::transport::TaskTransportService<FakeTransportTask> service(task.mailbox);
  const Uuid id = fresh_id(), other = fresh_id();
  ASSERT_TRUE(run(service.send_messages({{party(1), dealer_result(id)},
                                         {party(2), dealer_result(id)},
                                         {party(3), dealer_result(id)},
                                         {party(4), dealer_result(other)},
                                         {party(5), dealer_result(id)}})));
  ASSERT_TRUE(eventually([&] { return state->snapshot().size() == 5; }));
  std::map<int, core::SharedBytes> to;
  for (const auto& m : state->snapshot())
    for (std::uint8_t n = 1; n <= 5; ++n)
      if (m.receiver == party(n)) to[n] = m.payload;
  ASSERT_EQ(to.size(), 5u);
  const auto expected = codec::encode(dealer_result(id));
  ASSERT_TRUE(expected);
  for (int n : {1, 2, 3, 5}) EXPECT_TRUE(to[n] == *expected) << "party " << n;
  EXPECT_TRUE(to[2].shares_with(to[1]));
  EXPECT_TRUE(to[3].shares_with(to[1]));
  EXPECT_FALSE(to[4].shares_with(to[1]));
  auto decoded = codec::decode<TransportMessage>(to[4]);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, dealer_result(other));
  (void)task.stop();
}

// One message to a list of parties: encoded once, every party (in list order, a repeated party
// as often as it is listed) handed the one immutable buffer, byte for byte the message's
// encoding; the outcome is the first failure in the list, and no parties is success.
TEST(TaskTransportService, SendSameHandsOneBufferToEveryListedParty) {
  auto state = std::make_shared<FakeTransportState>();
  state->refuse = {party(3)};
  auto task = spawn_fake_transport(state);
  services::transport::TaskTransportService<FakeTransportTask> service(task.mailbox);
  const Uuid id = fresh_id();
  const auto expected = codec::encode(dealer_result(id));
  ASSERT_TRUE(expected);
  ASSERT_TRUE(run(service.send_same({party(1), party(2), party(2), party(4)}, dealer_result(id))));
  ASSERT_TRUE(eventually([&] { return state->snapshot().size() == 4; }));
  auto got = state->snapshot();
  std::vector<PartyId> receivers;
  for (const auto& m : got) {
    receivers.push_back(m.receiver);
    EXPECT_TRUE(m.payload == *expected);
    EXPECT_TRUE(m.payload.shares_with(got.front().payload));
  }
  std::sort(receivers.begin(), receivers.end());
  EXPECT_EQ(receivers, (std::vector<PartyId>{party(1), party(2), party(2), party(4)}));

  auto refused = run(service.send_same({party(1), party(3), party(4)}, dealer_result(id)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "transport: peer refused");
  ASSERT_TRUE(eventually([&] { return state->snapshot().size() == 7; }));
  EXPECT_TRUE(run(service.send_same({}, dealer_result(id))));
  (void)task.stop();
}

// A batch is handed over in one piece and answered in list order: the first failure in the list
// wins even when a later one fails first, and the sends after it are still answered (taken and
// dropped), so the transport's replies find their receivers; a closed transport refuses each send.
TEST(TaskTransportService, DecidesInListOrderAndLetsTheLaterSendsFinish) {
  runtime::testing::LogCapture logs;
  auto state = std::make_shared<FakeTransportState>();
  state->hold = true;
  auto task = spawn_fake_transport(state);
  services::transport::TaskTransportService<FakeTransportTask> service(task.mailbox, std::chrono::seconds(5));
  const Uuid id = fresh_id();
  auto batch = [&] {
    return service.send_messages(
        {{party(1), dealer_result(id)}, {party(2), dealer_result(id)}, {party(3), dealer_result(id)}});
  };
  auto held = [&](std::size_t n) {
    return eventually([&] {
      std::lock_guard l(state->mutex);
      return state->held.size() == n;
    });
  };
  auto answer = [&](std::size_t i, services::transport::provider::SendTransportMessage::Response r) {
    std::lock_guard l(state->mutex);
    std::move(state->held[i]).send(std::move(r));
  };

  // Later sends fail first: the outcome waits for the first in the list, then takes the second's.
  auto first = std::make_shared<Outcome>();
  runtime::spawn_on(test_runtime(), record(batch(), first)).detach();
  ASSERT_TRUE(held(3));
  answer(2, std::unexpected(actask::GeneralError("third refused")));
  answer(1, std::unexpected(actask::GeneralError("second refused")));
  // A short look for an outcome that must not come yet (what must not happen has no event to wait on).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(first->get());
  answer(0, {});
  ASSERT_TRUE(eventually([&] { return first->get().has_value(); }));
  ASSERT_FALSE(*first->get());
  EXPECT_EQ(first->get()->error().display(), "transport: second refused");

  // The first fails at once: the caller has its answer, and the later sends are still answered
  // without a reply being lost.
  {
    std::lock_guard l(state->mutex);
    state->held.clear();
  }
  auto early = std::make_shared<Outcome>();
  runtime::spawn_on(test_runtime(), record(batch(), early)).detach();
  ASSERT_TRUE(held(3));
  answer(0, std::unexpected(actask::GeneralError("first refused")));
  ASSERT_TRUE(eventually([&] { return early->get().has_value(); }));
  ASSERT_FALSE(*early->get());
  EXPECT_EQ(early->get()->error().display(), "transport: first refused");
  answer(1, {});
  answer(2, {});
  // A short look for a lost reply's report, which must not come.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(logs.find(spdlog::level::err, "Error replying message").empty());
  (void)task.stop();
}

}  // namespace
