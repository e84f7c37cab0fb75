// The payer against a local anvil chain with the test payments contract: bookings mined and
// proven, reverts named, concurrent bookings with their nonces, stalled endpoints and stuck
// transactions bounded in time, the booking's own event, and proof verification.
#include <gtest/gtest.h>

#include <future>

#include <set>

#include <boost/uuid/string_generator.hpp>

#include "anvil_fixture.hpp"
#include "core/hex.hpp"
#include "payments/contracts/payments.hpp"
#include "payments/payee.hpp"
#include "payments/payer.hpp"
#include "payments/proofs.hpp"
#include "payments/utils.hpp"
#include "runtime/runtime.hpp"
#include "runtime/testing/log_capture.hpp"
#include "stall_proxy.hpp"
#include "testkit/eventually.hpp"
#include "testkit/oracle.hpp"

namespace {

using namespace std::chrono_literals;
using namespace payments;
using eth::U256;
using eth::abi::Value;
using eth_testing::AnvilChain;
using E = PreprocessingElement;
using BookResult = msg::BookService::Response;

const U256 kPrice = U256(100000000000000000ull);
const char* kPayerKey = eth_testing::kDevAccountKeys[1];

eth::Address address_of_key(const char* key) { return eth::Wallet::from_hex(key)->address(); }

PayerOptions fast_options() {
  PayerOptions o;
  o.poll_interval = 20ms;
  o.request_timeout = 10s;
  o.receipt_timeout = 20s;
  o.booking_deadline = 30s;
  return o;
}

PrivateKeyText key_text(const char* key) {
  std::string text = key;
  return PrivateKeyText::take(text);
}

msg::BookService request(std::map<E, std::uint64_t> counts,
                         const char* cluster = "00000000-0000-0000-0000-000000000001") {
  return msg::BookService{BOOK_SERVICE_PRICE, boost::uuids::string_generator()(cluster),
                          PreprocessingElementRequirements{std::move(counts)}};
}

class PayerChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESTKIT_REQUIRE_NODE_TOOLS();
    auto chain = AnvilChain::start();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    chain_ = std::move(*chain);
    auto address = chain_->deploy("TestPayments");
    ASSERT_TRUE(address.has_value()) << address.error();
    contract_ = *address;
  }

  eth::Contract contract() const { return eth::Contract(contract_, PaymentsContract::shared_abi(), chain_->signer()); }

  void set_price(const U256& price) {
    auto call = contract().prepare("setServicePrice", {Value(price)});
    ASSERT_TRUE(call.has_value());
    auto receipt = chain_->send_and_wait(*call);
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    ASSERT_EQ(receipt->status, 1u);
  }

  std::shared_ptr<PayerContext> context(const std::string& url, PayerOptions options = fast_options()) {
    auto ctx = payer::make_context(chain_->io().get_executor(), key_text(kPayerKey), eth_testing::kChainId, url,
                                   contract_.to_hex(), options);
    EXPECT_TRUE(ctx.has_value()) << ctx.error().display();
    return std::make_shared<PayerContext>(std::move(*ctx));
  }
  std::shared_ptr<PayerContext> context() { return context(chain_->url()); }

  std::uint64_t nonce_of(const eth::Address& a) {
    auto n = chain_->run(chain_->provider()->get_transaction_count(a, eth::BlockId::latest()));
    EXPECT_TRUE(n.has_value());
    return n.value_or(0);
  }

  eth::TransactionInfo transaction(const std::string& hash_text) {
    auto tx = chain_->run(chain_->provider()->get_transaction_by_hash(*eth::parse_h256(hash_text)));
    EXPECT_TRUE(tx.has_value() && tx->has_value());
    return tx.value_or(std::nullopt).value_or(eth::TransactionInfo{});
  }

  void rpc(const char* method, nlohmann::json params) {
    auto r = chain_->run(chain_->provider()->request(method, std::move(params)));
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  std::unique_ptr<AnvilChain> chain_;
  eth::Address contract_;
};

BasicProof proof_of(const BookResult& r) {
  EXPECT_TRUE(r.has_value()) << r.error().display();
  if (!r) return {};
  auto proof = BasicProof::from_bytes(*r);
  EXPECT_TRUE(proof.has_value());
  return proof.value_or(BasicProof{});
}

TEST_F(PayerChainTest, BookingIsMinedAndItsProofHolds) {
  set_price(kPrice);
  auto ctx = context();
  runtime::testing::LogCapture logs(spdlog::level::info);
  auto result =
      chain_->run(payer::book_service(ctx, request({{E::Alpha, 4}, {E::PrepCompare, 0}, {E::PrepModulo, 2}})));
  const BasicProof proof = proof_of(result);
  ASSERT_EQ(proof.transaction_hash.size(), 64u);

  // The proof's service id is the one of the ServiceBooked event in the transaction's own receipt.
  auto receipt = chain_->run(chain_->provider()->get_transaction_receipt(*eth::parse_h256(proof.transaction_hash)));
  ASSERT_TRUE(receipt.has_value() && receipt->has_value());
  ASSERT_EQ((*receipt)->status, 1u);
  ASSERT_EQ((*receipt)->logs.size(), 1u);
  auto event = ServiceBookedEvent::decode((*receipt)->logs[0].topics, (*receipt)->logs[0].data);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(proof.service_id, eth::to_decimal(event->id));
  EXPECT_EQ(proof.service_id, "1");
  EXPECT_EQ(event->payer, address_of_key(kPayerKey));
  // The contract received ALPHA 4 and PREP-MODULO 2 in that order, and nothing for PREP-COMPARE.
  ASSERT_EQ(event->offsets.size(), 2u);
  EXPECT_EQ(event->offsets[0], (ElementOffset{name_hash(E::Alpha), 0, 4}));
  EXPECT_EQ(event->offsets[1], (ElementOffset{name_hash(E::PrepModulo), 0, 2}));

  // The transaction paid the fixed price with the fixed gas limit, from the wallet to the contract,
  // and booked cluster 1.
  auto tx = transaction(proof.transaction_hash);
  EXPECT_EQ(tx.value, kPrice);
  EXPECT_EQ(tx.gas, U256(5'000'000));
  EXPECT_EQ(tx.type, 2u);
  EXPECT_EQ(tx.to, contract_);
  EXPECT_EQ(core::to_hex(std::span(tx.input).first(4)), "8b54c935");
  EXPECT_EQ(*eth::from_be_bytes(std::span(tx.input).subspan(4, 32)), U256(1));

  // The signature recovers to the wallet, by an independent implementation too.
  const std::string message = proof.message();
  EXPECT_EQ(message.size(), 1u + 1 + 64);
  auto signer = eth::recover_address(
      eth::hash_message(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())),
      proof.signature.to_signature());
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(*signer, address_of_key(kPayerKey));
  auto oracle =
      testkit::run("node tests/oracles/eth.mjs recover-personal",
                   core::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())) +
                       " " + core::to_hex(proof.signature.to_signature().to_bytes()) + "\n");
  ASSERT_TRUE(oracle.has_value());
  EXPECT_EQ(oracle->substr(0, 42), address_of_key(kPayerKey).to_hex());

  EXPECT_EQ(logs.find(spdlog::level::info, "Ignoring 0 requirement for PREP-COMPARE").size(), 1u);
  EXPECT_EQ(logs.find(spdlog::level::info,
                      "Waiting for confirmation for book-service transaction with hash " + proof.transaction_hash)
                .size(),
            1u);
  auto booked = logs.find(spdlog::level::info,
                          "Booked service on cluster 00000000-0000-0000-0000-000000000001, "
                          "requirements requirements(ALPHA=4, PREP-COMPARE=0, PREP-MODULO=2) "
                          "on transaction 0x" +
                              proof.transaction_hash + ", gas used: ");
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].target, "payments::payer");
  // Nothing the payer logged carries its key.
  const std::string key_digits = std::string(kPayerKey).substr(2);
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find(key_digits), std::string::npos) << r.message;

  // The payee's check accepts it.
  auto verified = chain_->run(payee::verify_payment(chain_->signer(), contract_, *result, kPrice));
  ASSERT_TRUE(verified.has_value()) << verified.error().display();
  EXPECT_EQ(verified->payer, address_of_key(kPayerKey));
}

TEST_F(PayerChainTest, EmptyRequirementsBookWithTheFullPrice) {
  set_price(kPrice);
  auto ctx = context();
  runtime::testing::LogCapture logs(spdlog::level::info);
  std::map<E, std::uint64_t> zeros;
  for (auto it = iter(); !it.done();) zeros[it.next()] = 0;
  const BasicProof proof = proof_of(chain_->run(payer::book_service(ctx, request(zeros))));
  EXPECT_EQ(logs.find(spdlog::level::info, "Ignoring 0 requirement for ").size(), 10u);
  auto tx = transaction(proof.transaction_hash);
  EXPECT_EQ(tx.value, kPrice);
  // The cluster id 2^127 + 5 of a UUID whose first byte is 0x80, and an empty amounts list.
  const BasicProof second =
      proof_of(chain_->run(payer::book_service(ctx, request({}, "80000000-0000-0000-0000-000000000005"))));
  auto tx2 = transaction(second.transaction_hash);
  EXPECT_EQ(*eth::from_be_bytes(std::span(tx2.input).subspan(4, 32)), (U256(1) << 127) + 5);
  EXPECT_EQ(*eth::from_be_bytes(std::span(tx2.input).subspan(4 + 64, 32)), U256(0));  // length of amounts
  EXPECT_EQ(second.service_id, "2");
}

TEST_F(PayerChainTest, RevertsAreNamed) {
  auto ctx = context();
  const auto payer = address_of_key(kPayerKey);

  // Price not set: the contract reverts on chain (gas spent); the replay names the error.
  const auto before = nonce_of(payer);
  auto unset = chain_->run(payer::book_service(ctx, request({{E::Alpha, 1}})));
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().display(), "transaction failed: PriceNotSet()");
  EXPECT_EQ(nonce_of(payer), before + 1);

  // A price above the fixed amount: refused before anything is sent.
  set_price(kPrice * 2);
  auto short_paid = chain_->run(payer::book_service(ctx, request({{E::Alpha, 1}})));
  ASSERT_FALSE(short_paid.has_value());
  EXPECT_EQ(short_paid.error().display(), "transaction failed: NotEnoughPaid()");
  EXPECT_EQ(nonce_of(payer), before + 1);

  // The same revert met on chain (a transaction sent with too little value) is named by the replay.
  auto call = PaymentsContract(contract_, ctx->signing_client).book_service(1, {});
  ASSERT_TRUE(call.has_value());
  call->value = kPrice;
  call->gas = 5'000'000;
  auto hash = chain_->run(ctx->signing_client->send_transaction(*call));
  ASSERT_TRUE(hash.has_value()) << hash.error().display();
  auto receipt = chain_->run(chain_->provider()->watch_transaction(*hash, 1, 20s));
  ASSERT_TRUE(receipt.has_value() && receipt->has_value());
  EXPECT_FALSE(utils::receipt_succeeded(**receipt));
  auto why = chain_->run([](eth::Receipt r, std::shared_ptr<PayerContext> c) -> boost::asio::awaitable<std::string> {
    co_return (co_await utils::explain_failure(r, *c->signing_client)).display();
  }(**receipt, ctx));
  EXPECT_EQ(why, "transaction failed: NotEnoughPaid()");

  // Once the price is back within the fixed amount, the next booking succeeds with the next nonce.
  set_price(kPrice);
  const BasicProof proof = proof_of(chain_->run(payer::book_service(ctx, request({{E::Alpha, 1}}))));
  EXPECT_EQ(transaction(proof.transaction_hash).nonce, before + 2);
}

TEST_F(PayerChainTest, ReceiptWithoutStatusOneIsAFailure) {
  eth::Receipt r;
  EXPECT_FALSE(utils::receipt_succeeded(r));
  r.status = 0;
  EXPECT_FALSE(utils::receipt_succeeded(r));
  r.status = 2;
  EXPECT_FALSE(utils::receipt_succeeded(r));
  r.status = 1;
  EXPECT_TRUE(utils::receipt_succeeded(r));
}

TEST_F(PayerChainTest, ServiceIdComesFromTheTransactionsOwnLog) {
  set_price(kPrice);
  auto ctx = context();
  // Two bookings of the same payer mined in one block: each receipt gives its own service.
  rpc("evm_setAutomine", {false});
  const auto payer = address_of_key(kPayerKey);
  const auto first_nonce = nonce_of(payer);
  std::vector<eth::H256> hashes;
  for (std::uint64_t i = 0; i < 2; ++i) {
    auto call = ctx->payments_contract.book_service(1, {Amount{name_hash(E::Lambda), i + 1}});
    ASSERT_TRUE(call.has_value());
    call->value = kPrice;
    call->gas = 5'000'000;
    call->nonce = first_nonce + i;
    auto hash = chain_->run(ctx->signing_client->send_transaction(*call));
    ASSERT_TRUE(hash.has_value()) << hash.error().display();
    hashes.push_back(*hash);
  }
  rpc("evm_mine", nlohmann::json::array());
  rpc("evm_setAutomine", {true});
  std::vector<std::string> ids;
  for (const auto& h : hashes) {
    auto receipt = chain_->run(chain_->provider()->get_transaction_receipt(h));
    ASSERT_TRUE(receipt.has_value() && receipt->has_value());
    auto booking = chain_->run(utils::fetch_service_booking(**receipt, contract_, *ctx->inner_client));
    ASSERT_TRUE(booking.has_value()) << booking.error().display();
    ids.push_back(booking->service_id);
    // A receipt that came without its logs: the block's logs of this very transaction.
    eth::Receipt bare = **receipt;
    bare.logs.clear();
    auto again = chain_->run(utils::fetch_service_booking(bare, contract_, *ctx->inner_client));
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(again->service_id, booking->service_id);
    EXPECT_EQ(again->offsets, booking->offsets);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));

  // No block number, and a receipt of another transaction.
  auto receipt = chain_->run(chain_->provider()->get_transaction_receipt(hashes[0]));
  eth::Receipt unmined = **receipt;
  unmined.block_number.reset();
  EXPECT_EQ(chain_->run(utils::fetch_service_booking(unmined, contract_, *ctx->inner_client)).error().display(),
            "transaction block number empty");
  auto price_tx = contract().prepare("setServicePrice", {Value(kPrice)});
  auto other = chain_->send_and_wait(*price_tx);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(chain_->run(utils::fetch_service_booking(*other, contract_, *ctx->inner_client)).error().display(),
            "transaction logs empty");
}

// The payer actor on a runtime of its own, asked from outside.
class PayerActorTest : public PayerChainTest {
 protected:
  // Spawns the payer from a task of the test's runtime, as the client does from its own.
  std::optional<actask::TaskSender<payer::PayerImpl>> spawn(payer::PayerImpl made) {
    return actask::rt::spawn<payer::PayerImpl>(rt_, 4000, [&](const auto&) { return std::move(made); });
  }
  std::optional<actask::TaskSender<payer::PayerImpl>> spawn(const std::string& url, PayerOptions options) {
    auto made = payer::PayerImpl::make(key_text(kPayerKey), eth_testing::kChainId, url, contract_.to_hex(), options);
    EXPECT_TRUE(made.has_value()) << made.error().display();
    if (!made) return std::nullopt;
    return spawn(std::move(*made));
  }
  // A provider whose exchanges run on the test's runtime, for calls from its tasks.
  std::shared_ptr<eth::Provider> rt_provider() { return *eth::Provider::http(rt_.executor(), chain_->url()); }
  runtime::Runtime rt_{2};
};

TEST_F(PayerActorTest, TwentyConcurrentBookingsAllSucceedWithDistinctNonces) {
  set_price(kPrice);
  const auto payer_address = address_of_key(kPayerKey);
  const auto first_nonce = nonce_of(payer_address);
  auto payer = spawn(chain_->url(), fast_options());
  ASSERT_TRUE(payer.has_value());
  constexpr int kBookings = 20;
  auto results = runtime::block_on(
      rt_, [](actask::TaskSender<payer::PayerImpl> sender) -> boost::asio::awaitable<std::vector<BookResult>> {
        std::vector<runtime::JoinHandle<BookResult>> asks;
        for (int i = 0; i < kBookings; ++i) {
          asks.push_back(
              runtime::spawn([](actask::TaskSender<payer::PayerImpl> s, int i) -> boost::asio::awaitable<BookResult> {
                msg::BookService m = request({{E::Alpha, static_cast<std::uint64_t>(i + 1)}});
                auto r = co_await s.ask(std::move(m));
                if (!r) co_return std::unexpected(r.error());
                co_return std::move(*r);
              }(sender, i)));
        }
        std::vector<BookResult> out;
        for (auto& a : asks) {
          auto r = co_await std::move(a).join();
          out.push_back(r ? std::move(*r) : std::unexpected(actask::GeneralError("join error")));
        }
        co_return out;
      }(*payer));
  ASSERT_TRUE(results.has_value());
  std::set<std::uint64_t> nonces;
  std::set<std::string> services;
  for (const auto& r : *results) {
    const BasicProof proof = proof_of(r);
    services.insert(proof.service_id);
    auto tx = transaction(proof.transaction_hash);
    nonces.insert(tx.nonce);
  }
  EXPECT_EQ(services.size(), std::size_t{kBookings});
  ASSERT_EQ(nonces.size(), std::size_t{kBookings});
  // None reused, none skipped.
  EXPECT_EQ(*nonces.begin(), first_nonce);
  EXPECT_EQ(*nonces.rbegin(), first_nonce + kBookings - 1);
}

TEST_F(PayerActorTest, StalledEndpointFailsTheBookingAtItsDeadlineAndTheNextOneSucceeds) {
  set_price(kPrice);
  auto proxy_owner = std::make_unique<eth_testing::StallProxy>(chain_->port());
  auto& proxy = *proxy_owner;
  auto options = fast_options();
  options.request_timeout = 120s;  // only the booking's deadline can end a stalled request here
  options.booking_deadline = 1500ms;
  auto made =
      payer::PayerImpl::make(key_text(kPayerKey), eth_testing::kChainId, proxy.url(), contract_.to_hex(), options);
  ASSERT_TRUE(made.has_value());
  auto thread = made->worker().thread();
  auto payer = spawn(std::move(*made));
  ASSERT_TRUE(payer.has_value());
  auto ask = [&](msg::BookService m) {
    auto r = runtime::block_on(
        rt_,
        [](actask::TaskSender<payer::PayerImpl> s,
           msg::BookService m) -> boost::asio::awaitable<std::expected<BookResult, actask::GeneralError>> {
          co_return co_await s.ask(std::move(m));
        }(*payer, std::move(m)));
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(r && r->has_value()) << (r && !*r ? r->error().display() : "");
    return r && *r ? std::move(**r) : BookResult(std::unexpected(actask::GeneralError("no answer")));
  };
  proxy.set_stalled(true);
  const auto start = std::chrono::steady_clock::now();
  auto stalled = ask(request({{E::Alpha, 1}}));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().display(), "booking did not finish within 1500 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // far below the request timeout
  EXPECT_GE(proxy.stalled_connections(), 1);
  proxy.set_stalled(false);
  const BasicProof proof = proof_of(ask(request({{E::Alpha, 1}})));
  EXPECT_EQ(proof.service_id, "1");
  // The stalled exchange ends with the endpoint; then the worker ends with the payer.
  payer.reset();
  proxy_owner.reset();
  EXPECT_TRUE(local::wait_finished(*thread, 30s));
}

// A payer that goes while its booking waits on a stalled endpoint does not wait for the chain: its
// worker's loop is stopped, the thread is joined at once and the booking's request is answered.
TEST_F(PayerActorTest, APayerThatGoesJoinsItsThreadWithoutWaitingOnTheChain) {
  set_price(kPrice);
  auto proxy = std::make_unique<eth_testing::StallProxy>(chain_->port());
  proxy->set_stalled(true);
  auto options = fast_options();
  options.request_timeout = 120s;
  options.booking_deadline = 120s;
  auto made =
      payer::PayerImpl::make(key_text(kPayerKey), eth_testing::kChainId, proxy->url(), contract_.to_hex(), options);
  ASSERT_TRUE(made.has_value());
  std::weak_ptr<local::WorkerThread> thread = made->worker().thread();
  auto payer = spawn(std::move(*made));
  ASSERT_TRUE(payer.has_value());
  auto asked = std::make_shared<std::promise<std::expected<BookResult, actask::GeneralError>>>();
  auto answered = asked->get_future();
  runtime::spawn_detached_on(
      rt_, [](actask::TaskSender<payer::PayerImpl> s, msg::BookService m, auto asked) -> boost::asio::awaitable<void> {
        asked->set_value(co_await s.ask(std::move(m)));
      }(*payer, request({{E::Alpha, 1}}), asked));
  ASSERT_TRUE(testkit::eventually(30s, [&] { return proxy->stalled_connections() >= 1; }))
      << "the booking never reached the chain";
  const auto start = std::chrono::steady_clock::now();
  (void)payer->stop();
  payer.reset();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the booking's request was not answered";
  auto answer = answered.get();
  EXPECT_FALSE(answer && answer->has_value()) << "the booking cannot have succeeded";
  (void)testkit::eventually(30s, [&] { return thread.expired(); });
  EXPECT_TRUE(thread.expired()) << "the worker's thread is still held";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(PayerActorTest, StuckTransactionReleasesTheLockAtTheReceiptTimeout) {
  set_price(kPrice);
  auto options = fast_options();
  options.receipt_timeout = 5s;  // leaves room for a loaded machine between the block and the poll that sees it
  auto made =
      payer::PayerImpl::make(key_text(kPayerKey), eth_testing::kChainId, chain_->url(), contract_.to_hex(), options);
  ASSERT_TRUE(made.has_value());
  auto sender = spawn(std::move(*made));
  ASSERT_TRUE(sender.has_value());
  rpc("evm_setAutomine", {false});
  runtime::testing::LogCapture logs(spdlog::level::info);
  // The first transaction is never mined in time; the second booking gets the lock once the first
  // booking's receipt wait has ended, sends the next nonce, and is mined once a block comes.
  auto answers = runtime::block_on(
      rt_,
      [](actask::TaskSender<payer::PayerImpl> s, std::shared_ptr<eth::Provider> chain,
         runtime::testing::LogCapture* logs) -> boost::asio::awaitable<std::vector<BookResult>> {
        // Bookings are served concurrently and take the transaction lock in no fixed order: the
        // second is asked for only once the first holds the lock and waits for its receipt.
        auto first = s.request(request({{E::Alpha, 1}}), std::source_location::current());
        for (int i = 0; i < 3000; ++i) {
          if (!logs->find(spdlog::level::info, "Waiting for confirmation for book-service transaction").empty()) break;
          co_await runtime::sleep(std::chrono::milliseconds(5));
        }
        auto second = s.request(request({{E::Lambda, 1}}), std::source_location::current());
        std::vector<BookResult> out;
        auto a = co_await first->recv();
        out.push_back(a ? std::move(*a) : std::unexpected(actask::GeneralError("dropped")));
        // The second booking now waits for its own receipt: one block mines both transactions.
        for (int i = 0; i < 3000; ++i) {
          if (logs->find(spdlog::level::info, "Waiting for confirmation for book-service transaction").size() >= 2)
            break;
          co_await runtime::sleep(std::chrono::milliseconds(5));
        }
        auto mine = co_await chain->request("evm_mine", nlohmann::json::array());
        if (!mine) out.push_back(std::unexpected(actask::GeneralError(mine.error().display())));
        auto b = co_await second->recv();
        out.push_back(b ? std::move(*b) : std::unexpected(actask::GeneralError("dropped")));
        co_return out;
      }(*sender, rt_provider(), &logs));
  rpc("evm_setAutomine", {true});
  ASSERT_TRUE(answers.has_value());
  ASSERT_EQ(answers->size(), 2u);
  ASSERT_FALSE((*answers)[0].has_value());
  EXPECT_TRUE((*answers)[0].error().display().starts_with("timed out waiting for the chain"))
      << (*answers)[0].error().display();
  const BasicProof proof = proof_of((*answers)[1]);
  EXPECT_EQ(proof.service_id, "2");  // the stuck booking was mined first, as service 1
}

TEST_F(PayerActorTest, DroppedPayerFinishesItsBookingsThenItsThreadEnds) {
  set_price(kPrice);
  auto made = payer::PayerImpl::make(key_text(kPayerKey), eth_testing::kChainId, chain_->url(), contract_.to_hex(),
                                     fast_options());
  ASSERT_TRUE(made.has_value());
  auto thread = made->worker().thread();
  runtime::testing::LogCapture logs(spdlog::level::info);
  rpc("evm_setAutomine", {false});  // the bookings stay in progress until blocks come again
  auto answers = runtime::block_on(
      rt_,
      [](payer::PayerImpl* made, runtime::testing::LogCapture* logs,
         std::shared_ptr<eth::Provider> chain) -> boost::asio::awaitable<std::vector<BookResult>> {
        std::optional<actask::TaskSender<payer::PayerImpl>> s = actask::rt::spawn<payer::PayerImpl>(
            *runtime::Runtime::current(), 4000, [&](const auto&) { return std::move(*made); });
        auto first = s->request(request({{E::Alpha, 1}, {E::Lambda, 0}}), std::source_location::current());
        auto second = s->request(request({{E::Alpha, 2}, {E::PrepModulo, 0}}), std::source_location::current());
        // Both bookings have started on the worker (each logs its ignored kind first) ...
        for (int i = 0; i < 3000; ++i) {
          if (!logs->find(spdlog::level::info, "Ignoring 0 requirement for LAMBDA").empty() &&
              !logs->find(spdlog::level::info, "Ignoring 0 requirement for PREP-MODULO").empty())
            break;
          co_await runtime::sleep(10ms);
        }
        // ... when the payer's last handle goes.
        s.reset();
        const nlohmann::json on = nlohmann::json::array({true});
        (void)co_await chain->request("evm_setAutomine", on);
        (void)co_await chain->request("evm_mine", nlohmann::json::array());
        std::vector<BookResult> out;
        for (auto* pending : {&first, &second}) {
          auto r = co_await (*pending)->recv();
          out.push_back(r ? std::move(*r) : std::unexpected(actask::GeneralError("Reply channel was dropped")));
        }
        co_return out;
      }(&*made, &logs, rt_provider()));
  ASSERT_TRUE(answers.has_value());
  ASSERT_EQ(answers->size(), 2u);
  for (const auto& a : *answers) EXPECT_TRUE(a.has_value()) << a.error().display();
  EXPECT_TRUE(local::wait_finished(*thread, 30s));
}

TEST_F(PayerChainTest, EndpointWithoutANodeBuildsThePayerAndFailsTheBooking) {
  // A port bound and closed again: nothing listens there.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = a.local_endpoint().port();
  a.close();
  auto ctx = context("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ctx);
  auto r = chain_->run(payer::book_service(ctx, request({{E::Alpha, 1}})));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("chain request failed")) << r.error().display();
}

TEST_F(PayerChainTest, VerificationRefusesTamperedProofs) {
  set_price(kPrice);
  auto ctx = context();
  auto first = chain_->run(payer::book_service(ctx, request({{E::Alpha, 1}})));
  auto second = chain_->run(payer::book_service(ctx, request({{E::Alpha, 2}})));
  const BasicProof p1 = proof_of(first);
  const BasicProof p2 = proof_of(second);
  ASSERT_EQ(p1.service_id, "1");
  ASSERT_EQ(p2.service_id, "2");
  auto payer_wallet = *eth::Wallet::from_hex(kPayerKey);
  auto stranger = *eth::Wallet::from_hex(eth_testing::kDevAccountKeys[2]);
  auto signed_by = [](BasicProof p, const eth::Wallet& w) {
    p.signature = ProofSignature::from(*w.sign_message(p.message()));
    return *p.to_bytes();
  };
  auto verify = [&](const std::vector<std::uint8_t>& bytes, const eth::Address& at = eth::Address()) {
    return chain_->run(payee::verify_payment(chain_->signer(), at == eth::Address() ? contract_ : at, bytes, kPrice));
  };
  using P = PaymentProofError;
  auto expect_proof_error = [&](const auto& r, auto variant, const char* text) {
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().proof_error().has_value()) << r.error().debug();
    EXPECT_TRUE(r.error().proof_error()->template is<decltype(variant)>()) << r.error().debug();
    EXPECT_EQ(r.error().display(), text);
  };

  ASSERT_TRUE(verify(*first).has_value());
  ASSERT_TRUE(verify(*second).has_value());
  // A foreign signer over the genuine texts.
  expect_proof_error(verify(signed_by(p1, stranger)), P::InvalidProofBadSigner{},
                     "invalid payment proof: the tx payer is not the proof signer");
  // Another service id, signature left as it was: the signature no longer matches.
  BasicProof renamed = p1;
  renamed.service_id = "2";
  expect_proof_error(verify(*renamed.to_bytes()), P::InvalidProofBadSigner{},
                     "invalid payment proof: the tx payer is not the proof signer");
  // Another service id signed by the payer itself: not the service this transaction booked.
  expect_proof_error(verify(signed_by(renamed, payer_wallet)), P::InvalidProofWrongServiceId{},
                     "invalid payment proof: wrong service id");
  // The proof checked against another payments contract.
  auto other = chain_->deploy("TestPayments");
  ASSERT_TRUE(other.has_value());
  expect_proof_error(verify(*first, *other), P::InvalidProofWrongDestination{},
                     "invalid payment proof: the payment was not done to the payments smart contract");
  // No proof, a proof that does not decode, a transaction that does not exist.
  expect_proof_error(verify({}), P::InvalidProofNotPresent{}, "invalid payment proof: not present");
  EXPECT_EQ(verify({1, 2, 3}).error().kind(), payee::PaymentCheckError::Kind::Malformed);
  BasicProof missing = p1;
  missing.transaction_hash = std::string(64, '0');
  expect_proof_error(verify(signed_by(missing, payer_wallet)), P::TransactionNotFoundFromReceipt{},
                     ("transaction not found from receipt 0x" + std::string(64, '0')).c_str());

  // A tampered amount: a booking paid with less than the price the payee expects.
  set_price(1);
  auto call = ctx->payments_contract.book_service(1, {Amount{name_hash(E::Alpha), 1}});
  ASSERT_TRUE(call.has_value());
  call->value = U256(1);
  call->gas = 5'000'000;
  auto hash = chain_->run(ctx->signing_client->send_transaction(*call));
  ASSERT_TRUE(hash.has_value());
  auto receipt = chain_->run(chain_->provider()->watch_transaction(*hash, 1, 20s));
  ASSERT_TRUE(receipt.has_value() && receipt->has_value());
  ASSERT_EQ((*receipt)->status, 1u);
  BasicProof cheap{"3", core::to_hex(*hash), {}};
  auto underpaid = verify(signed_by(cheap, payer_wallet));
  ASSERT_FALSE(underpaid.has_value());
  EXPECT_EQ(underpaid.error().kind(), payee::PaymentCheckError::Kind::Underpaid);
  EXPECT_EQ(underpaid.error().display(),
            "invalid payment proof: the payment of 1 wei is below the price of 100000000000000000 wei");
}

}  // namespace
