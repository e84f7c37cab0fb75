// The dealer side against stand-ins: a recording transport, a scripted discovery service and a
// clock moved by hand. The manager's routes, the action skeleton, the quote action and the common
// API steps.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "../src/managers/dealer/schedule_texts.hpp"
#include "actask/task_channels.hpp"
#include "actask/testing/fake_clock.hpp"
#include "client/client.hpp"
#include "client/detail/services.hpp"
#include "client/managers/dealer/actions/dealer_action.hpp"
#include "client/managers/dealer/api/common.hpp"
#include "client/managers/dealer/api/quote.hpp"
#include "client/managers/dealer/api/quote_input.hpp"
#include "client/managers/dealer/manager.hpp"
#include "client/managers/dealer/trace.hpp"
#include "cvm_runtime/actions/delete_secrets/errors.hpp"
#include "cvm_runtime/actions/retrieve_permissions/errors.hpp"
#include "cvm_runtime/actions/store_program/errors.hpp"
#include "fakes.hpp"
#include "runtime/testing/log_capture.hpp"

// Named, not anonymous: the test's types are template arguments of the library's templates.
namespace client_dealer_test {

using namespace cvm_runtime_test;
using namespace corvane_client::managers::dealer;
using actask::watchdog::ActorTimedOut;
namespace da = corvane_client::managers::dealer::actions;
using basic_types::PartyMessage;
using StoreSecretError = cvm_runtime::actions::store_secret::errors::StoreSecretError;
namespace co = cvm_runtime::managers::coordination::messages;

using namespace std::chrono_literals;

// A discovery service with one scripted answer.
class ScriptedDiscovery final : public cvm_runtime::services::cluster_discovery::DiscoveryService {
 public:
  // While this is empty, each lookup returns `failure`, whatever cluster it asks for; once filled,
  // each lookup returns a copy of it.
  std::optional<cvm_runtime::cluster_descriptor::ClusterDescriptor> descriptor;
  // Two kinds of test read this exact text: the client's cluster lookup, which must return it
  // unchanged, and the discovery step, which must log it and carry it as a cause. A change here
  // has to be made in both.
  actask::GeneralError failure{"cluster not found in the network"};
  boost::asio::awaitable<std::expected<cvm_runtime::cluster_descriptor::ClusterDescriptor, actask::GeneralError>>
  cluster_descriptor(Uuid) override {
    // The identifier is not looked at and nothing is awaited, so the answer is ready as soon as
    // the lookup runs.
    if (!descriptor) co_return std::unexpected(failure);
    co_return *descriptor;
  }
};

// Takes the records whose level equals `level`, not those at or above it, so a count of errors
// leaves warnings out. The default empty `part` is found in every message and so filters nothing.
std::vector<std::string> lines(const runtime::testing::LogCapture& logs, spdlog::level::level_enum level,
                               const std::string& part = "") {
  std::vector<std::string> out;
  for (auto& r : logs.records())
    if (r.level == level && r.message.find(part) != std::string::npos) out.push_back(r.message);
  return out;
}

// Waits until a stopped task has left its run loop, and a moment more for its teardown.
bool stopped(actask::task::StatusWatch& status) {
  // The comparison relies on the order of the status values: Stopping and whatever comes after it
  // count as having left the loop. The returned flag speaks of that alone; the pause after it does
  // not change the result.
  const bool left = eventually([&] { return status.peek() >= actask::task::TaskStatus::Stopping; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return left;
}

// Gives the code under test a real `Reply` and keeps the receiving end for the test, which can
// then see whether, and with what, the request was answered.
template <class R>
std::pair<actask::Reply<R>, runtime::oneshot::Receiver<R>> reply_pair() {
  auto [tx, rx] = runtime::oneshot::channel<R>();
  return {actask::Reply<R>("test request", std::move(tx), std::source_location::current()), std::move(rx)};
}

// Looks without waiting. An empty result means that no value can be taken now, whether none was
// sent yet or none will be. When `R` is itself a `std::expected`, an error that was sent is still
// an answer, so callers check `answer` first and `*answer` after it.
template <class R>
std::optional<R> answer_of(runtime::oneshot::Receiver<R>& rx) {
  auto r = rx.try_receive();
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

// ---------------------------------------------------------------------------------------------
// Trace identifiers.

TEST(TraceId, ReadsTheBytesAsALittleEndianNumber) {
  Uuid id{};
  // Byte i holds the value i, so each byte's place can be read off the resulting number, and a
  // wrong order would change it.
  for (std::uint8_t i = 0; i < 16; ++i) id.data[i] = i;
  // C++ has no 128-bit literal, so the value is put together from two halves: bytes 15 down to 8
  // form the high one, bytes 7 down to 0 the low one.
  const unsigned __int128 expected =
      (static_cast<unsigned __int128>(0x0f0e0d0c0b0a0908ull) << 64) | 0x0706050403020100ull;
  EXPECT_TRUE(trace_id(id) == expected);
  // 0x0f0e0d0c0b0a09080706050403020100 in decimal, from Python's int.from_bytes(range(16), "little").
  EXPECT_EQ(trace_id_text(id), "20011376718272490338853433276725592320");
  // Zero must still print one digit, not an empty text.
  EXPECT_EQ(trace_id_text(Uuid{}), "0");
}

// ---------------------------------------------------------------------------------------------
// The manager's routes.

struct Delivered {
  // Guards `got`: probes append from the runtime's threads while the test's thread polls. Whoever
  // reads `got` directly must take it too.
  std::mutex mutex;
  // The flag is the result of comparing the arrived payload with the expected one; the payload
  // itself is not kept.
  std::vector<std::pair<PartyId, bool>> got;  // sender, payload as sent
  // Takes the lock itself, so it must not be called with `mutex` held, since a `std::mutex` cannot
  // be locked twice by one thread.
  std::size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

// An action that records what reaches it.
template <class Payload>
struct Probe {
  using Error = actask::GeneralError;
  // Shared with the test, so the record can still be read after the probe's task is gone.
  std::shared_ptr<Delivered> delivered;
  Payload expected;
  boost::asio::awaitable<std::expected<void, Error>> handle(PartyMessage<Payload> m) {
    // The lock is held to the end of the body, which is sound because nothing is awaited here. A
    // `co_await` below it could resume the coroutine on another thread, and a `std::mutex` must be
    // unlocked by the thread that locked it.
    std::lock_guard lock(delivered->mutex);
    delivered->got.push_back({m.party, m.message == expected});
    co_return std::expected<void, Error>{};
  }
};

// A request whose handler waits until the test opens its gate, then answers 7 (or fails).
struct HeldRequest {
  using Response = std::expected<int, StoreSecretError>;
  // Sending true opens the gate, sending false makes the handler fail. Dropping the sender also
  // counts as a failure, so a test that wants the request held has to keep the sender alive.
  std::shared_ptr<runtime::oneshot::Receiver<bool>> gate;
};
// The handler for `HeldRequest`, written as a free function in the request's own namespace, where
// argument-dependent lookup can find it from a template that calls `schedule` with such a request.
boost::asio::awaitable<HandlerResult> schedule(DealerManager&, HeldRequest request,
                                               actask::Reply<HeldRequest::Response> reply) {
  auto open = co_await request.gate->recv();
  // Covers both a dropped gate and a false one. The requester gets its answer first and the error
  // is returned to the manager afterwards, so the two sides of a failed handling can be checked
  // apart.
  if (!open || !*open) {
    std::move(reply).send(std::unexpected(StoreSecretError::make<"TimedOut">()));
    co_return std::unexpected(actask::GeneralError("held request failed"));
  }
  std::move(reply).send(7);
  co_return HandlerResult{};
}

struct ManagerFixture {
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::shared_ptr<ScriptedDiscovery> discovery = std::make_shared<ScriptedDiscovery>();
  std::shared_ptr<actask::testing::FakeClock> clock = actask::testing::FakeClock::make();
  PartyId dealer = party(100);
  // Members are initialised in the order of their declaration, so the transport, discovery, clock
  // and dealer used here must stay declared above this line.
  DealerContext context = DealerContext::make(test_runtime(), transport, dealer, discovery, nullptr, clock);
  // Empty until `start`. A test that needs only the context, such as the one on standing, leaves
  // it so, and the destructor then skips the manager.
  std::optional<actask::TaskSender<DealerManager>> manager;
  // The tasks the fixture started, stopped when it ends so that none outlives the test.
  std::vector<std::function<void()>> stops;
  // One status for each probe, joined by the manager's when the fixture ends. They are kept apart
  // from `stops` so that all stop requests can go out before the first wait.
  std::vector<actask::task::StatusWatch> watches;

  void start() {
    // The factory is handed the sender of the task being created and builds the manager from
    // `context`, which is why the tests install their probes before this call.
    manager.emplace(actask::rt::spawn<DealerManager>(
        test_runtime(), 4000, [&](actask::TaskSender<DealerManager>& self) { return DealerManager(self, context); }));
  }
  // The manager is told to stop first, then the probes, and only then is each waited for, so the
  // tasks wind down side by side. The waits add up, though: with eight probes and a manager there
  // are nine, each with its pause of 50 ms, so at least 450 ms. They end before the members are
  // destroyed.
  ~ManagerFixture() {
    if (manager) {
      (void)manager->stop();
      watches.push_back(manager->status);
    }
    // The results of the stop requests are ignored because a task may have ended already, as when
    // a test stops the manager itself.
    for (auto& stop : stops) stop();
    for (auto& w : watches) (void)stopped(w);
  }

  // Replaces the directory of `Payload` with a registry of probes and spawns one under `id`.
  template <class Payload>
  std::shared_ptr<Delivered> probe(std::shared_ptr<ActionDirectory<Payload>>& slot, const Uuid& id, Payload expected,
                                   cvm_runtime::registry::AdmittedParties parties = {party(1)}) {
    // Each probe gets a registry of its own, so the same identifier can run under two kinds of
    // action without being a duplicate. A second probe on the same slot would replace the first
    // one's directory.
    auto directory = std::make_shared<RegistryDirectory<Probe<Payload>, Payload>>(
        cvm_runtime::registry::Registry<Probe<Payload>>(test_runtime()));
    auto delivered = std::make_shared<Delivered>();
    // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(
        directory->registry().spawn_action(id, std::move(parties), [&](actask::TaskSender<Probe<Payload>>& self) {
          // Copies the sender into the stored function, as `self` is only a reference handed to
          // this factory call while the function runs later, in the fixture's destructor.
          stops.push_back([s = self]() mutable { (void)s.stop(); });
          watches.push_back(self.status);
          return Probe<Payload>{delivered, expected};
        }));
    // The slot is switched once the action has been spawned, so the directory that the context now
    // shows already holds it.
    slot = directory;
    return delivered;
  }

  // Puts a message into the manager's mailbox as if `from` had sent it. `start` must have run,
  // since `manager` is used here without a check. A failed ASSERT leaves this helper only; the
  // calling test goes on.
  void post(PartyId from, dm::DealerManagerMessage m) {
    ASSERT_TRUE(manager->send(PartyMessage<dm::DealerManagerMessage>{std::move(from), std::move(m)}));
  }
};

// Gives each route a probe of its own, posts one message to each and checks that it arrived once,
// with its sender and its payload unchanged.
TEST(DealerManager, EveryRouteDeliversItsVariantToTheRegisteredAction) {
  runtime::testing::LogCapture logs;
  ManagerFixture f;
  const PartyId node = party(1);
  struct Route {
    std::string name;
    std::shared_ptr<Delivered> delivered;
    dm::DealerManagerMessage message;
  };
  std::vector<Route> routes;
  // `V` names the message variant and has to be written out at each call. `Payload` is deduced
  // twice, from the slot and from the payload, so pairing a slot with another kind's payload does
  // not compile.
  auto add = [&]<protocols::Name V, class Payload>(std::shared_ptr<ActionDirectory<Payload>>& slot, Payload payload) {
    // Each route has its own identifier, so a message taken to the wrong directory finds no action
    // there and the right probe's count stays at zero.
    const Uuid id = fresh_id();
    auto delivered = f.probe(slot, id, payload);
    // The payload is copied twice, into the probe as the expected value and into the message, so
    // the probe compares what arrived with a copy that did not travel.
    routes.push_back({std::string(V.view()), delivered, dm::DealerManagerMessage::make<V>(id, payload)});
  };
  const Uuid value = fresh_id();
  add.operator()<"StoreSecret">(f.context.store_secret.actions,
                                dm::StoreSecretDealerMessage::from(dm::StoreSecretActionResult::ok(fresh_id(), value)));
  add.operator()<"RetrievePermissions">(f.context.retrieve_permissions.actions, dm::RetrievePermissionsDealerMessage{});
  add.operator()<"RetrieveSecret">(f.context.retrieve_secret.actions, dm::RetrieveSecretDealerMessage{});
  add.operator()<"Compute">(f.context.compute.actions,
                            dm::ComputeDealerMessage::from(dm::ComputeActionResult::ok(fresh_id(), value)));
  add.operator()<"StoreProgram">(f.context.store_program.actions,
                                 dm::StoreProgramDealerMessage::make<"ActionInitialized">());
  add.operator()<"UpdateSecret">(f.context.update_secret.actions, dm::UpdateSecretDealerMessage{});
  add.operator()<"DeleteSecrets">(
      f.context.delete_secrets.actions,
      dm::DeleteSecretsDealerMessage::from(dm::DeleteSecretsActionResult::err(
          fresh_id(), cvm_runtime::actions::delete_secrets::errors::DeleteSecretsError::make<"TimedOut">())));
  add.operator()<"UpdatePermissions">(f.context.update_permissions.actions, dm::UpdatePermissionsDealerMessage{});
  f.start();
  // All messages are posted before the first wait. Each route is then polled through its own
  // record, so the order in which the deliveries happen does not matter.
  for (auto& r : routes) f.post(node, r.message);
  for (auto& r : routes) {
    ASSERT_TRUE(eventually([&] { return r.delivered->size() == 1; })) << r.name;
    // `got` is read directly here, without `size()`, so the lock has to be taken by hand. The
    // probe's task may still be running.
    std::lock_guard lock(r.delivered->mutex);
    EXPECT_EQ(r.delivered->got[0].first, node) << r.name;
    EXPECT_TRUE(r.delivered->got[0].second) << r.name << ": payload changed on the way";
  }
  // A message can reach its probe and still cause a complaint elsewhere; no error line at all
  // rules that out.
  EXPECT_TRUE(lines(logs, spdlog::level::err).empty());
}

TEST(DealerManager, AMessageForAnotherKindOrAnUnknownIdIsOneErrorAndTheManagerGoesOn) {
  // Captures from warnings up, because the last part of the test waits for a warning. The error
  // counts stay exact, since `lines` compares levels for equality.
  runtime::testing::LogCapture logs(spdlog::level::warn);
  ManagerFixture f;
  const PartyId node = party(1);
  // Registered with the compute directory alone. Sending it on another route shows that an
  // identifier is looked up within the message's own kind.
  const Uuid compute_id = fresh_id();
  auto delivered = f.probe(f.context.compute.actions, compute_id, dm::ComputeDealerMessage{});
  f.start();
  // The compute action's identifier on the store-secret route: not delivered.
  f.post(node, dm::DealerManagerMessage::make<"StoreSecret">(compute_id, dm::StoreSecretDealerMessage{}));
  const Uuid unknown = fresh_id();
  f.post(node, dm::DealerManagerMessage::make<"RetrieveSecret">(unknown, dm::RetrieveSecretDealerMessage{}));
  // Waits for both errors before reading either, so the checks below do not depend on which
  // message was handled first.
  ASSERT_TRUE(eventually([&] { return lines(logs, spdlog::level::err).size() == 2; }));
  // The whole line is fixed: the variant with its identifier, the sender in base58, and the cause,
  // which names the missing task by the kind's own display prefix.
  const std::string retrieve_line = "Failed to process (RetrieveSecret(" + uuid_text(unknown) + ")) from " +
                                    node.to_base58() + ": task RetrieveDealer<" + uuid_text(unknown) + "> not found";
  EXPECT_EQ(lines(logs, spdlog::level::err, "RetrieveSecret").size(), 1u);
  EXPECT_EQ(lines(logs, spdlog::level::err, "RetrieveSecret")[0], retrieve_line);
  EXPECT_EQ(lines(logs, spdlog::level::err, "StoreSecretDealer<" + uuid_text(compute_id) + "> not found").size(), 1u);
  // Still serving.
  f.post(node, dm::DealerManagerMessage::make<"Compute">(compute_id, dm::ComputeDealerMessage{}));
  ASSERT_TRUE(eventually([&] { return delivered->size() == 1; }));
  // A pool-status answer nobody waits for: one warning, never "Failed to process".
  const Uuid query = fresh_id();
  // No query was made under this identifier, so nobody can take the answer.
  f.post(node, dm::DealerManagerMessage::make<"PreprocessingPoolStatusResponse">(query, dm::PreprocessingPoolStatus{}));
  ASSERT_TRUE(eventually([&] {
    return lines(logs, spdlog::level::warn, "Received build info response for unexpected action " + uuid_text(query))
               .size() == 1;
  }));
  // Still the two errors from the misdirected messages: neither the delivered compute message nor
  // the unexpected pool answer added one.
  EXPECT_EQ(lines(logs, spdlog::level::err).size(), 2u);
}

// The router's check: a party of any kind's action under the identifier is admitted, even when an
// earlier kind runs an action under it without listing that party; an action that lists no such
// party refuses it; an identifier no kind runs is unknown.
TEST(DealerContext, StandingIsAPartyOfAnyKindThenNotAPartyThenUnknown) {
  using cvm_runtime::manager::Standing;
  // The manager is not started: the context answers the question by itself, from the directories
  // that the probes have replaced.
  ManagerFixture f;
  const Uuid shared = fresh_id();  // a store action lists party 2, a compute action party 1
  const Uuid store = fresh_id();
  (void)f.probe(f.context.store_secret.actions, shared, dm::StoreSecretDealerMessage{}, {party(2)});
  (void)f.probe(f.context.compute.actions, shared, dm::ComputeDealerMessage{}, {party(1)});
  (void)f.probe(f.context.update_permissions.actions, store, dm::UpdatePermissionsDealerMessage{}, {party(3)});
  // One question to the context and its expected answer.
  struct Case {
    Uuid id;
    PartyId sender;
    Standing expected;
  };
  // The `shared` rows carry the point. Party 1 is missing from the store action's list, and a
  // search that stopped at the first kind running the identifier would call it NotAParty; the
  // compute action's list makes it a Party. Party 4 is in neither list, so there the identifier is
  // known and the sender is not.
  const Case cases[] = {
      {shared, party(1), Standing::Party},      // listed by the later kind only
      {shared, party(2), Standing::Party},      // listed by the earlier kind
      {shared, party(4), Standing::NotAParty},  // listed by neither
      {store, party(3), Standing::Party},
      {store, party(1), Standing::NotAParty},
      {fresh_id(), party(1), Standing::UnknownAction},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.context.standing(c.id, c.sender), c.expected) << uuid_text(c.id) << " from " << c.sender.to_base58();
}

// Uses the gate to keep one scheduling request open while a node message passes it, then makes a
// second request fail and sends another node message to see that the manager still serves.
TEST(DealerManager, AHeldRequestDoesNotHoldUpRoutingAndAFailedOneDoesNotStopTheManager) {
  ManagerFixture f;
  const Uuid id = fresh_id();
  auto delivered = f.probe(f.context.delete_secrets.actions, id, dm::DeleteSecretsDealerMessage{});
  f.start();
  auto [open_tx, open_rx] = runtime::oneshot::channel<bool>();
  // Sent before the node message, so it is ahead of it in the mailbox. A manager that awaited this
  // handler before taking the next message would not deliver the probe's one while the gate is
  // shut.
  auto held = f.manager->request(HeldRequest{std::make_shared<runtime::oneshot::Receiver<bool>>(std::move(open_rx))},
                                 std::source_location::current());
  ASSERT_TRUE(held);
  f.post(party(1), dm::DealerManagerMessage::make<"DeleteSecrets">(id, dm::DeleteSecretsDealerMessage{}));
  ASSERT_TRUE(eventually([&] { return delivered->size() == 1; }));
  // Must come before the gate is opened: it shows that the delivery above did not happen because
  // the request had already ended.
  EXPECT_FALSE(held->try_receive());  // still held while the node message went through
  ASSERT_TRUE(open_tx.send(true));
  auto answer = run(held->recv());
  ASSERT_TRUE(answer);
  // Three layers: `answer` says that a reply came, `*answer` that it is not an error, and
  // `**answer` is the number sent by the handler.
  EXPECT_EQ(**answer, 7);

  // A handler that fails: its request is answered, and the manager keeps serving.
  auto [fail_tx, fail_rx] = runtime::oneshot::channel<bool>();
  auto failing = f.manager->request(HeldRequest{std::make_shared<runtime::oneshot::Receiver<bool>>(std::move(fail_rx))},
                                    std::source_location::current());
  ASSERT_TRUE(failing);
  ASSERT_TRUE(fail_tx.send(false));
  auto failed = run(failing->recv());
  ASSERT_TRUE(failed);
  // The reply arrived, as the check above shows, but it holds the handler's error. A dropped reply
  // would have failed that earlier check instead.
  EXPECT_FALSE(*failed);
  f.post(party(1), dm::DealerManagerMessage::make<"DeleteSecrets">(id, dm::DeleteSecretsDealerMessage{}));
  // The second delivery to the same probe, after the failed handling, shows that the failure ended
  // neither the manager nor its routing.
  ASSERT_TRUE(eventually([&] { return delivered->size() == 2; }));
}

// A scheduling request may wait for its whole operation, and what it waits for (a quote, the nodes'
// answers) comes through the manager's own mailbox: more waiting requests than the run loop runs
// handlings at once still leave it taking node messages, and every request is answered after.
TEST(DealerManager, MoreHeldRequestsThanHandlingsInFlightStillLetNodeMessagesThrough) {
  ManagerFixture f;
  const Uuid id = fresh_id();
  auto delivered = f.probe(f.context.delete_secrets.actions, id, dm::DeleteSecretsDealerMessage{});
  f.start();
  // Tied to the run loop's own limit, so the test keeps its meaning when that limit changes. If
  // held requests counted against it, the first ones would use up every place, ten would be left
  // over, and the node message behind them would wait.
  constexpr std::size_t kHeld = actask::task_runner::kDefaultMaxHandlingsInFlight + 10;
  // The senders must live until the gates are opened: a dropped one wakes its handler with a
  // failure and the request would no longer be held.
  std::vector<runtime::oneshot::Sender<bool>> gates;
  std::vector<runtime::oneshot::Receiver<HeldRequest::Response>> answers;
  for (std::size_t i = 0; i < kHeld; ++i) {
    auto [open_tx, open_rx] = runtime::oneshot::channel<bool>();
    gates.push_back(std::move(open_tx));
    auto held = f.manager->request(HeldRequest{std::make_shared<runtime::oneshot::Receiver<bool>>(std::move(open_rx))},
                                   std::source_location::current());
    ASSERT_TRUE(held);
    answers.push_back(std::move(*held));
  }
  f.post(party(1), dm::DealerManagerMessage::make<"DeleteSecrets">(id, dm::DeleteSecretsDealerMessage{}));
  // An EXPECT, so that after a failure the gates are still opened and the answers still collected.
  EXPECT_TRUE(eventually([&] { return delivered->size() == 1; }));
  for (auto& gate : gates) ASSERT_TRUE(gate.send(true));
  // Waiting in order of sending is enough: an answer that comes early stays in its own channel
  // until its turn.
  for (auto& answer : answers) {
    auto got = run(answer.recv());
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, 7);
  }
}

// The scheduling requests under way are the client's: closing ends every one still waiting (its
// requester finds its reply dropped) and refuses later ones, so that none outlives the client.
TEST(DealerManager, ClosingEndsTheHeldRequestsAndRefusesLaterOnes) {
  ManagerFixture f;
  f.start();
  constexpr std::size_t kHeld = 20;
  std::vector<runtime::oneshot::Sender<bool>> gates;  // never opened
  std::vector<runtime::oneshot::Receiver<HeldRequest::Response>> answers;
  // Sends one more held request and keeps both ends, the gate and the answer. The closing test
  // uses it before and after closing, so both rounds are made in the same way.
  auto hold = [&] {
    auto [open_tx, open_rx] = runtime::oneshot::channel<bool>();
    gates.push_back(std::move(open_tx));
    auto held = f.manager->request(HeldRequest{std::make_shared<runtime::oneshot::Receiver<bool>>(std::move(open_rx))},
                                   std::source_location::current());
    // True means that the mailbox took the request, not that its handler started. That is why it
    // is expected after closing too, where the refusal shows as a dropped reply.
    EXPECT_TRUE(held);
    if (held) answers.push_back(std::move(*held));
  };
  for (std::size_t i = 0; i < kHeld; ++i) hold();
  // All twenty must be running before the close. One still in the mailbox would be refused rather
  // than ended, and the test would no longer show that running requests are ended.
  ASSERT_TRUE(eventually([&] { return f.context.scheduled.running() == kHeld; }));
  EXPECT_FALSE(f.context.scheduled.ended());

  f.context.stop_actions();
  ASSERT_TRUE(eventually([&] { return f.context.scheduled.ended(); }));
  // An empty result means that the reply was dropped. The gates are still alive at this point; had
  // a handler seen its gate dropped, it would have sent an error, which counts as an answer and
  // would fail this check.
  for (auto& answer : answers) EXPECT_FALSE(run(answer.recv())) << "a held request was answered";
  // A request that comes after is not started; its requester learns it at once.
  answers.clear();
  // With the list cleared, the late request's receiver is the single entry, so index 0 below is
  // sure to be the new one.
  hold();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(run(answers[0].recv()));
  // The late request left no trace in the count of running ones.
  EXPECT_EQ(f.context.scheduled.running(), 0u);
}

// Follows one client through three outcomes: an answered request, a request to a stopped manager,
// and a failed cluster lookup.
TEST(ClientRequests, TheAnswerOrTheRefusalAsTheOperationsError) {
  ManagerFixture f;
  f.start();
  // The client is joined to the fixture's own manager and scripted discovery, so its requests end
  // in the `schedule` above and its lookups in the scripted answer.
  corvane_client::Client client = corvane_client::detail::make_client(
      f.dealer, cvm_runtime::users::UserId{}, client_metrics::ClientMetrics::make("client-tests", std::string(40, '0')),
      *f.manager, f.discovery, std::nullopt);
  // The gate is opened before the request is even sent. The channel keeps the value, so the
  // handler passes at once and answers 7.
  auto opened = [] {
    auto [tx, rx] = runtime::oneshot::channel<bool>();
    (void)tx.send(true);
    return HeldRequest{std::make_shared<runtime::oneshot::Receiver<bool>>(std::move(rx))};
  };
  auto answered = run(client.request_dealer(opened()));
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, 7);
  // A stopped manager: the request fails at once with the refusal's text.
  ASSERT_TRUE(f.manager->stop());
  // Declared outside the polling lambda so that the last outcome can be printed if the expected
  // refusal does not come in time.
  std::optional<HeldRequest::Response> refused;
  // A stop is a request, and the manager may still take a message or two before it ends. Each
  // round therefore sends a new request, until one is refused with the expected text.
  ASSERT_TRUE(eventually([&] {
    refused = run(client.request_dealer(opened()));
    return !*refused && refused->error().display() == "dealer unexpected error: send failed because receiver is gone";
  })) << (refused && !*refused ? refused->error().display() : "answered");
  // The cluster lookup's error is returned unchanged.
  auto info = run(client.cluster_information(fresh_id()));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().display(), "cluster not found in the network");
}

// ---------------------------------------------------------------------------------------------
// The action skeleton.

template <da::Completion C>
struct TestDealer : da::DealerAction<TestDealer<C>, cvm_runtime::actions::routes::StoreSecret> {
  using Base = da::DealerAction<TestDealer<C>, cvm_runtime::actions::routes::StoreSecret>;
  // Begins the action's name in log lines; the test on ignored results looks for it.
  static constexpr std::string_view display_prefix = "TestDealer<";
  static constexpr da::Completion completion = C;
  // The plan takes effect where the action runs as a task. The bench runs none, so its tests hand
  // `ActorTimedOut` to `handle` themselves instead of waiting out the 30 seconds.
  static da::WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_idle(30s), "Failed to spawn watchdog: "};
  }
  using Base::Base;
  using Base::handle;
  // This overload would hide the base's `handle` functions, the one for time-outs among them,
  // without the using-declaration above. Action results go on to the skeleton; other variants are
  // taken without effect.
  boost::asio::awaitable<typename Base::Result> handle(PartyMessage<dm::StoreSecretDealerMessage> m) {
    if (auto* r = m.message.template get_if<"ActionResult">())
      this->accept_result(PartyMessage<dm::StoreSecretActionResult>{std::move(m.party), std::move(r->message)});
    co_return typename Base::Result{};
  }
};

using Answer = std::expected<Uuid, StoreSecretError>;

// An action whose task is not running: stop requests stay in its stop channel, to be counted.
template <da::Completion C>
struct SkeletonBench {
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  // The action holds the sender and the bench keeps the receiving ends, so a stop that the action
  // asks for stays here to be counted by `stops`.
  actask::task::TaskChannels<TestDealer<C>> channels = actask::task::TaskChannels<TestDealer<C>>::make(16);
  PartyId dealer = party(100);
  // Optional because the channel is made in the constructor's body. `answer` reads from it.
  std::optional<runtime::oneshot::Receiver<Answer>> waiting;
  std::optional<TestDealer<C>> action;
  Uuid id = fresh_id();

  // `parties` must not be empty: `context_for` refuses such a list, and the context is used right
  // after the check.
  explicit SkeletonBench(std::vector<PartyId> parties) {
    auto context = da::ActionBase<TestDealer<C>>::context_for(dealer, std::move(parties), transport);
    EXPECT_TRUE(context);
    auto [reply, rx] = reply_pair<Answer>();
    waiting.emplace(std::move(rx));
    action.emplace(id, da::ActionBase<TestDealer<C>>{channels.sender, std::move(*context)}, std::move(reply));
  }
  // Plays a success reported by `p`. It returns once the handler has finished, so a test may look
  // at `answer` straight away, without polling.
  void ok_from(const PartyId& p, Uuid value) {
    run(action->handle({p, dm::StoreSecretDealerMessage::from(dm::StoreSecretActionResult::ok(id, value))}));
  }
  std::optional<Answer> answer() { return answer_of(*waiting); }
  // Takes the waiting stop requests out of the channel and counts them, so a second call counts
  // only those that came since. An item without a request in it ends the count.
  int stops() {
    int n = 0;
    while (auto item = channels.receivers.stop.poll()) {
      if (!*item) break;
      ++n;
    }
    return n;
  }
};

TEST(DealerActionSkeleton, EveryPartyCompletesOnTheThirdDistinctParty) {
  const PartyId a = party(1), b = party(2), c = party(3);
  // The parties are given out of order on purpose; the last check of the test expects the context
  // to hold them sorted.
  SkeletonBench<da::Completion::EveryParty> bench({c, a, b});
  const Uuid value = fresh_id();
  // Three successes from `a` count as one party, so `b` and `c` are still awaited. An action that
  // counted messages would finish here, with three of them for three parties.
  bench.ok_from(a, value);
  bench.ok_from(a, value);
  bench.ok_from(a, value);  // three successes of one party
  EXPECT_FALSE(bench.answer());
  bench.ok_from(b, value);
  EXPECT_FALSE(bench.answer());
  bench.ok_from(c, value);
  auto answer = bench.answer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer);
  EXPECT_EQ(**answer, value);
  // One completion asks for one stop, although five successes were handled.
  EXPECT_EQ(bench.stops(), 1);
  EXPECT_EQ(bench.action->context().parties, (std::vector<PartyId>{a, b, c}));  // ascending
}

// The other completion rule: the nodes' successes, however many, do not finish the action, and a
// single one from the dealer does.
TEST(DealerActionSkeleton, DealerPartyCompletionIgnoresNodeSuccesses) {
  const PartyId a = party(1), b = party(2);
  SkeletonBench<da::Completion::DealerParty> bench({a, b});
  const Uuid value = fresh_id();
  // Six successes that cover both parties; under EveryParty the first round would already have
  // completed the action.
  for (int i = 0; i < 3; ++i) {
    bench.ok_from(a, value);
    bench.ok_from(b, value);
  }
  EXPECT_FALSE(bench.answer());
  // The dealer, party 100, is not among the listed parties, yet its result is accepted.
  bench.ok_from(bench.dealer, value);
  auto answer = bench.answer();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, value);
}

TEST(DealerActionSkeleton, OnlyListedPartiesTheDealerOrTheEmptyPartyReachTheDriver) {
  runtime::testing::LogCapture logs(spdlog::level::warn);
  const PartyId a = party(1), stranger = party(9);
  // Lists `a` alone, so the stranger is neither a party nor the dealer. Its failure must leave the
  // request open for the second failure, whose text shows which of the two was taken.
  SkeletonBench<da::Completion::EveryParty> bench({a});
  // A stranger's failure would end the action: it is ignored.
  run(bench.action->handle({stranger, dm::StoreSecretDealerMessage::from(dm::StoreSecretActionResult::err(
                                          bench.id, StoreSecretError::make<"TimedOut">()))}));
  EXPECT_FALSE(bench.answer());
  EXPECT_EQ(lines(logs, spdlog::level::warn, "Ignoring a result for TestDealer<").size(), 1u);
  // A failure forwarded by a schedule handler comes from the empty party: it ends the action.
  run(bench.action->handle(
      {PartyId{}, dm::StoreSecretDealerMessage::from(dm::StoreSecretActionResult::err(
                      bench.id, StoreSecretError::make<"DealerInitialization">("fetch discovery result error")))}));
  auto answer = bench.answer();
  ASSERT_TRUE(answer);
  // A single failure is enough to end the action, even under EveryParty and with `a` not heard
  // from.
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().display(), "dealer initialization failed: fetch discovery result error");
}

TEST(DealerActionSkeleton, AnEmptyPartyListIsRefusedAndCompleteAnswersAtMostOnce) {
  // The refusal is a returned error, before any action exists that would wait for nobody.
  auto none = da::ActionBase<TestDealer<da::Completion::EveryParty>>::context_for(
      party(100), {}, std::make_shared<RecordingTransport>());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "empty party list");

  runtime::testing::LogCapture logs(spdlog::level::err);
  SkeletonBench<da::Completion::EveryParty> bench({party(1)});
  const Uuid first = fresh_id();
  // Two completions with different outcomes, so the answer shows which one won: the first is sent,
  // and the second must change nothing and log no error.
  bench.action->complete(cvm_runtime::actions::action::msg::Ok<Uuid>{first});
  bench.action->complete(
      cvm_runtime::actions::action::msg::Err<StoreSecretError>{StoreSecretError::make<"TimedOut">()});
  auto answer = bench.answer();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, first);
  EXPECT_TRUE(bench.action->answered());
  EXPECT_TRUE(lines(logs, spdlog::level::err).empty());  // no "Error replying", no "Reply not sent"
}

TEST(DealerActionSkeleton, ATimeOutAnswersTheRequesterEvenWhenEverySendFails) {
  SkeletonBench<da::Completion::EveryParty> bench({party(1), party(2)});
  // Makes the transport's sends fail with this text, so the time-out can tell neither the parties
  // nor the dealer. The requester's answer must not depend on that.
  bench.transport->fail_with = "no connection";
  run(bench.action->handle(ActorTimedOut{}));
  auto answer = bench.answer();
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().display(), "timed out");
  EXPECT_EQ(bench.stops(), 1);
  // With a working transport the parties and the dealer are told.
  SkeletonBench<da::Completion::EveryParty> told({party(1), party(2)});
  run(told.action->handle(ActorTimedOut{}));
  // Two parties and the dealer make three messages.
  EXPECT_EQ(told.transport->snapshot().size(), 3u);
  ASSERT_TRUE(told.answer());
}

// Spawns one action, then tries a second under the same identifier. The caller must get its
// `Reply` back, or the second requester could not be told why.
TEST(DealerActionSkeleton, ARefusedSpawnHandsTheReplyBack) {
  cvm_runtime::registry::Registry<TestDealer<da::Completion::EveryParty>> registry(test_runtime());
  auto transport = std::make_shared<RecordingTransport>();
  const Uuid id = fresh_id();
  // Filled by the factory, which is the place where the new task's sender is seen; the test needs
  // it to stop the action at the end.
  std::optional<actask::TaskSender<TestDealer<da::Completion::EveryParty>>> spawned;
  // Builds the action from the sender and the reply that `spawn_dealer_action` passes in. Its
  // party list matches the one given to the registry.
  auto make = [&](actask::TaskSender<TestDealer<da::Completion::EveryParty>>& self, actask::Reply<Answer> reply) {
    spawned.emplace(self);
    auto context =
        da::ActionBase<TestDealer<da::Completion::EveryParty>>::context_for(party(100), {party(1)}, transport);
    return TestDealer<da::Completion::EveryParty>(id, {self, std::move(*context)}, std::move(reply));
  };
  auto [first, first_rx] = reply_pair<Answer>();
  ASSERT_TRUE(da::spawn_dealer_action(registry, id, {party(1)}, std::move(first), make));
  auto [second, second_rx] = reply_pair<Answer>();
  auto refused = da::spawn_dealer_action(registry, id, {party(1)}, std::move(second), make);
  ASSERT_FALSE(refused);
  // The error is a pair: the reason, and the reply that was not used.
  EXPECT_EQ(refused.error().first.display(), "duplicate action id");
  // The returned reply still works: what is sent on it arrives at `second_rx`, so a caller can
  // answer with its own operation's error.
  std::move(refused.error().second).send(std::unexpected(StoreSecretError::make<"TimedOut">()));
  auto answer = answer_of(second_rx);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  // The refusal left the first action registered.
  EXPECT_TRUE(registry.get_action(id));
  ASSERT_TRUE(spawned);
  ASSERT_TRUE(spawned->stop());
  EXPECT_TRUE(stopped(spawned->status));
  // Polled, because the entry goes away after the task has stopped, not at the moment of the stop
  // request.
  EXPECT_TRUE(eventually([&] { return registry.size() == 0; }));
}

// ---------------------------------------------------------------------------------------------
// Quotes.

co::QuoteRequest a_quote_request() {
  // Carries a fresh identifier on each call, so two requests differ and an equality check shows
  // that the very same request was passed on.
  return co::QuoteRequest{
      fresh_id(), {variables::blinding_factors::Input("a")}, co::QuotedOperation::make<"StandaloneStore">()};
}

da::quote::SignedQuote a_signed_quote() {
  dm::Quote quote;
  // The payload is a real encoding of a default quote and the signature 64 bytes of filler; the
  // tests compare both byte for byte with what the caller receives.
  auto payload = cvm_runtime::codec::encode(quote);
  EXPECT_TRUE(payload);
  return {std::vector<std::uint8_t>(64, 0xab), *payload};
}

TEST(Quote, OnlyTheLeaderIsAskedAndItsQuoteReachesTheCallerUnchanged) {
  runtime::testing::LogCapture logs(spdlog::level::warn);
  ManagerFixture f;
  f.start();
  const PartyId leader = party(1), other = party(2);
  const auto request = a_quote_request();
  // Spawned rather than run, since it ends only when an answer comes, and the test has to give
  // that answer.
  auto pending = runtime::spawn_on(test_runtime(), api::request_quote(f.context.quote, request, leader));
  ASSERT_TRUE(eventually([&] { return f.transport->snapshot().size() == 1; }));
  const auto sent = f.transport->snapshot()[0];
  EXPECT_EQ(sent.party, leader);
  const auto* coordination = sent.message.get_if<"Coordination">();
  ASSERT_TRUE(coordination);
  const auto* op = coordination->message.get_if<"QuoteOperation">();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->message, request);
  // The action picks its own identifier, so the test has to read it from the sent message in order
  // to address the answers.
  const Uuid action = op->action_id;

  // Another party's answer is dropped; the leader's is taken.
  const auto quote = a_signed_quote();
  f.post(other, dm::DealerManagerMessage::make<"QuoteResponse">(action, dm::QuoteResponse::make<"Quote">(quote)));
  // Waits until the other party's answer has been dropped before the leader's is posted. Otherwise
  // the leader's might finish the action first and the drop would not be tested.
  ASSERT_TRUE(eventually([&] {
    return lines(logs, spdlog::level::warn, "Received response from non leader party: " + other.to_base58()).size() ==
           1;
  }));
  f.post(leader, dm::DealerManagerMessage::make<"QuoteResponse">(action, dm::QuoteResponse::make<"Quote">(quote)));
  auto outcome = run(std::move(pending).join());
  ASSERT_TRUE(outcome);
  // The outer layer tells whether the spawned task ran to its end, the inner one whether it
  // brought a quote or an error text.
  ASSERT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ((*outcome)->signature, quote.signature);
  EXPECT_EQ((*outcome)->payload, quote.payload);
  // Still one message in all: no other party was asked, before or after the wrong answer.
  EXPECT_EQ(f.transport->snapshot().size(), 1u);
  EXPECT_TRUE(eventually([&] { return f.context.quote.registry.size() == 0; }));
}

// A quote action that is not running as a task: its handlers are called directly.
struct QuoteBench {
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  // Held by the bench so that the action has a sender to work with although no task runs behind
  // it.
  actask::task::TaskChannels<da::quote::QuoteAction> channels =
      actask::task::TaskChannels<da::quote::QuoteAction>::make(16);
  PartyId leader = party(1);
  std::optional<runtime::oneshot::Receiver<da::quote::QuoteOutcome>> waiting;
  std::optional<da::quote::QuoteAction> action;
  QuoteBench() {
    auto [tx, rx] = runtime::oneshot::channel<da::quote::QuoteOutcome>();
    waiting.emplace(std::move(rx));
    // Building the action sends nothing; a test that wants the request sent calls `start` itself.
    action.emplace(channels.sender, fresh_id(), leader, transport, a_quote_request(), std::move(tx));
  }
  // Returns when the handler is done, so `outcome` can be checked directly after it.
  void answer_from(const PartyId& p, dm::QuoteResponse r) { run(action->handle({p, std::move(r)})); }
  std::optional<da::quote::QuoteOutcome> outcome() { return answer_of(*waiting); }
};

TEST(Quote, TheLeadersErrorsReachTheCallerAsTheirTexts) {
  using QE = dm::QuoteError;
  // One row for each error used here. Where the variant carries a text, it follows the fixed
  // words: "pool empty" becomes "internal: pool empty".
  const std::vector<std::pair<QE, std::string>> cases{
      {QE::make<"ClusterNotFound">(), "cluster not found"},
      {QE::make<"ProcessingProgram">("no such program"), "processing target program failed: no such program"},
      {QE::make<"Internal">("pool empty"), "internal: pool empty"},
  };
  for (const auto& [error, text] : cases) {
    // A new bench for each case, since an action can answer its caller once.
    QuoteBench bench;
    bench.answer_from(party(2), dm::QuoteResponse::make<"Error">(error));  // not the leader: dropped
    EXPECT_FALSE(bench.outcome()) << text;
    bench.answer_from(bench.leader, dm::QuoteResponse::make<"Error">(error));
    auto outcome = bench.outcome();
    ASSERT_TRUE(outcome) << text;
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), text);
  }
}

TEST(Quote, ASecondAnswerFindsTheReplyTakenAndAFailedSendAnswersAtOnce) {
  runtime::testing::LogCapture logs(spdlog::level::err);
  QuoteBench bench;
  bench.answer_from(bench.leader, dm::QuoteResponse::make<"Quote">(a_signed_quote()));
  ASSERT_TRUE(bench.outcome());
  bench.answer_from(bench.leader, dm::QuoteResponse::make<"Quote">(a_signed_quote()));
  run(bench.action->handle(ActorTimedOut{}));
  // The second quote and the time-out each find the reply gone and log one line, which makes two;
  // neither is a failure of the handler.
  EXPECT_EQ(lines(logs, spdlog::level::err, "Reply channel already taken").size(), 2u);

  QuoteBench failing;
  failing.transport->fail_with = "peer unreachable";
  // The request cannot be sent, so no answer can come. The caller must learn this from `start` at
  // once, not from a later time-out.
  run(failing.action->start());
  auto outcome = failing.outcome();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), "transport: peer unreachable");
}

TEST(Quote, NoAnswerGivesTimedOut) {
  ManagerFixture f;
  f.start();
  auto pending = runtime::spawn_on(test_runtime(), api::request_quote(f.context.quote, a_quote_request(), party(1)));
  // The request has gone out, so the action is known to be running before the clock moves.
  ASSERT_TRUE(eventually([&] { return f.transport->snapshot().size() == 1; }));
  // Whenever a timer waits on the fake clock (the watchdog's next check among them), move the clock
  // an hour on: the check after that finds the action's limit passed.
  std::optional<std::expected<da::quote::QuoteOutcome, runtime::JoinError>> outcome;
  // Set by the waiting thread after it has stored the outcome, and read by the loop below to know
  // when to stop moving the clock.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // `run` blocks until the quote call ends, so it needs a thread of its own while this one moves
  // the clock.
  auto waiter = std::thread([&] {
    outcome = run(std::move(pending).join());
    *done = true;
  });
  for (int i = 0; i < 100 && !*done; ++i) {
    // Leaves the loop when neither an outcome nor a waiting timer shows up; moving the clock would
    // then wake nothing. The loop moves it by at most 100 hours in all.
    if (!eventually([&] { return *done || f.clock->timers_pending() > 0; })) break;
    f.clock->advance(1h);
  }
  // `outcome` is written by the other thread and is not guarded, so it may be read only after this
  // join.
  waiter.join();
  ASSERT_TRUE(outcome && *outcome);
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error(), "timed out");
}

TEST(Quote, AQuoteThatDoesNotDecodeIsAQueryError) {
  ManagerFixture f;
  f.start();
  // Unlike `request_quote`, this call also decodes the payload, which is the step that must fail
  // here.
  auto pending = runtime::spawn_on(test_runtime(), api::get_signed_quote(f.context.quote, a_quote_request(), party(1)));
  ASSERT_TRUE(eventually([&] { return f.transport->snapshot().size() == 1; }));
  const Uuid action =
      f.transport->snapshot()[0].message.get_if<"Coordination">()->message.get_if<"QuoteOperation">()->action_id;
  // Comes from the leader under the right identifier, so it passes the action, and the payload of
  // two bytes is refused only when it is decoded.
  da::quote::SignedQuote garbage{{1, 2, 3}, {0xff, 0xff}};
  f.post(party(1), dm::DealerManagerMessage::make<"QuoteResponse">(action, dm::QuoteResponse::make<"Quote">(garbage)));
  auto outcome = run(std::move(pending).join());
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix. The
  // decoder's own words after it are left open, and printed if the check fails.
  EXPECT_EQ(outcome->error().display().rfind("query failed: failed to decode quote: ", 0), 0u)
      << outcome->error().display();
}

// ---------------------------------------------------------------------------------------------
// The quote input.

TEST(QuoteInput, CountsPerSecretAndPrime) {
  using basic_types::UserValue;
  using math::EncodedModulo;
  auto integer = [](int v) { return UserValue::new_secret_integer(basic_types::SecretInt(v)); };
  auto blob = [](std::size_t n) { return UserValue::new_secret_blob(core::WipedBytes(n, 0x5a)); };
  // The element type is given separately, so an empty array has one as well. The result is used
  // without a check because the elements passed in are all secret integers.
  auto array = [](std::vector<UserValue> values) {
    return *UserValue::new_array(basic_types::QuonType::secret_integer(), std::move(values));
  };
  // What one secret should give under each of the three primes. `count` is empty for a single
  // value and holds the number of elements for an array or a tuple.
  struct Case {
    const char* what;
    UserValue secret;
    std::optional<std::uint64_t> count;
    std::uint64_t size64, size128, size256;
  };
  // An array's size is that of one element, not of the whole: four integers give a count of 4 and
  // a size of 1. A blob has no count, and its size shrinks as the prime grows: 30 bytes give 5, 3
  // and 1.
  const std::vector<Case> cases{
      {"one integer", integer(1), std::nullopt, 1, 1, 1},
      {"four integers", array({integer(1), integer(2), integer(3), integer(4)}), 4, 1, 1, 1},
      {"an empty array", array({}), 0, 0, 0, 0},
      {"a tuple of two", UserValue::new_tuple(integer(1), integer(2)), 2, 1, 1, 1},
      {"a blob of 13 bytes", blob(13), std::nullopt, 3, 1, 1},
      {"a blob of 30 bytes", blob(30), std::nullopt, 5, 3, 1},
      {"an empty blob", blob(0), std::nullopt, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Pairs each prime with its column, so the seven secrets are built under three primes, 21
    // builds in all.
    const std::vector<std::pair<EncodedModulo, std::uint64_t>> primes{{EncodedModulo::U64SafePrime, c.size64},
                                                                      {EncodedModulo::U128SafePrime, c.size128},
                                                                      {EncodedModulo::U256SafePrime, c.size256}};
    for (const auto& [prime, size] : primes) {
      auto built = api::build_quote_input({{"s", c.secret}}, prime);
      ASSERT_TRUE(built) << c.what << ": " << built.error().display();
      ASSERT_EQ(built->inputs.size(), 1u);
      EXPECT_EQ(built->inputs[0].name, "s");
      EXPECT_EQ(built->inputs[0].inner_elements_count, c.count) << c.what;
      EXPECT_EQ(built->inputs[0].underlying_type_size, size) << c.what << " prime " << static_cast<int>(prime);
      EXPECT_EQ(built->encoded_secrets.count("s"), 1u);
    }
  }
  // Having no secrets is not an error: both results are simply empty.
  auto empty = api::build_quote_input({}, EncodedModulo::U64SafePrime);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->inputs.empty() && empty->encoded_secrets.empty());
  for (auto prime : {EncodedModulo::U64SophiePrime, EncodedModulo::U128SemiPrime}) {
    auto refused = api::build_quote_input({{"s", integer(1)}}, prime);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "not a safe prime");
  }
  // A secret without a particle form is refused here, before any quote: blobs inside an array,
  // alone or within a tuple.
  const UserValue blobs = *UserValue::new_array(basic_types::QuonType::secret_blob(), {blob(3), blob(4)});
  // The second value hides the blobs inside a tuple, next to a good integer, so the check has to
  // look into nested values.
  for (const auto& secret : {blobs, UserValue::new_tuple(integer(1), blobs)}) {
    // The valid secret "ok" does not save the call: one secret that cannot be encoded refuses the
    // whole input.
    auto refused = api::build_quote_input({{"ok", integer(2)}, {"s", secret}}, EncodedModulo::U64SafePrime);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "failed to mask secret: not implemented: shamir particle blob is unimplemented");
  }
}

// ---------------------------------------------------------------------------------------------
// The common API step.

// The step's outcome as a caller sees it: the error it returned, if any.
boost::asio::awaitable<std::optional<StoreSecretError>> discovery_step(actask::Reply<Answer> reply,
                                                                       StoreSecretError error,
                                                                       std::shared_ptr<ScriptedDiscovery> discovery) {
  // The step takes over both the reply and the error. On failure it has already answered the
  // requester and returns the error for the caller to pass on; on success it hands the reply back,
  // unanswered.
  auto step = api::fetch_discovery_result(std::move(reply), std::move(error), discovery, fresh_id());
  auto result = co_await std::move(step);
  if (result) {
    // After a success the reply is the caller's again and still owed to the requester, so it is
    // answered here rather than dropped.
    std::move(result->first).send(std::unexpected(StoreSecretError::make<"TimedOut">()));
    co_return std::nullopt;
  }
  co_return std::move(result.error());
}

// A schedule handler's error for a `DealerScheduling` failure carries only the failure's payload
// (none for the operations whose variant has none), and its send failure text carries the cause
// only where the text ends in ": ".
TEST(ScheduleTexts, SchedulingFailuresCarryThePayloadOnlyAndSendFailuresTheirCauseWhereAsked) {
  using cvm_runtime::actions::delete_secrets::errors::DeleteSecretsError;
  using cvm_runtime::actions::retrieve_permissions::errors::RetrievePermissionsError;
  using cvm_runtime::actions::store_program::errors::StoreProgramError;
  // Pairs a text built by the helpers with the full text expected.
  struct Case {
    std::string scheduling;  // the handler's text for the operation's DealerScheduling failure
    std::string expected;
  };
  // The ending of the fixed text decides. "...store secret on dealer: " ends in ": ", so "no
  // quote" is appended; "...initialization error to dealer" does not, so "channel closed" is left
  // out and the text stays as it was.
  const std::vector<Case> cases = {
      {with_cause("failed to schedule store secret on dealer: ",
                  payload_text(StoreSecretError::make<"DealerScheduling">("no quote"))),
       "failed to schedule store secret on dealer: no quote"},
      {with_cause("failed to schedule retrieve secret on dealer: ",
                  payload_text(RetrievePermissionsError::make<"DealerScheduling">("busy"))),
       "failed to schedule retrieve secret on dealer: busy"},
      {with_cause("failed to schedule store program on dealer",
                  payload_text(StoreProgramError::make<"DealerScheduling">())),
       "failed to schedule store program on dealer"},
      {with_cause("failed to schedule delete secrets on dealer",
                  payload_text(DeleteSecretsError::make<"DealerScheduling">())),
       "failed to schedule delete secrets on dealer"},
      {with_cause("error sending store secret initialization error to dealer: ", "channel closed"),
       "error sending store secret initialization error to dealer: channel closed"},
      {with_cause("error sending delete secrets initialization error to dealer", "channel closed"),
       "error sending delete secrets initialization error to dealer"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scheduling, c.expected);
  // The payload comes alone, without the words that the error's own display would put before it,
  // and for a variant other than DealerScheduling too.
  EXPECT_EQ(payload_text(DeleteSecretsError::make<"ComputeScheduling">("transport: closed")), "transport: closed");
}

TEST(DealerApi, AFailedDiscoveryAnswersOnceWithTheCallersError) {
  runtime::testing::LogCapture logs(spdlog::level::warn);
  auto discovery = std::make_shared<ScriptedDiscovery>();
  auto [reply, rx] = reply_pair<Answer>();
  auto error = StoreSecretError::make<"DealerInitialization">("fetch discovery result error");
  // `error` is copied into the call, so the original is still there to compare with what comes
  // back.
  auto returned = run(discovery_step(std::move(reply), error, discovery));
  ASSERT_TRUE(returned);
  EXPECT_EQ(*returned, error);
  // The requester's side of the same failure: the step has sent the answer itself, since
  // `discovery_step` does not touch the reply after an error.
  auto answer = answer_of(rx);
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().display(), "dealer initialization failed: fetch discovery result error");
  // The reason goes to the log, once, while the displayed answer keeps the caller's fixed text.
  EXPECT_EQ(
      lines(logs, spdlog::level::warn, "Failed to fetch discovery result: cluster not found in the network").size(),
      1u);
}

// Both the answer and the returned error carry why the discovery failed, its own chain included;
// the fixed text stays as it is.
TEST(DealerApi, AFailedDiscoveryCarriesItsCause) {
  // This must equal the default `failure` of the scripted discovery, because the case with one
  // cause leaves that default in place.
  const std::vector<std::string> one = {"cluster not found in the network"};
  const std::vector<std::string> chained = {"no bootnode that provides the key answered", "outbound failure: refused"};
  for (const auto& expected : {one, chained}) {
    auto discovery = std::make_shared<ScriptedDiscovery>();
    // Only the two-part case replaces the failure, with the first text wrapped around the second.
    // The causes are then expected from the outermost to the innermost.
    if (expected.size() == 2)
      discovery->failure = actask::GeneralError::wrap(expected[0], actask::GeneralError(expected[1]));
    auto [reply, rx] = reply_pair<Answer>();
    auto returned = run(discovery_step(
        std::move(reply), StoreSecretError::make<"DealerInitialization">("fetch discovery result error"), discovery));
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->causes, expected);
    auto answer = answer_of(rx);
    ASSERT_TRUE(answer && !*answer);
    // `display` leaves the causes out: the text is the same for one cause and for two, and the
    // list is checked separately.
    EXPECT_EQ(answer->error().display(), "dealer initialization failed: fetch discovery result error");
    EXPECT_EQ(answer->error().causes, expected);
  }
}

}  // namespace client_dealer_test
