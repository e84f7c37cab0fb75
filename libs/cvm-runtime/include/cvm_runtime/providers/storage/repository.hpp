// The handle other tasks use to reach a store: create, delete, get, and a waiting get that polls
// every 100 ms until the key is present or the time limit passes ("deadline has elapsed").
// Every request is bounded: a store that does not answer within `answer_limit` fails the request.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "actask/rt.hpp"
#include "cvm_runtime/providers/storage/memory.hpp"
#include "cvm_runtime/util/within.hpp"
#include "runtime/spawn.hpp"

namespace cvm_runtime::providers::storage {

// Gives tasks an awaitable interface to a key-value store, with `MemoryRepository` turning each
// call into a message to the store's task. Its `create`, `remove` and `get` all pass through
// `ask`, which bounds the wait and folds a timeout or a failed request into the same error type
// the store answers with. `get_when_available` relies only on the virtual `get`, so it works over
// any implementation.
inline constexpr std::size_t kStorageMailboxCapacity = 4096;
inline constexpr std::chrono::milliseconds kPollInterval{100};

template <class K, class V>
class Repository {
 public:
  virtual ~Repository() = default;
  virtual boost::asio::awaitable<std::expected<void, actask::GeneralError>> create(K key, V value) = 0;
  virtual boost::asio::awaitable<std::expected<Shared<V>, actask::GeneralError>> remove(K key) = 0;
  virtual boost::asio::awaitable<std::expected<Shared<V>, actask::GeneralError>> get(K key) = 0;

  // Polls `get` until it succeeds or `timeout` has passed.
  boost::asio::awaitable<std::expected<Shared<V>, actask::GeneralError>> get_when_available(
      K key, std::chrono::steady_clock::duration timeout) {
    // Fixed once, so time spent inside `get` counts too. With a 250 ms timeout and instant
    // answers, the key is looked up at about 0, 100, 200 and 250 ms, the last sleep being cut to
    // 50 ms. A zero timeout still makes one attempt.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Any failure means another try, not only a missing key; its text is dropped in favour of
      // the deadline message.
      auto r = co_await get(key);
      if (r) co_return r;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      co_await ::runtime::sleep(std::min<std::chrono::steady_clock::duration>(kPollInterval, until - now));
      if (std::chrono::steady_clock::now() >= until) {
        // One last look, so a value created during the final sleep is still found.
        auto last = co_await get(key);
        if (last) co_return last;
        break;
      }
    }
    co_return std::unexpected(actask::GeneralError("deadline has elapsed"));
  }
};

template <class K, class V>
class MemoryRepository final : public Repository<K, V> {
 public:
  using Store = StorageMemory<K, V>;
  explicit MemoryRepository(actask::TaskSender<Store> store,
                            std::chrono::milliseconds answer_limit = std::chrono::seconds(30))
      : store_(std::move(store)), answer_limit_(answer_limit) {}

  static std::shared_ptr<MemoryRepository> spawn(::runtime::Runtime& rt) {
    // The store starts empty and makes no use of its own sender; the repository keeps the default
    // answer limit.
    auto sender =
        actask::rt::spawn<Store>(rt, kStorageMailboxCapacity, [](actask::TaskSender<Store>&) { return Store{}; });
    return std::make_shared<MemoryRepository>(std::move(sender));
  }

  boost::asio::awaitable<std::expected<void, actask::GeneralError>> create(K key, V value) override {
    msg::Create<K, V> m{std::move(key), std::move(value)};
    auto r = co_await ask(std::move(m));
    co_return r;
  }
  boost::asio::awaitable<std::expected<Shared<V>, actask::GeneralError>> remove(K key) override {
    msg::Delete<K, V> m{std::move(key)};
    auto r = co_await ask(std::move(m));
    co_return r;
  }
  boost::asio::awaitable<std::expected<Shared<V>, actask::GeneralError>> get(K key) override {
    msg::Get<K, V> m{std::move(key)};
    auto r = co_await ask(std::move(m));
    co_return r;
  }

  actask::TaskSender<Store>& sender() { return store_; }

 private:
  template <class M>
  boost::asio::awaitable<typename M::Response> ask(M m) {
    auto mailbox = store_.mailbox;
    auto answer = co_await util::within(mailbox.ask(std::move(m)), answer_limit_);
    // The outer layer is empty when the limit passed, the inner one holds a failure of the request
    // itself. What remains is the store's own response, which may still be an error such as "not
    // found".
    if (!answer) co_return std::unexpected(actask::GeneralError("the store did not answer in time"));
    if (!*answer) co_return std::unexpected(std::move(answer->error()));
    co_return std::move(**answer);
  }

  actask::TaskSender<Store> store_;
  std::chrono::milliseconds answer_limit_;
};

}  // namespace cvm_runtime::providers::storage
