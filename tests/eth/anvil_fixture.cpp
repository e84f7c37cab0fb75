/*
 * Runs a throwaway anvil process as a child and puts a provider and a signing client in front of
 * it. start() finds the binary, picks a port, forks, and then probes the node until it reports the
 * expected chain id. After that, deploy() takes cached compiler output and goes through
 * send_and_wait(), which drives the client's coroutines to their end with run(). The child's pid
 * is the shared state that matters: -1 means there is nothing left to stop.
 */
#include "anvil_fixture.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "eth/abi/json.hpp"
#include "testkit/oracle.hpp"

namespace eth_testing {

namespace {

using namespace std::chrono_literals;

// The first account of anvil's public development mnemonic; it holds test ether on every fresh chain.
constexpr const char* kDevAccountKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

// A missing directory sets ec and yields an empty range, so it ends as nullopt, like a package
// that is not there. The prefix needs the hyphen: a folder named plain "anvil" is passed over.
std::optional<std::filesystem::path> anvil_binary() {
  const auto dir = testkit::source_dir() / "node_modules" / "@foundry-rs";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto name = entry.path().filename().string();
    const auto bin = entry.path() / "bin" / "anvil";
    if (name.starts_with("anvil-") && std::filesystem::exists(bin)) return bin;
  }
  return std::nullopt;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the number is a hint and not a reservation.
std::optional<int> free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  std::optional<int> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Ends the process: SIGTERM, then SIGKILL if it has not gone within five seconds.
void stop_process(pid_t pid) {
  // kill() with 0 or -1 would signal a whole process group or every process this user may signal,
  // so the no-child value -1 must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    // waitpid also reaps the child, so no zombie remains; 100 rounds of 50 ms make the five
    // seconds.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

pid_t spawn(const std::filesystem::path& binary, const std::vector<std::string>& args) {
  // argv is built before fork because allocation is not async-signal-safe; its pointers borrow
  // from binary and args, which stay valid until the exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls until exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no signal would come; a changed parent pid
  // reveals that.
  if (::getppid() != parent) ::_exit(127);
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
  }
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

std::expected<std::unique_ptr<AnvilChain>, std::string> AnvilChain::start() {
  const auto binary = anvil_binary();
  if (!binary) return std::unexpected("anvil is not installed (npm ci)");
  std::string last_error = "anvil did not start";
  for (int attempt = 0; attempt < 3; ++attempt) {  // another process may take the free port first
    const auto port = free_port();
    if (!port) return std::unexpected("no free port");
    std::unique_ptr<AnvilChain> chain(new AnvilChain());
    chain->pid_ = spawn(*binary, {"--host", "127.0.0.1", "--port", std::to_string(*port), "--chain-id",
                                  std::to_string(kChainId), "--silent"});
    if (chain->pid_ < 0) return std::unexpected("cannot start anvil");
    chain->url_ = "http://127.0.0.1:" + std::to_string(*port);
    eth::ProviderOptions options;
    options.http.timeout = 10s;
    options.poll_interval = 100ms;
    chain->provider_ = *eth::Provider::http(chain->io_.get_executor(), chain->url_, options);
    auto wallet = eth::Wallet::from_hex(kDevAccountKey);
    if (!wallet) return std::unexpected(wallet.error().display());
    chain->signer_ = std::make_shared<eth::SigningClient>(chain->provider_, wallet->with_chain_id(kChainId));

    // Ready when it answers eth_chainId; a probe provider with a short deadline per attempt.
    eth::ProviderOptions probe_options;
    probe_options.http.timeout = 500ms;
    auto probe = *eth::Provider::http(chain->io_.get_executor(), chain->url_, probe_options);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // A child that exited, for example because its port was taken, is reaped here. Setting pid_
      // to -1 keeps the destructor from signalling a pid the system may have reused, and this is
      // the one path that leads to another attempt.
      if (::waitpid(chain->pid_, nullptr, WNOHANG) == chain->pid_) {
        chain->pid_ = -1;
        exited = true;
        break;
      }
      auto id = chain->run(probe->chain_id());
      if (id && *id == kChainId) return chain;
      if (id) return std::unexpected("anvil answered an unexpected chain id");
      last_error = id.error().display();
      std::this_thread::sleep_for(100ms);
    }
    if (!exited) return std::unexpected("anvil did not answer within 30 s: " + last_error);
    last_error = "anvil exited at start";
  }
  return std::unexpected(last_error);
}

AnvilChain::~AnvilChain() { stop_process(pid_); }

std::expected<CompiledContract, std::string> AnvilChain::compiled(const std::string& name) {
  static std::once_flag once;
  static std::optional<nlohmann::json> all;
  // Runs once even if compiling fails: all then stays empty, and later calls get the same error
  // without compiling again.
  std::call_once(once, [] {
    auto out = testkit::run("node tests/eth/compile.mjs");
    if (!out) return;
    auto j = nlohmann::json::parse(*out, nullptr, false);
    if (!j.is_discarded()) all = std::move(j);
  });
  if (!all) return std::unexpected("the test contracts did not compile (node tests/eth/compile.mjs)");
  // Checked first because operator[] on a non-const JSON object would insert a null for an unknown
  // name.
  if (!all->contains(name)) return std::unexpected("no compiled contract " + name);
  const auto& c = (*all)[name];
  auto abi = eth::abi::description_from_json(c["abi"]);
  if (!abi) return std::unexpected(abi.error().display());
  auto code = eth::parse_hex_bytes(c["bytecode"].get<std::string>());
  if (!code) return std::unexpected("bad bytecode of " + name);
  return CompiledContract{std::move(*abi), c["abi"], std::move(*code)};
}

// A reverted transaction still yields a receipt here, so callers must check its status themselves.
std::expected<eth::Receipt, std::string> AnvilChain::send_and_wait(eth::TransactionRequest request) {
  auto hash = run(signer_->send_transaction(std::move(request)));
  if (!hash) return std::unexpected(hash.error().display());
  auto receipt = run(provider_->watch_transaction(*hash, 1, 60s));
  if (!receipt) return std::unexpected(receipt.error().display());
  if (!*receipt) return std::unexpected("the transaction disappeared");
  return std::move(**receipt);
}

std::expected<eth::Address, std::string> AnvilChain::deploy(const std::string& name) {
  auto contract = compiled(name);
  if (!contract) return std::unexpected(contract.error());
  eth::TransactionRequest request;
  // No recipient is set, which makes the transaction a contract creation.
  request.data = contract->bytecode;
  auto receipt = send_and_wait(std::move(request));
  if (!receipt) return std::unexpected(receipt.error());
  if (receipt->status != 1u || !receipt->contract_address) return std::unexpected("deploying " + name + " failed");
  return *receipt->contract_address;
}

}  // namespace eth_testing
