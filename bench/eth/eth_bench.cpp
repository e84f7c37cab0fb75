// Costs of the chain-side hot paths: hashing, ABI encoding and decoding of a booking, signing and
// recovering.
#include <benchmark/benchmark.h>

#include "eth/abi/description.hpp"
#include "eth/keccak.hpp"
#include "eth/transaction.hpp"
#include "eth/wallet.hpp"

namespace {

using eth::abi::Type;
using eth::abi::Value;

void BM_Keccak256(benchmark::State& state) {
  const eth::Bytes data(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(eth::keccak256(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// With Keccak-256's 136-byte rate, 32 bytes take one permutation and 1024 bytes take eight: seven
// full blocks (952 bytes) and a padded last one with the remaining 72.
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(1024);

// The second input is a dynamic array, so by the ABI its head slot holds an offset and the tuples
// follow in the tail.
eth::abi::Function book_service() {
  return {"bookService",
          {{"_clusterId", Type::uint(), "uint256", false},
           {"amounts", *Type::parse("(bytes32,uint256)[]"), "struct BlindingFactorsLib.Amount[]", false}},
          {},
          eth::abi::StateMutability::Payable};
}

// Gives `n` tuples with the same hash and the values 1 to n, so amounts(10) ends with 10.
Value amounts(int n) {
  Value::List list;
  for (int i = 0; i < n; ++i) list.push_back(Value(Value::List{Value(eth::keccak256("ALPHA")), Value(i + 1)}));
  return Value(std::move(list));
}

void BM_EncodeBookService(benchmark::State& state) {
  const auto f = book_service();
  // The arguments are built before the loop, so only the encoding is timed.
  const std::vector<Value> args = {Value(eth::U256(1)), amounts(10)};
  for (auto _ : state) benchmark::DoNotOptimize(f.encode_call(args));
}
BENCHMARK(BM_EncodeBookService);

void BM_DecodeServiceBookedData(benchmark::State& state) {
  const std::vector<Type> types = {*Type::parse("(bytes32,uint256,uint256)[]")};
  Value::List list;
  for (int i = 0; i < 10; ++i)
    list.push_back(Value(Value::List{Value(eth::keccak256("ALPHA")), Value(i), Value(i + 4)}));
  // Encoded once, outside the timing. In the ABI layout this is 1,024 bytes: an offset word, a
  // length word and 10 * 3 value words of 32 bytes.
  const auto data = *eth::abi::encode(types, {Value(std::move(list))});
  for (auto _ : state) benchmark::DoNotOptimize(eth::abi::decode(types, data));
}
BENCHMARK(BM_DecodeServiceBookedData);

// Built on the first call and then shared. BM_SignEip1559 first calls it before its loop, which
// keeps the parsing of the key out of its timing.
const eth::Wallet& wallet() {
  static const eth::Wallet w = *eth::Wallet::from_hex(std::string(64, '7'));
  return w;
}

void BM_SignEip1559(benchmark::State& state) {
  eth::Eip1559Transaction tx;
  tx.chain_id = 31337;
  tx.gas_limit = 5'000'000;
  tx.to = wallet().address();
  tx.data = *book_service().encode_call({Value(eth::U256(1)), amounts(10)});
  for (auto _ : state) benchmark::DoNotOptimize(tx.sign(wallet()));
}
BENCHMARK(BM_SignEip1559);

void BM_PersonalSignAndRecover(benchmark::State& state) {
  const std::string message = "12-" + std::string(64, 'a');
  const eth::Bytes bytes(message.begin(), message.end());
  // Each round covers signing, hashing the message and recovering the address. Recovery works from
  // the hash, so the same text is also kept as bytes.
  for (auto _ : state) {
    auto sig = wallet().sign_message(message);
    benchmark::DoNotOptimize(eth::recover_address(eth::hash_message(bytes), *sig));
  }
}
BENCHMARK(BM_PersonalSignAndRecover);

}  // namespace

BENCHMARK_MAIN();
