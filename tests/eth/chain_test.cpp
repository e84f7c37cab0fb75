// The Ethereum layer against a local anvil chain with the test payments contract and gas-price
// oracle stand-in: signed EIP-1559 bookings, receipts, logs, personal messages and reverts.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "anvil_fixture.hpp"
#include "core/hex.hpp"
#include "eth/keccak.hpp"
#include "testkit/oracle.hpp"

namespace {

using eth::U256;
using eth::abi::Value;
using eth_testing::AnvilChain;

// 10^17 wei, which is 0.1 ether.
const U256 kPrice = U256(100000000000000000ull);

// gtest builds a new fixture object for each test, so each test has its own chain: block numbers,
// nonces and booking ids start afresh.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTKIT_REQUIRE_NODE_TOOLS();
    auto chain = AnvilChain::start();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use chain_ without
    // checking it.
    ASSERT_TRUE(chain.has_value()) << chain.error();
    chain_ = std::move(*chain);
  }

  eth::Contract payments() {
    auto address = chain_->deploy("TestPayments");
    EXPECT_TRUE(address.has_value()) << address.error();
    return eth::Contract(address.value_or(eth::Address()), AnvilChain::compiled("TestPayments")->abi, chain_->signer());
  }

  // Builds the call without sending it: cluster id 1, the given amounts, and value as the wei paid
  // along. Nonce and fees are not set here.
  eth::TransactionRequest booking(const eth::Contract& c, std::vector<Value> amounts, U256 value) {
    auto request = c.prepare("bookService", {Value(U256(1)), Value(std::move(amounts))});
    EXPECT_TRUE(request.has_value());
    request->value = value;
    request->gas = 5'000'000;
    return *request;
  }

  std::unique_ptr<AnvilChain> chain_;
};

// One element of the contract's amounts array: the name goes in as its 32-byte Keccak hash,
// followed by the count.
Value amount(const char* element, std::uint64_t count) {
  return Value(Value::List{Value(eth::keccak256(element)), Value(count)});
}

TEST_F(ChainTest, BookServiceIsMinedAndItsLogIsReadBack) {
  EXPECT_EQ(chain_->run(chain_->provider()->chain_id()), eth_testing::kChainId);
  auto c = payments();
  auto set_price = c.prepare("setServicePrice", {Value(kPrice)});
  ASSERT_TRUE(set_price.has_value());
  auto priced = chain_->send_and_wait(*set_price);
  ASSERT_TRUE(priced.has_value()) << priced.error();
  auto price = chain_->run(c.call("getServicePrice", {}));
  ASSERT_TRUE(price.has_value()) << price.error().display();
  EXPECT_EQ(*price->at(0).as_uint(), kPrice);

  const auto signer = chain_->signer();
  const auto event = c.abi().event("ServiceBooked");
  ASSERT_NE(event, nullptr);
  // One booking and what its event must report: the id, then for each name a start and an
  // exclusive end. ALPHA gets 4 units and so 0 to 4; 3 more in the next round run from 4 to 4 + 3
  // = 7.
  struct Round {
    std::vector<Value> amounts;
    U256 id;
    std::vector<std::tuple<const char*, int, int>> offsets;
  };
  // The second booking continues the ALPHA offsets where the first ended: the contract decoded
  // the amounts that were encoded here.
  const Round rounds[] = {
      {{amount("ALPHA", 4), amount("PREP-MODULO", 2)}, 1, {{"ALPHA", 0, 4}, {"PREP-MODULO", 0, 2}}},
      {{amount("ALPHA", 3)}, 2, {{"ALPHA", 4, 7}}},
  };
  for (const auto& round : rounds) {
    auto request = booking(c, round.amounts, kPrice);
    EXPECT_EQ(core::to_hex(request.data).substr(0, 8), "8b54c935");
    auto hash = chain_->run(signer->send_transaction(request));
    ASSERT_TRUE(hash.has_value()) << hash.error().display();
    auto receipt = chain_->run(chain_->provider()->watch_transaction(*hash));
    ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
    ASSERT_TRUE(receipt->has_value());
    const eth::Receipt& r = **receipt;
    EXPECT_EQ(r.transaction_hash, *hash);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.from, signer->address());
    ASSERT_TRUE(r.block_number.has_value());
    ASSERT_TRUE(r.gas_used.has_value());
    EXPECT_GT(*r.gas_used, 21000);

    eth::LogFilter filter;
    filter.address = c.address();
    // Topics match by position: the event's own hash, then any booking id, then the payer's
    // address widened to a 32-byte word.
    filter.topics = {{event->topic()}, {}, {signer->address().to_word()}};
    // Starting at this receipt's block leaves out the previous round's log, which was mined
    // earlier, so one log is expected in either round.
    filter.from_block = eth::BlockId::number(*r.block_number);
    auto logs = chain_->run(chain_->provider()->get_logs(filter));
    ASSERT_TRUE(logs.has_value()) << logs.error().display();
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ(logs->front().transaction_hash, *hash);
    // The decoder joins the indexed values from the topics with the rest from the data, and gives
    // them in the event's declared order.
    auto values = event->decode_log(logs->front().topics, logs->front().data);
    ASSERT_TRUE(values.has_value()) << values.error().display();
    EXPECT_EQ(*(*values)[0].as_uint(), round.id);
    EXPECT_EQ(*(*values)[1].as_address(), signer->address());
    const auto& offsets = *(*values)[2].as_list();
    ASSERT_EQ(offsets.size(), round.offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const auto& [name, start, end] = round.offsets[i];
      EXPECT_EQ(offsets[i], Value(Value::List{Value(eth::keccak256(name)), Value(start), Value(end)})) << name;
    }

    auto tx = chain_->run(chain_->provider()->get_transaction_by_hash(*hash));
    ASSERT_TRUE(tx.has_value() && tx->has_value());
    EXPECT_EQ((*tx)->type, 2u);
    EXPECT_EQ((*tx)->chain_id, eth_testing::kChainId);
    EXPECT_EQ((*tx)->from, signer->address());
    EXPECT_EQ((*tx)->to, c.address());
    EXPECT_EQ((*tx)->value, kPrice);
    EXPECT_EQ((*tx)->gas, 5'000'000);
    EXPECT_EQ((*tx)->input, request.data);

    // The payment proof message, signed as a personal message: it recovers to the wallet, and the
    // node signs the same bytes for its unlocked account with the same signature.
    const std::string message = eth::to_decimal(round.id) + "-" + core::to_hex(*hash);
    // One digit of id, the hyphen and 64 hex digits of the hash: 1 + 1 + 64 = 66. An id of 10 or
    // more would make it longer.
    EXPECT_EQ(message.size(), 66u);
    auto sig = signer->sign_message(message);
    ASSERT_TRUE(sig.has_value());
    const eth::Bytes bytes(message.begin(), message.end());
    EXPECT_EQ(eth::recover_address(eth::hash_message(bytes), *sig), signer->address());
    nlohmann::json params = nlohmann::json::array({eth::to_hex_prefixed(bytes), signer->address().to_hex()});
    auto node_sig = chain_->run(chain_->provider()->request("personal_sign", params));
    ASSERT_TRUE(node_sig.has_value()) << node_sig.error().display();
    // Byte equality demands that both signers derive the ECDSA nonce from key and message; a
    // random nonce would give a different valid signature each time.
    EXPECT_EQ(*node_sig, eth::to_hex_prefixed(sig->to_bytes()));
  }
}

TEST_F(ChainTest, RevertedBookingIsReplayedIntoItsCustomError) {
  auto c = payments();
  const auto signer = chain_->signer();
  struct Case {
    const char* name;
    std::optional<U256> price;  // set before booking
    U256 paid;
    const char* error;
  };
  // Order matters because both cases share one contract: a price set in the second case stays set,
  // and PriceNotSet() could no longer occur after it. The second case pays 0.05 ether against a
  // price of 0.1.
  const Case cases[] = {
      {"no price", std::nullopt, kPrice, "PriceNotSet()"},
      {"paid too little", kPrice, kPrice / 2, "NotEnoughPaid()"},
  };
  for (const auto& k : cases) {
    if (k.price) {
      auto set = c.prepare("setServicePrice", {Value(*k.price)});
      ASSERT_TRUE(chain_->send_and_wait(*set).has_value());
    }
    // With the gas limit given, nothing is estimated: the reverting transaction is mined.
    auto receipt = chain_->send_and_wait(booking(c, {amount("ALPHA", 1)}, k.paid));
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    EXPECT_EQ(receipt->status, 0u) << k.name;

    // Replay: the mined transaction as a request, nonce + 1, read-only at its block.
    auto tx = chain_->run(signer->provider().get_transaction_by_hash(receipt->transaction_hash));
    ASSERT_TRUE(tx.has_value() && tx->has_value());
    auto request = (*tx)->to_request();
    EXPECT_EQ(request.type, 2u);
    // The state at that block already counts the mined transaction, so the sender's next nonce is
    // one higher. In the first case the deployment used nonce 0 and the booking nonce 1, so the
    // replay carries 2.
    request.nonce = (*tx)->nonce + 1;
    // At the receipt's block: the transaction as looked up may not name its block yet, and a call at
    // block 0 would run where the contract does not exist and succeed.
    ASSERT_TRUE(receipt->block_number.has_value()) << k.name;
    auto replay = chain_->run(signer->call(request, eth::BlockId::number(*receipt->block_number)));
    ASSERT_FALSE(replay.has_value()) << k.name;
    EXPECT_EQ(replay.error().kind(), eth::ChainError::Kind::Node);
    auto data = replay.error().revert_data();
    ASSERT_TRUE(data.has_value()) << replay.error().display();
    const auto* error = c.abi().error_for_revert(*data);
    ASSERT_NE(error, nullptr) << replay.error().display();
    EXPECT_EQ(error->signature(), k.error);
    // These errors take no arguments, so the revert data is the four selector bytes and nothing
    // more.
    EXPECT_EQ(core::to_hex(*data), core::to_hex(eth::selector_of(k.error)));
  }
}

TEST_F(ChainTest, CompiledInterfacesMatchTheContractDescriptions) {
  auto p = AnvilChain::compiled("TestPayments");
  ASSERT_TRUE(p.has_value()) << p.error();
  const auto& d = p->abi;
  ASSERT_TRUE(d.constructor.has_value());
  // deploy() sends the bytecode with no encoded arguments, which works because this constructor
  // takes none.
  EXPECT_TRUE(d.constructor->inputs.empty());
  EXPECT_FALSE(d.receive);
  EXPECT_FALSE(d.fallback);
  EXPECT_EQ(d.function_count(), 22u);
  EXPECT_EQ(d.event_count(), 6u);
  // Twelve here and twelve different names in the loop below: together they prove that the list is
  // complete.
  EXPECT_EQ(d.error_count(), 12u);
  for (const char* name :
       {"ClusterNotFound", "ConfirmationFromNotMember", "NoPendingRewards", "NotEnoughPaid", "NotServicePayer",
        "PriceNotSet", "ServiceAlreadyConfirmed", "ServiceAlreadyPaid", "ServiceBookingExpired",
        "ServiceBookingNotExpired", "ServiceIdNotFound", "TransferFailure"}) {
    ASSERT_NE(d.error(name), nullptr) << name;
    EXPECT_TRUE(d.error(name)->inputs.empty()) << name;
  }
  const auto* ev = d.event("ServiceBooked");
  ASSERT_NE(ev, nullptr);
  // The canonical signature spells the struct as a tuple of its member types. The topic is the
  // Keccak hash of this text, so a changed member type alters both.
  EXPECT_EQ(ev->signature(), "ServiceBooked(uint256,address,(bytes32,uint256,uint256)[])");
  EXPECT_TRUE(core::to_hex(ev->topic()).starts_with("5807be6d"));

  // The handle's selector index finds bookService under 8b54c935.
  auto address = chain_->deploy("TestPayments");
  ASSERT_TRUE(address.has_value()) << address.error();
  eth::Contract payments(*address, d, chain_->signer());
  const auto* book = payments.function_by_selector({0x8b, 0x54, 0xc9, 0x35});
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->name, "bookService");
  ASSERT_EQ(book->inputs.size(), 2u);
  EXPECT_EQ(book->inputs[0].name, "_clusterId");
  EXPECT_EQ(book->inputs[1].name, "amounts");
  // The internal type keeps the Solidity struct name, which the signature and selector drop.
  EXPECT_EQ(book->inputs[1].internal_type, "struct BlindingFactorsLib.Amount[]");
  EXPECT_EQ(book->state_mutability, eth::abi::StateMutability::Payable);

  auto o = AnvilChain::compiled("TestGasPriceOracle");
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->abi.function_count(), 10u);
  EXPECT_EQ(o->abi.event_count() + o->abi.error_count(), 0u);
  for (const auto& [name, list] : o->abi.functions) {
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state_mutability,
              name == "decimals" ? eth::abi::StateMutability::Pure : eth::abi::StateMutability::View)
        << name;
  }
  const auto* fee = o->abi.function("getL1Fee");
  ASSERT_NE(fee, nullptr);
  EXPECT_EQ(fee->signature(), "getL1Fee(bytes)");
  ASSERT_EQ(fee->outputs.size(), 1u);
  EXPECT_EQ(fee->outputs[0].name, "");

  // Read-only calls through a handle decode their outputs.
  auto oracle_address = chain_->deploy("TestGasPriceOracle");
  ASSERT_TRUE(oracle_address.has_value()) << oracle_address.error();
  eth::Contract oracle(*oracle_address, o->abi, chain_->signer());
  auto version = chain_->run(oracle.call("version", {}));
  ASSERT_TRUE(version.has_value()) << version.error().display();
  EXPECT_EQ(*version->at(0).as_string(), "1.0.0");
  // Ten bytes of value 1; at 16 gas for each non-zero byte plus 2100, the answer is 10 * 16 + 2100
  // = 2260.
  auto gas_used = chain_->run(oracle.call("getL1GasUsed", {Value(eth::Bytes(10, 1))}));
  ASSERT_TRUE(gas_used.has_value()) << gas_used.error().display();
  EXPECT_EQ(*gas_used->at(0).as_uint(), 10 * 16 + 2100);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// A development chain mines each booking a moment after taking it, often just after the first
// receipt query: the watch still answers without waiting for its interval (here one hour).
TEST_F(ChainTest, ReceiptOfAFreshTransactionArrivesWithoutAnIntervalsWait) {
  eth::ProviderOptions options;
  options.http.timeout = 10s;
  // The fixture's own provider polls every 100 ms and would hide a missed receipt, so this test
  // needs a provider with an interval far beyond the time limit.
  options.poll_interval = 1h;
  auto provider = *eth::Provider::http(chain_->io().get_executor(), chain_->url(), options);
  // Uses the same account as the fixture's signer; the price transaction is waited for before this
  // one starts sending, so the two do not compete for a nonce.
  eth::SigningClient signer(provider, chain_->signer()->wallet());
  auto c = payments();
  auto set_price = c.prepare("setServicePrice", {Value(kPrice)});
  ASSERT_TRUE(set_price.has_value());
  ASSERT_TRUE(chain_->send_and_wait(*set_price).has_value());
  // Whether the receipt exists at the first query can vary, so ten transactions give both orders a
  // chance.
  for (int i = 0; i < 10; ++i) {
    auto hash = chain_->run(signer.send_transaction(booking(c, {amount("ALPHA", 1)}, kPrice)));
    ASSERT_TRUE(hash.has_value()) << hash.error().display();
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer limit(chain_->io(), 20s);
    // run() returns when the io_context has no work left, so the loser of the race must be
    // cancelled, which the || operator does. The lambda is a temporary that the coroutine refers
    // to; it lives to the end of this statement, and run() completes the coroutine within it.
    auto watched = chain_->run(
        [&]() -> boost::asio::awaitable<std::optional<std::expected<std::optional<eth::Receipt>, eth::ChainError>>> {
          auto raced = co_await (provider->watch_transaction(*hash) || limit.async_wait(boost::asio::use_awaitable));
          // Index 0 is the left operand, the watch. An empty outer optional therefore means that
          // the 20-second timer won.
          if (raced.index() != 0) co_return std::nullopt;
          co_return std::move(std::get<0>(raced));
        }());
    ASSERT_TRUE(watched.has_value()) << "transaction " << i << ": the watch waited for its interval";
    ASSERT_TRUE(watched->has_value()) << watched->error().display();
    ASSERT_TRUE(watched->value().has_value());
    EXPECT_EQ(watched->value()->status, 1u);
  }
}

}  // namespace
