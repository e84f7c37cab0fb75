// A log-rate budget per key (a peer, say): at most `per_window` lines for one key in each window of
// `window`; the lines over the budget are only counted, and the first line written for that key in
// a later window carries the count of those left out. A hostile peer that sends a flood of bad
// messages thus writes a few lines a minute, never one line per message.
//
// The number of keys followed at once is bounded (`max_keys`): when the table is full, keys whose
// window has ended are forgotten; a key that still finds no room shares one overflow budget with
// every other such key, so identities made up by the thousand cannot widen the budget.
//
// Thread safety: every operation may be called from any thread (one mutex, held for a table probe).
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "actask/clock.hpp"

namespace cvm_runtime::util {

template <class Key, class Hash = std::hash<Key>>
class LogBudget {
 public:
  // What to do with one line: write it or not, and, when written, how many lines of its key were
  // left out since the last one written.
  struct Admission {
    bool write = false;
    std::size_t left_out = 0;
  };

  LogBudget(std::size_t per_window, actask::Clock::duration window, std::shared_ptr<actask::Clock> clock,
            std::size_t max_keys = 4096)
      : per_window_(per_window), window_(window), clock_(std::move(clock)), max_keys_(max_keys) {}

  Admission admit(const Key& key) {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    Bucket* bucket = find_or_make(key, now);
    if (now - bucket->start >= window_) {
      bucket->start = now;
      bucket->written = 0;
    }
    if (bucket->written >= per_window_) {
      ++bucket->left_out;
      return {};
    }
    ++bucket->written;
    Admission a{true, bucket->left_out};
    bucket->left_out = 0;
    return a;
  }

  // The lines of `key` left out since the last one written (0 for a key not followed).
  std::size_t left_out(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(key);
    return it == buckets_.end() ? 0 : it->second.left_out;
  }

  std::size_t keys() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
  }

 private:
  struct Bucket {
    actask::Clock::time_point start{};
    std::size_t written = 0;
    std::size_t left_out = 0;
  };

  Bucket* find_or_make(const Key& key, actask::Clock::time_point now) {
    if (auto it = buckets_.find(key); it != buckets_.end()) return &it->second;
    if (buckets_.size() >= max_keys_) {
      // A key whose window has ended and that owes no count is forgotten; so is one with a count,
      // which is then lost: the table's bound comes first.
      for (auto it = buckets_.begin(); it != buckets_.end();)
        it = now - it->second.start >= window_ ? buckets_.erase(it) : std::next(it);
    }
    if (buckets_.size() >= max_keys_) {
      if (!overflow_) overflow_.emplace(Bucket{now, 0, 0});
      return &*overflow_;
    }
    return &buckets_.emplace(key, Bucket{now, 0, 0}).first->second;
  }

  const std::size_t per_window_;
  const actask::Clock::duration window_;
  const std::shared_ptr<actask::Clock> clock_;
  const std::size_t max_keys_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, Bucket, Hash> buckets_;
  std::optional<Bucket> overflow_;
};

}  // namespace cvm_runtime::util
