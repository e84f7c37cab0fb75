// A small key-value store run as a task: other tasks reach it only through its messages and get
// shared handles to the stored values, which they read or update in place.
//
// Create fails with "Already created" for a present key (the stored value stays); Get and Delete
// fail with "not found" for a missing one. A handle stays valid after its key is deleted; the
// value goes with its last handle. Each value has its own lock; `read`/`write` hold it only for
// the call, never across a wait. The map itself is touched only by the store's task.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/container_hash/hash.hpp>

#include "actask/error.hpp"
#include "actask/reply.hpp"
#include "actask/util.hpp"
#include "cvm_runtime/providers/storage/errors.hpp"
#include "runtime/span.hpp"

namespace cvm_runtime::providers::storage {

// One stored value behind its own read-write lock.
template <class V>
class Guarded {
 public:
  explicit Guarded(V v) : value_(std::move(v)) {}
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const V&>(value_));
  }
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  V value_;
};

template <class V>
using Shared = std::shared_ptr<Guarded<V>>;

namespace msg {
template <class K, class V>
struct Create {
  using Response = std::expected<void, actask::GeneralError>;
  K key;
  V value;
};
template <class K, class V>
struct Get {
  using Response = std::expected<Shared<V>, actask::GeneralError>;
  K key;
};
template <class K, class V>
struct Delete {
  using Response = std::expected<Shared<V>, actask::GeneralError>;
  K key;
};
}  // namespace msg

template <class K, class V, class Hash = boost::hash<K>>
class StorageMemory {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;

  boost::asio::awaitable<Result> handle(msg::Create<K, V> m, actask::Reply<typename msg::Create<K, V>::Response> r) {
    auto s = span("storage.memory.handle.create");
    auto entered = s.enter();
    auto [it, inserted] = map_.try_emplace(std::move(m.key));
    if (!inserted) {
      std::move(r).send(std::unexpected(Error(StorageCreateError{StorageCreateError::AlreadyCreated{}}.display())));
    } else {
      it->second = std::make_shared<Guarded<V>>(std::move(m.value));
      std::move(r).send({});
    }
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(msg::Get<K, V> m, actask::Reply<typename msg::Get<K, V>::Response> r) {
    auto s = span("storage.memory.handle.get");
    auto entered = s.enter();
    auto it = map_.find(m.key);
    if (it == map_.end()) {
      std::move(r).send(not_found());
    } else {
      std::move(r).send(it->second);
    }
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(msg::Delete<K, V> m, actask::Reply<typename msg::Delete<K, V>::Response> r) {
    auto s = span("storage.memory.handle.delete");
    auto entered = s.enter();
    auto it = map_.find(m.key);
    if (it == map_.end()) {
      std::move(r).send(not_found());
    } else {
      auto handle = std::move(it->second);
      map_.erase(it);
      std::move(r).send(std::move(handle));
    }
    co_return Result{};
  }

  std::size_t size() const { return map_.size(); }

 private:
  static std::unexpected<Error> not_found() {
    return std::unexpected(Error(StorageReadError{StorageReadError::NotFound{}}.display()));
  }
  ::runtime::Span span(const char* name) const {
    return ::runtime::Span::make(name, "cvm_runtime::providers::storage::backends::memory",
                                 {{"self", actask::util::fmt_task_name(*this)}});
  }

  std::unordered_map<K, Shared<V>, Hash> map_;
};

}  // namespace cvm_runtime::providers::storage
