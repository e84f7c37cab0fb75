// Quotes: the leader answers a QuoteOperation with a Quote signed by its identity key, priced by the
// simulator's rule; errors for another cluster and for an unknown program; hostile leaders.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "connected.hpp"
#include "test_cluster/cluster.hpp"
#include "test_cluster/quote_rule.hpp"

namespace test_cluster {
namespace {

using test::Driver;
using test::TransportMessage;
using namespace std::chrono_literals;
using test::Received;
namespace co = cvm_runtime::managers::coordination::messages;
namespace dm = cvm_runtime::managers::dealer::messages;
using Input = variables::blinding_factors::Input;
using E = cvm_runtime::messages::PreprocessingElement;

// Only builds the message. The action id travels beside the QuoteRequest, not inside it, and is
// what quote_response matches on, so a caller must hand the same id to both. The cluster id is a
// separate parameter so that a test can name a cluster other than the one it is talking to.
TransportMessage quote_request(const Uuid& action, const Uuid& cluster, std::vector<Input> inputs,
                               co::QuotedOperation op) {
  return TransportMessage::from_coordination(co::CoordinationManagerMessage::make<"QuoteOperation">(
      action, co::QuoteRequest{cluster, std::move(inputs), std::move(op)}));
}

// The leader's QuoteResponse for `action`.
std::optional<dm::QuoteResponse> quote_response(Driver& d, const Uuid& action, std::chrono::milliseconds wait = 20s) {
  auto got = d.next(
      [&](const Received& r) {
        // Each get_if gives null for another kind of message, so every level is tested before the
        // next is read. Matching the action id as well keeps an answer to an earlier request from
        // being taken for this one.
        const auto* dealer = r.message.get_if<"Dealer">();
        if (!dealer) return false;
        const auto* q = dealer->message.get_if<"QuoteResponse">();
        return q && q->action_id == action;
      },
      wait);
  // No match within the wait is an ordinary result, not a failure: the cases that expect silence
  // assert on this nullopt, and pass a shorter wait than the 20 s default.
  if (!got) return std::nullopt;
  // The predicate has already found both levels non-null in this message, so they are dereferenced
  // without another test.
  return got->message.get_if<"Dealer">()->message.get_if<"QuoteResponse">()->message;
}

using test::Connected;

TEST(Quote, LeaderSignsAQuotePricedByTheRule) {
  Connected s;
  ASSERT_TRUE(s.cluster);
  const auto leader_key = s.cluster->leader().public_key();
  ASSERT_TRUE(leader_key);
  struct Case {
    const char* what;
    std::vector<Input> inputs;
    co::QuotedOperation op;
    std::map<E, std::uint64_t> expected;
  };
  // The expected Lambda count is the sum over the inputs of elements times underlying size, where
  // a plain input counts 1 and zero elements count as one. Two integers and an array of three give
  // 1 + 1 + 3 = 5; two elements of size two give 2 * 2 = 4; the empty array gives 1, not 0.
  const std::vector<Case> cases{
      {"one integer", {Input("a")}, co::QuotedOperation::make<"StandaloneStore">(), {{E::Lambda, 1}}},
      {"two integers and an array of three",
       {Input("a"), Input("b"), Input("c").with_inner_elements_count(3)},
       co::QuotedOperation::make<"StandaloneStore">(),
       {{E::Lambda, 5}}},
      {"a blob of two chunks in an array of two",
       {Input("blob").with_inner_elements_count(2).with_underlying_type_size(2)},
       co::QuotedOperation::make<"ProgramStore">("p"),
       {{E::Lambda, 4}}},
      {"an empty array still takes one",
       {Input("e").with_inner_elements_count(0)},
       co::QuotedOperation::make<"StandaloneStore">(),
       {{E::Lambda, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Uuid action = boost::uuids::random_generator()();
    auto ack = s.driver.send(s.cluster->leader(), quote_request(action, s.cluster->id(), c.inputs, c.op));
    ASSERT_TRUE(ack) << ack.error().display();
    // The acknowledgement is a single zero byte returned by the send itself. The quote comes later
    // as a message of its own, so both have to be checked.
    EXPECT_EQ(*ack, (std::vector<std::uint8_t>{0x00}));
    auto response = quote_response(s.driver, action);
    ASSERT_TRUE(response);
    const auto* signed_quote = response->get_if<"Quote">();
    ASSERT_TRUE(signed_quote);
    // The requirements are read from what verify_quote returns, so the prices compared below are
    // the ones the leader's key signed.
    auto quote = verify_quote(signed_quote->message, *leader_key);
    ASSERT_TRUE(quote) << "the leader's signature over the payload does not verify";
    // The whole map is compared, so an extra element kind fails the case just as a wrong count
    // does.
    EXPECT_EQ(quote->requirements.requirements, c.expected);
  }
}

TEST(Quote, ErrorsNameTheCause) {
  Connected s;
  ASSERT_TRUE(s.cluster);
  struct Case {
    const char* what;
    Uuid cluster;
    co::QuotedOperation op;
    std::string display;
  };
  // The second case names the right cluster, so its failure can come only from the program lookup;
  // the text must repeat the requested program id.
  const std::vector<Case> cases{
      {"another cluster", boost::uuids::random_generator()(), co::QuotedOperation::make<"StandaloneStore">(),
       "cluster not found"},
      {"a program nobody stored", s.cluster->id(), co::QuotedOperation::make<"Compute">("nobody/stored"),
       "processing target program failed: program not found: nobody/stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Uuid action = boost::uuids::random_generator()();
    // A refused quote is still acknowledged: the send succeeds, and the cause arrives afterwards
    // as the Error kind of QuoteResponse.
    ASSERT_TRUE(s.driver.send(s.cluster->leader(), quote_request(action, c.cluster, {Input("a")}, c.op)));
    auto response = quote_response(s.driver, action);
    ASSERT_TRUE(response);
    const auto* error = response->get_if<"Error">();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message.display(), c.display);
  }
}

TEST(Quote, HostileLeaders) {
  {
    SCOPED_TRACE("forge-identity: the signature is not the leader's");
    // Behaviours are fixed when the cluster is built, so each block creates its own and tears it
    // down at the closing brace before the next one starts.
    Connected s(ClusterConfig{.behaviours = {Behaviour::ForgeIdentity}});
    ASSERT_TRUE(s.cluster);
    const Uuid action = boost::uuids::random_generator()();
    ASSERT_TRUE(s.driver.send(s.cluster->leader(), quote_request(action, s.cluster->id(), {Input("a")},
                                                                 co::QuotedOperation::make<"StandaloneStore">())));
    auto response = quote_response(s.driver, action);
    ASSERT_TRUE(response);
    // The answer must still be a Quote. Without this check the failed verification below could not
    // be told from a missing or refused quote.
    ASSERT_TRUE(response->get_if<"Quote">());
    EXPECT_FALSE(verify_quote(response->get_if<"Quote">()->message, *s.cluster->leader().public_key()));
  }
  {
    SCOPED_TRACE("never-answer: acknowledged, never answered");
    Connected s(ClusterConfig{.behaviours = {Behaviour::NeverAnswer}});
    ASSERT_TRUE(s.cluster);
    const Uuid action = boost::uuids::random_generator()();
    // The acknowledgement is required here too, so that the silence asserted next cannot be
    // explained by a request that never got through.
    ASSERT_TRUE(s.driver.send(s.cluster->leader(), quote_request(action, s.cluster->id(), {Input("a")},
                                                                 co::QuotedOperation::make<"StandaloneStore">())));
    EXPECT_FALSE(quote_response(s.driver, action, 2s));
  }
  {
    SCOPED_TRACE("answer-late: the answer comes after the delay");
    Connected s(ClusterConfig{.behaviours = {Behaviour::AnswerLate}, .late_delay = 1500ms});
    ASSERT_TRUE(s.cluster);
    const Uuid action = boost::uuids::random_generator()();
    // Taken before the send, so the measured time covers the whole exchange and cannot come out
    // shorter than the leader's delay. The delay of 1.5 s lies well inside the default wait of 20
    // s.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.driver.send(s.cluster->leader(), quote_request(action, s.cluster->id(), {Input("a")},
                                                                 co::QuotedOperation::make<"StandaloneStore">())));
    ASSERT_TRUE(quote_response(s.driver, action));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 1500ms);
  }
  {
    SCOPED_TRACE("oversized-frame: the answer announces more than the receiver reads");
    Connected s(ClusterConfig{.behaviours = {Behaviour::OversizedFrame}});
    ASSERT_TRUE(s.cluster);
    const Uuid action = boost::uuids::random_generator()();
    ASSERT_TRUE(s.driver.send(s.cluster->leader(), quote_request(action, s.cluster->id(), {Input("a")},
                                                                 co::QuotedOperation::make<"StandaloneStore">())));
    EXPECT_FALSE(quote_response(s.driver, action, 3s));
    // A missing answer could also mean a message that arrived whole and failed to decode. The zero
    // count rules that out.
    EXPECT_EQ(s.driver.undecodable(), 0u);
  }
}

}  // namespace
}  // namespace test_cluster
