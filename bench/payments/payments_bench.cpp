// Bookings per second on a local anvil chain (automine), one at a time and 20 at once, beside the
// chain's own cost of the same transaction (sent and awaited without the payer); and the payer's
// own work per booking without the chain (amounts, event decoding, proof signing and encoding),
// beside its dominant part, one personal-message signature. Each anchor is measured in the same
// run and the ratios are printed at the end.
//   CORVANE_SOURCE_DIR=$PWD build-release/bench/payments/payments_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "anvil_fixture.hpp"
#include "payments/payer.hpp"
#include "payments/proofs.hpp"
#include "payments/service_booking.hpp"

namespace {

using namespace payments;
using namespace std::chrono_literals;
using E = PreprocessingElement;

// Booking and raw-transaction benchmarks share one lazily started chain and payer context, while
// the payer-overhead and signing benchmarks use only a local wallet. Every benchmark reports its
// work as items, so a batch of 20 bookings and a single signature reduce to the same unit, time
// per item. The reporter gathers those times by benchmark name as runs finish and divides them
// pairwise at the end. The comparisons hold only while the request, the raw transaction and the
// sample event keep the same element counts, 4, 2 and 1.
struct Chain {
  std::unique_ptr<eth_testing::AnvilChain> chain;
  eth::Address contract;
  std::shared_ptr<PayerContext> context;
};

// The static initializer runs once, on first use, and its outcome is kept: after a failed start or
// deployment, later callers get the same null and skip instead of trying again.
Chain* chain() {
  static Chain* c = []() -> Chain* {
    auto started = eth_testing::AnvilChain::start();
    if (!started) {
      std::fprintf(stderr, "anvil: %s\n", started.error().c_str());
      return nullptr;
    }
    auto* out = new Chain{std::move(*started), {}, {}};
    auto address = out->chain->deploy("TestPayments");
    if (!address) return nullptr;
    out->contract = *address;
    eth::Contract c(*address, PaymentsContract::shared_abi(), out->chain->signer());
    // The price is set and its transaction awaited before any booking; the raw transaction below
    // sends this same amount, 0.1 ether in wei.
    auto price = c.prepare("setServicePrice", {eth::abi::Value(eth::U256(100000000000000000ull))});
    if (!price || !out->chain->send_and_wait(*price)) return nullptr;
    std::string key = eth_testing::kDevAccountKeys[1];
    PayerOptions options;
    // Waiting between polls counts towards a booking's measured time, so the interval is kept
    // short.
    options.poll_interval = 5ms;
    // The context runs on the chain's own io_context, the one BM_Booking drives by calling run().
    auto ctx = payer::make_context(out->chain->io().get_executor(), PrivateKeyText::take(key), eth_testing::kChainId,
                                   out->chain->url(), address->to_hex(), options);
    if (!ctx) return nullptr;
    out->context = std::make_shared<PayerContext>(std::move(*ctx));
    return out;
  }();
  return c;
}

msg::BookService request() {
  msg::BookService r;
  r.price = BOOK_SERVICE_PRICE;
  // The raw transaction passes 1 as its first argument to go with this id.
  r.cluster_id.data[15] = 1;
  r.requirements.counts = {{E::Alpha, 4}, {E::PrepCompare, 2}, {E::PrepModulo, 1}};
  return r;
}

void BM_Booking(benchmark::State& state) {
  Chain* c = chain();
  if (!c) return state.SkipWithError("no anvil chain");
  const int concurrent = static_cast<int>(state.range(0));
  std::size_t failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < concurrent; ++i) {
      // Nothing runs until run() below, so the whole batch is queued first. The handlers then
      // execute on this thread, which is why a plain counter captured by reference is enough.
      boost::asio::co_spawn(c->chain->io(), payer::book_service(c->context, request()),
                            [&](std::exception_ptr, msg::BookService::Response r) { failures += !r; });
    }
    c->chain->io().run();
    // Once run() has run out of work the io_context counts as stopped; without restart() the next
    // iteration's run() would return at once, with its bookings not executed.
    c->chain->io().restart();
  }
  // One failed booking in any iteration turns the whole result into an error.
  if (failures) state.SkipWithError("bookings failed");
  state.SetItemsProcessed(state.iterations() * concurrent);
}
// The time goes largely into waiting for the chain, which CPU time would miss. Arg and UseRealTime
// also extend the name, giving "BM_Booking/20/real_time", which Finalize looks up.
BENCHMARK(BM_Booking)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chain's own share: the same bookService transaction sent and awaited without the payer.
void BM_Anchor_RawBookServiceTransaction(benchmark::State& state) {
  Chain* c = chain();
  if (!c) return state.SkipWithError("no anvil chain");
  std::vector<Amount> amounts = {
      {name_hash(E::Alpha), 4}, {name_hash(E::PrepCompare), 2}, {name_hash(E::PrepModulo), 1}};
  // Built once outside the loop, so the timing covers sending and waiting but not the encoding of
  // the call.
  auto call = c->context->payments_contract.book_service(1, amounts);
  call->value = eth::U256(100000000000000000ull);
  call->gas = 5'000'000;
  for (auto _ : state) {
    auto hash = c->chain->run(c->context->signing_client->send_transaction(*call));
    if (!hash) return state.SkipWithError("send failed");
    // Awaiting the receipt before the next send keeps the transactions strictly one after another.
    // Both the call's result and the receipt inside it have to be present.
    auto receipt = c->chain->run(c->context->signing_client->provider().watch_transaction(*hash, 1, 20s));
    if (!receipt || !*receipt) return state.SkipWithError("no receipt");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Anchor_RawBookServiceTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The payer's own work per booking, without any chain request.
void BM_PayerOverheadWithoutChain(benchmark::State& state) {
  auto wallet = *eth::Wallet::from_hex(eth_testing::kDevAccountKeys[1]);
  const auto req = request();
  ServiceBookedEvent sample{
      12,
      wallet.address(),
      {{name_hash(E::Alpha), 0, 4}, {name_hash(E::PrepCompare), 0, 2}, {name_hash(E::PrepModulo), 0, 1}}};
  eth::abi::Value::List offsets;
  // The sample is put into its ABI log form before timing starts, so the loop can decode it as it
  // would a real event.
  for (const auto& o : sample.offsets)
    offsets.emplace_back(eth::abi::Value::List{eth::abi::Value(o.element_name), o.start_offset, o.end_offset});
  const auto data =
      *eth::abi::encode({*eth::abi::Type::parse("(bytes32,uint256,uint256)[]")}, {eth::abi::Value(offsets)});
  // Indexed event values travel as 32-byte topics: the event's own topic first, then service id 12
  // and the wallet's address, each widened to a word.
  const std::vector<eth::H256> topics = {ServiceBookedEvent::topic(), eth::to_be_bytes(12), wallet.address().to_word()};
  const std::string hash_text(64, 'a');
  for (auto _ : state) {
    std::vector<Amount> amounts;
    // Kinds with a zero count are left out; this request yields three amounts.
    for (const auto& [kind, count] : req.requirements.counts)
      if (count) amounts.push_back(Amount{name_hash(kind), count});
    benchmark::DoNotOptimize(amounts);
    auto event = ServiceBookedEvent::decode(topics, data);
    auto booking = ServiceBooking::try_from_event(std::move(*event));
    BasicProof proof{booking->service_id, hash_text, {}};
    // The message is taken while the signature is still empty, and to_bytes() has to come after
    // the signature is filled in.
    proof.signature = ProofSignature::from(*wallet.sign_message(proof.message()));
    benchmark::DoNotOptimize(proof.to_bytes());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PayerOverheadWithoutChain)->Unit(benchmark::kMicrosecond);

void BM_Anchor_SignPersonalMessage(benchmark::State& state) {
  auto wallet = *eth::Wallet::from_hex(eth_testing::kDevAccountKeys[1]);
  // Same service id and 64-character text as in the payer benchmark, 67 characters in total, so
  // both sign comparable input.
  const std::string message = "12-" + std::string(64, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(wallet.sign_message(message));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Anchor_SignPersonalMessage)->Unit(benchmark::kMicrosecond);

// Prints each benchmark's time per item, then the ratios to their anchors.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      // Inverts the rate into microseconds: 50 items per second become 20,000 us per item. A run
      // without a positive rate leaves no entry, and a repeated name overwrites the earlier one.
      if (it != r.counters.end() && it->second.value > 0) per_item_us_[r.benchmark_name()] = 1e6 / it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* what, const char* anchor) {
      auto a = per_item_us_.find(what), b = per_item_us_.find(anchor);
      // A benchmark that was filtered out or failed has no entry, so its line is dropped without a
      // message.
      if (a == per_item_us_.end() || b == per_item_us_.end()) return;
      std::printf("%-45s %10.1f us/item   anchor %-40s %10.1f us/item   ratio %.2f\n", what, a->second, anchor,
                  b->second, a->second / b->second);
    };
    // These strings must equal the full registered names, suffixes included; after a rename the
    // ratio would silently disappear.
    ratio("BM_Booking/1/real_time", "BM_Anchor_RawBookServiceTransaction/real_time");
    // Per-item time here is the batch time divided by 20: a 200 ms batch counts as 10 ms per
    // booking, so the ratio can fall below 1.
    ratio("BM_Booking/20/real_time", "BM_Anchor_RawBookServiceTransaction/real_time");
    ratio("BM_PayerOverheadWithoutChain", "BM_Anchor_SignPersonalMessage");
  }

 private:
  std::map<std::string, double> per_item_us_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags, such as the filter, out of argv before anything runs.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
