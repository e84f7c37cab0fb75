// Payment proofs checked by the nodes before any paid work: a cluster bound to a local anvil chain
// with the test payments contract accepts the proof of a booked service and refuses forged,
// unknown and missing proofs with the operation's payment error; a chain that cannot be reached
// refuses within the request timeout.
#include <gtest/gtest.h>

#include <map>

#include <boost/uuid/random_generator.hpp>

#include "anvil_fixture.hpp"
#include "connected.hpp"
#include "core/hex.hpp"
#include "payments/contracts/payments.hpp"
#include "payments/msg.hpp"
#include "payments/payer.hpp"
#include "payments/proofs.hpp"
#include "test_cluster/cluster.hpp"
#include "testkit/oracle.hpp"

namespace test_cluster {
namespace {

using namespace std::chrono_literals;
using test::Received;
using test::TransportMessage;
namespace co = cvm_runtime::managers::coordination::messages;
namespace cm = cvm_runtime::managers::compute::messages;
namespace dm = cvm_runtime::managers::dealer::messages;
using cvm_runtime::authentication_message::AuthenticationMessage;
using cvm_runtime::permissions::Permissions;
using cvm_runtime::users::UserId;
using Input = variables::blinding_factors::Input;
template <class T>
using Signed = cvm_runtime::signed_value::Signed<T>;

// One constant feeds both sides: the contract gets it through setServicePrice and the nodes
// through their ChainConfig, so the two start from the same number. It is 10^17, that is 0.1 ether
// when counted in wei.
constexpr std::uint64_t kPrice = 100'000'000'000'000'000ull;
const char* const kPayerKey = eth_testing::kDevAccountKeys[1];

// A stand-in dealer that schedules stores on every node of a cluster.
struct Dealer : test::Connected {
  user_keypair::UserKeypair owner = *user_keypair::UserKeypair::generate();

  // When the cluster does not start, the base records the failure and leaves `cluster` null.
  // store() dereferences it, so each test asserts `dealer.cluster` first.
  explicit Dealer(ClusterConfig config) : Connected(std::move(config)) {}

  // Schedules a store paid with `proof` and gives each node's answer as a text: "shares" when it
  // handed out its shares (the paid work), else the failure of its ActionResult.
  std::vector<std::string> store(const std::vector<std::uint8_t>& proof, std::chrono::milliseconds wait = 30s) {
    const std::vector<Input> inputs{Input("a")};
    // A fresh id per call keeps the rounds apart. Messages nobody picked stay in the driver's
    // queue, and dealer_messages matches on this id, so a late answer to an earlier proof cannot
    // be taken for an answer to this one.
    const Uuid action = boost::uuids::random_generator()();
    // The quote is fetched while this initializer runs, so the leader has answered for the same
    // `inputs` before anything is scheduled. The proof plays no part in that request.
    cm::ScheduleStoreSecret schedule{cluster->id(),
                                     action,
                                     inputs,
                                     std::nullopt,
                                     Permissions::default_for_user(UserId::from_public_key(owner.public_key())),
                                     proof,
                                     store_quote(inputs)};
    const auto message = TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(
        *AuthenticationMessage<cm::ScheduleStoreSecret>::sign(owner, schedule)));
    to_all(message);
    std::vector<std::string> out;
    // The wait applies to one node at a time, in node order: with five silent nodes and 30 s the
    // loop lasts up to 150 s.
    for (const auto& got : dealer_messages<"StoreSecret">(action, wait)) {
      // A silent node still gets an entry, so the result keeps one text per node and position i
      // stays node i.
      if (!got) {
        out.push_back("<no answer>");
        continue;
      }
      const auto& m = got->message.get_if<"Dealer">()->message.get_if<"StoreSecret">()->message;
      // Only the node's first answer for the action is read, and the round ends there: no
      // particles are sent back, so an accepted proof shows as "shares" and not as "<stored>".
      if (m.get_if<"StateMachine">()) {
        out.push_back("shares");
      } else if (const auto* a = m.get_if<"ActionResult">()) {
        out.push_back(a->message.error() ? a->message.error()->display() : "<stored>");
      } else {
        out.push_back("<other>");
      }
    }
    return out;
  }
};

// Comparing with this vector checks the length too: `n` has to equal the number of nodes in the
// cluster.
std::vector<std::string> all(const std::string& text, std::size_t n = 5) { return std::vector<std::string>(n, text); }

TEST(Payments, ProofsAreCheckedOnTheChainBeforeThePaidWork) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  auto chain = eth_testing::AnvilChain::start();
  ASSERT_TRUE(chain.has_value()) << chain.error();
  auto contract = (*chain)->deploy("TestPayments");
  ASSERT_TRUE(contract.has_value()) << contract.error();
  {
    eth::Contract payments_contract(*contract, payments::PaymentsContract::shared_abi(), (*chain)->signer());
    auto call = payments_contract.prepare("setServicePrice", {eth::abi::Value(eth::U256(kPrice))});
    ASSERT_TRUE(call.has_value());
    auto receipt = (*chain)->send_and_wait(*call);
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    // A reverted transaction has a receipt as well, with status 0, so having a receipt does not
    // yet prove that the price was set.
    ASSERT_EQ(receipt->status, 1u);
  }

  // The cluster can start only now, because its configuration carries the address of the deployed
  // contract.
  Dealer dealer(ClusterConfig{.chain = ChainConfig{(*chain)->url(), contract->to_hex(), kPrice}});
  ASSERT_TRUE(dealer.cluster);

  // The client's side: a booking of the cluster's service, paid and proven by the payer.
  payments::PayerOptions options;
  options.poll_interval = 20ms;
  options.request_timeout = 10s;
  options.receipt_timeout = 20s;
  options.booking_deadline = 30s;
  // The context gets a string of its own, since kPayerKey is needed again below to sign the
  // altered proofs.
  std::string key = kPayerKey;
  auto ctx = payments::payer::make_context((*chain)->io().get_executor(), payments::PrivateKeyText::take(key),
                                           eth_testing::kChainId, (*chain)->url(), contract->to_hex(), options);
  ASSERT_TRUE(ctx.has_value()) << ctx.error().display();
  auto context = std::make_shared<payments::PayerContext>(std::move(*ctx));
  auto booked = (*chain)->run(payments::payer::book_service(
      context, payments::msg::BookService{
                   payments::BOOK_SERVICE_PRICE, dealer.cluster->id(),
                   payments::PreprocessingElementRequirements{std::map<payments::PreprocessingElement, std::uint64_t>{
                       {payments::PreprocessingElement::Lambda, 1}}}}));
  ASSERT_TRUE(booked.has_value()) << booked.error().display();
  // The booking yields encoded bytes. They are decoded here so that single fields can be changed
  // and the proof signed anew.
  const auto proof = payments::BasicProof::from_bytes(*booked);
  ASSERT_TRUE(proof.has_value());

  // `p` is a copy, so `proof` stays as booked. Signing comes after the field was changed and
  // covers the altered content, so each forgery carries a signature that fits it and the refusal
  // has to come from another check.
  auto signed_by = [](payments::BasicProof p, const char* key_hex) {
    p.signature = payments::ProofSignature::from(*eth::Wallet::from_hex(key_hex)->sign_message(p.message()));
    return *p.to_bytes();
  };
  auto unknown = *proof;
  unknown.transaction_hash = std::string(64, '0');
  // The transaction hash stays that of the real booking; only the service id differs.
  auto other_service = *proof;
  other_service.service_id = "7";

  const std::string refused = "payment verification failed: ";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> proof;
    std::string expected;  // per node
  };
  // Whole texts are compared, so a proof refused for a reason other than the expected one fails
  // its case too.
  const Case cases[] = {
      {"the booked service's proof", *booked, "shares"},
      {"signed by another account", signed_by(*proof, eth_testing::kDevAccountKeys[2]),
       refused + "invalid payment proof: the tx payer is not the proof signer"},
      {"an unknown transaction", signed_by(unknown, kPayerKey),
       refused + "transaction not found from receipt 0x" + std::string(64, '0')},
      {"another service of the same transaction", signed_by(other_service, kPayerKey),
       refused + "invalid payment proof: wrong service id"},
      {"no proof", {}, refused + "invalid payment proof: not present"},
  };
  for (const auto& c : cases) EXPECT_EQ(dealer.store(c.proof), all(c.expected)) << c.what;

  // Bytes that are no proof at all.
  for (const auto& answer : dealer.store({1, 2, 3})) {
    // The wording after the prefix is left open here, but some reason has to follow it.
    EXPECT_TRUE(answer.starts_with(refused) && answer.size() > refused.size()) << answer;
  }
}

TEST(Payments, AChainThatCannotBeReachedRefusesWithinTheRequestTimeout) {
  // A port that nothing listens on: the check fails at once or at the timeout, never hangs.
  Dealer dealer(ClusterConfig{.nodes = 3,
                              .polynomial_degree = 1,
                              .request_timeout = 3s,
                              .chain = ChainConfig{"http://127.0.0.1:9", "0x" + std::string(40, '1')}});
  ASSERT_TRUE(dealer.cluster);
  // The wait of 30 s is ten times the request timeout of 3 s. A node that hangs therefore comes
  // back as "<no answer>", which fails the prefix check.
  for (const auto& answer : dealer.store({1}, 30s)) {
    EXPECT_TRUE(answer.starts_with("payment verification failed: ")) << answer;
  }
}

TEST(Payments, ABadChainSettingStopsTheStart) {
  // Cluster::start is called directly because Connected would report the expected failure as a
  // failure of the test. The URL is well formed and the address has 2 bytes in place of 20, so the
  // address is the only bad setting.
  auto bad_address = Cluster::start(ClusterConfig{.chain = ChainConfig{"http://127.0.0.1:8545", "0x1234"}});
  ASSERT_FALSE(bad_address.has_value());
  EXPECT_TRUE(bad_address.error().display().starts_with("the payments contract address is not valid"))
      << bad_address.error().display();
  // The reverse case: the address has its full 40 hex digits and only the URL is malformed.
  auto bad_url = Cluster::start(ClusterConfig{.chain = ChainConfig{"not a url", "0x" + std::string(40, '1')}});
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_TRUE(bad_url.error().display().starts_with("the chain endpoint is not valid")) << bad_url.error().display();
}

}  // namespace
}  // namespace test_cluster
