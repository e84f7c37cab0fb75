/*
 * Checks how an action's outcome and a state machine's messages leave a party, with a recording
 * transport standing in for the network. The tests call the send functions directly, then read the
 * transport's snapshot for who was addressed, in what order and with which kind of message.
 * Setting the transport's `fail_with` turns sends into failures, which surface as a returned
 * error, a log line or a local answer to the caller, depending on the function. The state machine
 * tests use `SmAction`, which can make a chosen build fail, to show that nothing is sent unless
 * every message could be built.
 */
#include <gtest/gtest.h>

#include "actask/task_channels.hpp"
#include "cvm_runtime/actions/action_sm.hpp"
#include "cvm_runtime/actions/result_broadcast.hpp"
#include "cvm_runtime/errors/send_error_to_dealer.hpp"
#include "fake_action.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace cvm_runtime_test;
using actions::action::ActionContext;
namespace routes = actions::routes;

// Reduces each sent message to its recipient and outer variant name, so that one vector comparison
// covers number, order, recipient and kind. Payloads are left out and need checks of their own.
std::vector<std::string> shape(const std::vector<PartyTransportMessage>& sent) {
  std::vector<std::string> out;
  for (const auto& m : sent) out.push_back(m.party.to_base58() + " " + std::string(m.message.variant_name()));
  return out;
}

TEST(ResultBroadcast, DealerFirstThenComputesThenResultParties) {
  auto transport = std::make_shared<RecordingTransport>();
  const auto dealer = party(1), a = party(2), b = party(3), r = party(4);
  // The dealer is also a compute party, and `a` is both compute party and result party. No
  // recipient is merged with another, so the send below makes 1 dealer, 3 compute and 2 result
  // messages, 6 in all.
  auto context = ActionContext::make(dealer, {b, a, dealer}, transport);
  const Uuid id = fresh_id();
  auto sent =
      run(actions::send_result<routes::Compute>(context, id, dealer, {r, a}, actions::action::msg::Ok<Uuid>{id}));
  ASSERT_TRUE(sent);
  auto got = transport->snapshot();
  // The context keeps its parties in ascending order; the dealer, also a compute party, gets both.
  std::vector<std::string> expected{dealer.to_base58() + " Dealer"};
  for (const auto& p : context.parties) expected.push_back(p.to_base58() + " Compute");
  // Result parties come last, in the order in which the call listed them.
  expected.push_back(r.to_base58() + " Result");
  expected.push_back(a.to_base58() + " Result");
  EXPECT_EQ(shape(got), expected);
  // The same identifier everywhere.
  const auto& d = got[0].message.get_if<"Dealer">()->message;
  // The dealer message is unwrapped layer by layer: the operation carries the action's identifier,
  // and the `ActionResult` inside it carries it again, next to the result value.
  const auto* op = d.get_if<"Compute">();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->action_id, id);
  const auto* inner = op->message.get_if<"ActionResult">();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->message.action_id, id);
  EXPECT_EQ(*inner->message.success(), id);
}

TEST(ResultBroadcast, StoreLogsBothLinesAndSendsNoResultMessages) {
  // The capture has to exist before the send, since the lines are read back from it afterwards.
  runtime::testing::LogCapture logs;
  auto transport = std::make_shared<RecordingTransport>();
  const auto dealer = party(1);
  // There are no compute parties, and party 7 is passed as a result party below. A single message
  // to the dealer therefore shows that the store route sends result parties nothing.
  auto context = ActionContext::make(dealer, {}, transport);
  auto sent = run(actions::send_error<routes::StoreSecret>(
      context, fresh_id(), dealer, {party(7)},
      actions::store_secret::errors::StoreSecretError::make<"DealerUnexpectedError">("bad")));
  ASSERT_TRUE(sent);
  EXPECT_EQ(shape(transport->snapshot()), std::vector<std::string>{dealer.to_base58() + " Dealer"});
  std::vector<std::string> lines;
  // Only records with the route's own target count, so lines logged by other code cannot upset the
  // count or the indices below.
  for (auto& rec : logs.records())
    if (rec.target == routes::StoreSecret::target) lines.push_back(rec.message);
  // The error itself is logged first, then one line for each group of recipients. The computes
  // line appears even though its list is empty.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "DealerUnexpectedError { msg: \"bad\" }");
  EXPECT_EQ(lines[1], "Sending result to dealer (" + dealer.debug() + ")");
  EXPECT_EQ(lines[2], "Sending result to computes ([])");
}

TEST(ResultBroadcast, EveryOperationRoutesItsResult) {
  auto transport = std::make_shared<RecordingTransport>();
  const auto dealer = party(1), a = party(2);
  // One compute party besides the dealer makes each call below send exactly two messages.
  auto context = ActionContext::make(dealer, {a}, transport);
  const Uuid id = fresh_id();
  using namespace actions::action::msg;
  EXPECT_TRUE(run(actions::send_result<routes::UpdateSecret>(context, id, dealer, {}, Ok<Uuid>{id})));
  EXPECT_TRUE(run(actions::send_result<routes::RetrieveSecret>(context, id, dealer, {}, Ok<Uuid>{id})));
  EXPECT_TRUE(run(actions::send_result<routes::RetrievePermissions>(context, id, dealer, {}, Ok<Uuid>{id})));
  // Deleting has no identifier to give back, so its success value is `Nothing`.
  EXPECT_TRUE(run(actions::send_result<routes::DeleteSecrets>(context, id, dealer, {}, Ok<Nothing>{})));
  EXPECT_TRUE(run(actions::send_result<routes::UpdatePermissions>(context, id, dealer, {}, Ok<Uuid>{id})));
  EXPECT_TRUE(run(actions::send_result<routes::StoreProgram>(context, id, dealer, {}, Ok<Uuid>{id})));
  auto got = transport->snapshot();
  // Six operations with two messages each give 12.
  ASSERT_EQ(got.size(), 12u);
  // The names must stand in the order of the calls above, because a message's position is worked
  // out from the index here.
  const std::vector<std::string> dealer_variants{"UpdateSecret",  "RetrieveSecret",    "RetrievePermissions",
                                                 "DeleteSecrets", "UpdatePermissions", "StoreProgram"};
  // Operation `i` owns messages `2 * i` (dealer) and `2 * i + 1` (compute): `DeleteSecrets`, with
  // index 3, is found at 6 and 7.
  for (std::size_t i = 0; i < dealer_variants.size(); ++i) {
    EXPECT_EQ(got[2 * i].message.get_if<"Dealer">()->message.variant_name(), dealer_variants[i]);
    EXPECT_EQ((*got[2 * i + 1].message.get_if<"Compute">()->message).variant_name(), dealer_variants[i]);
  }
}

TEST(ResultBroadcast, SendFailureIsReturnedWithTheServiceText) {
  auto transport = std::make_shared<RecordingTransport>();
  transport->fail_with = "link down";
  auto context = ActionContext::make(party(1), {party(2)}, transport);
  auto sent =
      run(actions::send_result<routes::Compute>(context, fresh_id(), party(1), {},
                                                actions::action::msg::Err<actions::compute::errors::ComputeError>{
                                                    actions::compute::errors::ComputeError::make<"TimedOut">()}));
  ASSERT_FALSE(sent);
  // The transport's own text is kept and gets the prefix "transport: ".
  EXPECT_EQ(sent.error().display(), "transport: link down");
}

// The caller of an action that times out is answered locally, even when every send is refused.
TEST(LocalFailure, TimeoutAnswersTheCallerWhenTheTransportRefusesEverySend) {
  auto transport = std::make_shared<RecordingTransport>();
  transport->fail_with = "refused";
  auto channels = actask::task::TaskChannels<FakeAction>::make(4);
  FakeAction action;
  action.id = fresh_id();
  // The action holds the sending end of its own channels, so the failure path can reach the
  // receivers checked at the end.
  action.self = channels.sender;
  auto [tx, rx] = ::runtime::oneshot::channel<StoreOutcome>();
  action.reply.emplace(std::move(tx));
  auto context = ActionContext::make(party(1), {party(2)}, transport);
  // The action and context come in as parameters because a coroutine keeps its parameters in its
  // frame, while captures would live in the lambda object. Both are references to locals of the
  // test, which must outlive the run.
  run([](FakeAction& a, ActionContext& c) -> boost::asio::awaitable<int> {
    co_await actions::fail_locally_then_tell<routes::StoreSecret>(
        a, c, actions::store_secret::errors::StoreSecretError::make<"TimedOut">());
    co_return 0;
  }(action, context));
  // This does not wait: the answer must already be in the channel when the coroutine has finished.
  auto got = rx.try_receive();
  ASSERT_TRUE(got && *got);
  // Index 1 is the alternative of `StoreOutcome` that holds the error.
  ASSERT_EQ((**got).index(), 1u);
  EXPECT_TRUE(std::get<1>(**got).error.is<"TimedOut">());
  // Failing locally also leaves a stop signal in the action's own channel.
  EXPECT_TRUE(channels.receivers.stop.poll().has_value());
}

// The least an action must offer to the dispatch functions: a transport and a way to build a
// message for a party.
struct SmAction {
  std::shared_ptr<RecordingTransport> t;
  // Counts builds from zero, so 1 makes the second build fail; -1 never matches.
  int fail_at = -1;
  // Mutable because building is a const operation that still has to be counted.
  mutable int built = 0;
  services::transport::TransportService& transport() const { return *t; }
  std::expected<PartyTransportMessage, actask::GeneralError> build_party_message(const PartyId& p, int payload) const {
    // The counter goes up before the failure is returned, so a failed build is counted too.
    if (built++ == fail_at) return std::unexpected(actask::GeneralError("cannot build"));
    // The payload becomes the first byte of the result identifier.
    return PartyTransportMessage{
        p, messages::TransportMessage::from_dealer(messages::DealerManagerMessage::make<"StoreSecret">(
               Uuid{}, managers::dealer::messages::StoreSecretDealerMessage::from(
                           managers::dealer::messages::StoreSecretActionResult::ok(
                               Uuid{}, Uuid{{static_cast<std::uint8_t>(payload)}}))))};
  }
};

// A machine's recipients, as a dealer state machine gives them: one party or a list.
struct Recipients {
  struct One {
    PartyId party;
  };
  struct Many {
    std::vector<PartyId> parties;
  };
  std::variant<One, Many> value;
};

TEST(ActionStateMachineStep, OneMessagePerRecipientInOneBatch) {
  struct Case {
    const char* name;
    Recipients to;
    int fail_at;
    std::size_t sent;
    bool ok;
  };
  // In the last case the message for party 1 is built and the one for party 2 fails, yet nothing
  // is sent: all builds must come before the send.
  const std::vector<Case> cases{
      {"single party", {Recipients::One{party(1)}}, -1, 1, true},
      {"list order and repeats kept", {Recipients::Many{{party(3), party(1), party(3)}}}, -1, 3, true},
      {"empty list sends an empty batch", {Recipients::Many{}}, -1, 0, true},
      {"second build fails, nothing sent", {Recipients::Many{{party(1), party(2), party(3)}}}, 1, 0, false},
  };
  for (const auto& c : cases) {
    SmAction action{std::make_shared<RecordingTransport>(), c.fail_at};
    auto recipients = actions::action_sm::recipient_list(c.to);
    auto r = run(actions::action_sm::dispatch_message(action, recipients, 5));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    auto sent = action.t->snapshot();
    // A wrong size ends the test here, before the loop uses the same index for both lists.
    ASSERT_EQ(sent.size(), c.sent) << c.name;
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].party, recipients[i]) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().display(), "cannot build");
    }
  }
}

TEST(ActionStateMachineStep, TheSameMessageIsBuiltOnceAndCopiedToEveryRecipient) {
  struct Case {
    const char* name;
    std::vector<PartyId> to;
    int fail_at;
    // Build attempts, failed ones included: three recipients need 1, and a build that fails at
    // once also counts as 1.
    int builds;
    std::size_t sent;
    bool ok;
  };
  const std::vector<Case> cases{
      {"list order and repeats kept", {party(3), party(1), party(3)}, -1, 1, 3, true},
      {"empty list: nothing built, an empty batch", {}, -1, 0, 0, true},
      {"the build fails, nothing sent", {party(1), party(2)}, 0, 1, 0, false},
  };
  for (const auto& c : cases) {
    SmAction action{std::make_shared<RecordingTransport>(), c.fail_at};
    auto r = run(actions::action_sm::dispatch_same_message(action, c.to, 5));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(action.built, c.builds) << c.name;
    auto sent = action.t->snapshot();
    ASSERT_EQ(sent.size(), c.sent) << c.name;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].party, c.to[i]) << c.name;
      // Messages are compared by their encoded bytes, each against the first one. With an empty
      // list the loop does not run, so `sent[0]` is not touched.
      EXPECT_EQ(*codec::encode(sent[i].message), *codec::encode(sent[0].message)) << c.name;
    }
    if (!c.ok) {
      EXPECT_EQ(r.error().display(), "cannot build") << c.name;
    }
  }
}

TEST(SendErrorToDealer, ReportsTheStartAndItsFailures) {
  runtime::testing::LogCapture logs;
  auto transport = std::make_shared<RecordingTransport>();
  const Uuid compute_id = fresh_id();
  using actions::compute::errors::ComputeError;
  run([](RecordingTransport& t, Uuid id) -> boost::asio::awaitable<int> {
    // Despite the function's name, an empty expected means success and is reported to the dealer
    // as the start of the computation.
    co_await errors::send_error_to_dealer(t, {}, id, party(1));
    co_await errors::send_error_to_dealer(t, std::unexpected(ComputeError::make<"ResultInitialization">()), id,
                                          party(1));
    co_return 0;
  }(*transport, compute_id));
  auto sent = transport->snapshot();
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].party, party(1));
    const auto* op = sent[i].message.get_if<"Dealer">()->message.get_if<"Compute">();
    ASSERT_TRUE(op);
    EXPECT_EQ(op->action_id, compute_id);
    const auto& result = op->message.get_if<"ActionResult">()->message;
    EXPECT_EQ(result.action_id, compute_id);
    if (i == 0) {
      // The start: success, with the computation's identifier.
      ASSERT_TRUE(result.success());
      EXPECT_EQ(*result.success(), compute_id);
    } else {
      ASSERT_TRUE(result.error());
      EXPECT_TRUE(result.error()->is<"ResultInitialization">());
    }
  }

  // Set only now, so that the two sends above are recorded first.
  transport->fail_with = "gone";
  run([](RecordingTransport& t, Uuid id) -> boost::asio::awaitable<int> {
    co_await errors::send_error_to_dealer(t, std::unexpected(ComputeError::make<"TimedOut">()), id, party(1));
    co_return 0;
  }(*transport, compute_id));
  // The failed send is visible to this test only as one record at error level.
  EXPECT_EQ(logs.find(spdlog::level::err, "TransportError(\"gone\")").size(), 1u);
}

}  // namespace
