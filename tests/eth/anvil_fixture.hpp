// A local chain for tests: starts anvil (npm @foundry-rs/anvil) on a free 127.0.0.1 port, compiles
// the Solidity test contracts with npm solc, and deploys them with the first development account.
// The anvil process is killed when the fixture is destroyed, and also if the test process dies
// (the child asks the kernel for SIGKILL when its parent goes).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "eth/abi/description.hpp"
#include "eth/contract.hpp"
#include "eth/provider.hpp"
#include "eth/signing_client.hpp"

namespace eth_testing {

inline constexpr std::uint64_t kChainId = 31337;

// Keys of the first development accounts of anvil's public test mnemonic; each holds test ether on
// every fresh chain. Account 0 deploys the contracts (signer()).
inline constexpr const char* kDevAccountKeys[] = {
    "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80",
    "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d",
    "0x5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a",
};

struct CompiledContract {
  eth::abi::Description abi;
  nlohmann::json abi_json;
  eth::Bytes bytecode;
};

class AnvilChain {
 public:
  // Starts anvil and waits until it answers; the error says why it could not.
  static std::expected<std::unique_ptr<AnvilChain>, std::string> start();
  ~AnvilChain();
  AnvilChain(const AnvilChain&) = delete;
  AnvilChain& operator=(const AnvilChain&) = delete;

  const std::string& url() const { return url_; }
  std::uint16_t port() const { return port_; }
  boost::asio::io_context& io() { return io_; }
  std::shared_ptr<eth::Provider> provider() const { return provider_; }
  // The first development account's wallet, bound to the chain id.
  std::shared_ptr<eth::SigningClient> signer() const { return signer_; }

  // Runs a coroutine to its end on the fixture's io_context.
  template <class T>
  T run(boost::asio::awaitable<T> task);

  // Compiles tests/eth/contracts once per process.
  static std::expected<CompiledContract, std::string> compiled(const std::string& name);
  // Deploys a compiled contract (constructor without arguments) and answers its address.
  std::expected<eth::Address, std::string> deploy(const std::string& name);
  // Sends a transaction and waits for its receipt.
  std::expected<eth::Receipt, std::string> send_and_wait(eth::TransactionRequest request);

 private:
  AnvilChain() = default;
  pid_t pid_ = -1;
  std::string url_;
  std::uint16_t port_ = 0;
  boost::asio::io_context io_;
  std::shared_ptr<eth::Provider> provider_;
  std::shared_ptr<eth::SigningClient> signer_;
};

template <class T>
T AnvilChain::run(boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out.emplace(std::move(value));
  });
  io_.run();
  io_.restart();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace eth_testing
