#include "p2p/timeout_list.hpp"

#include <vector>

namespace p2p::detail {

TimeoutList::Limit::Limit(std::shared_ptr<TimeoutList> list, Clock::duration after, std::function<void()> on_expiry)
    : list_(std::move(list)), on_expiry_(std::move(on_expiry)) {
  const auto at = Clock::now() + after;
  std::lock_guard lock(list_->mutex_);
  entry_ = list_->limits_.emplace(at, this);
  list_->arm(at);
}

TimeoutList::Limit::~Limit() {
  std::lock_guard lock(list_->mutex_);
  if (!expired_.load(std::memory_order_relaxed)) list_->limits_.erase(entry_);
}

void TimeoutList::arm(Clock::time_point at) {
  // A wait under way that ends no later serves: the limits mostly come in the order they end.
  if (armed_ && *armed_ <= at) return;
  armed_ = at;
  timer_.expires_at(at);  // cancels an earlier wait, whose completion then finds nothing to do
  timer_.async_wait([weak = weak_from_this(), at](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->expire_at(at);
  });
}

void TimeoutList::expire_at(Clock::time_point at) {
  // The actions are taken out before any runs: one may end an operation, and its limit, at once.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    if (armed_ != at) return;
    armed_.reset();
    const auto now = Clock::now();
    while (!limits_.empty() && limits_.begin()->first <= now) {
      Limit* l = limits_.begin()->second;
      limits_.erase(limits_.begin());
      due.push_back(std::move(l->on_expiry_));
      l->expired_.store(true, std::memory_order_release);
    }
    if (!limits_.empty()) arm(limits_.begin()->first);
  }
  for (auto& f : due)
    if (f) f();
}

}  // namespace p2p::detail
