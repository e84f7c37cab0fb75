#include "client/managers/dealer/scheduled_requests.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace corvane_client::managers::dealer {

ScheduledRequests::Leaving::~Leaving() {
  if (!state) return;
  std::optional<runtime::JoinHandle<void>> handle;
  {
    std::lock_guard lock(state->mutex);
    if (auto it = state->handles.find(id); it != state->handles.end()) {
      handle.emplace(std::move(it->second));
      state->handles.erase(it);
    } else {
      state->ended_early.insert(id);
    }
    --state->running;
  }
  // The task is ending: its handle has nothing left to cancel.
  if (handle) std::move(*handle).detach();
}

boost::asio::awaitable<void> ScheduledRequests::tracked(Leaving leaving, boost::asio::awaitable<void> body) {
  co_await std::move(body);
  (void)leaving;
}

bool ScheduledRequests::spawn(runtime::Runtime& rt, boost::asio::awaitable<void> body, runtime::Span span) const {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    id = state_->next++;
    ++state_->running;
  }
  auto handle = runtime::spawn_on(rt, tracked(Leaving{state_, id}, std::move(body)), std::move(span));
  std::lock_guard lock(state_->mutex);
  if (state_->ended_early.erase(id) > 0) {
    std::move(handle).detach();
  } else if (!state_->closed) {
    state_->handles.emplace(id, std::move(handle));
  }
  // Closed since the start: the handle goes on return, and with it the task.
  return true;
}

void ScheduledRequests::close() const {
  std::map<std::uint64_t, runtime::JoinHandle<void>> handles;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    handles.swap(state_->handles);
  }
  // Releasing a handle cancels its task.
}

std::size_t ScheduledRequests::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

bool ScheduledRequests::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed && state_->running == 0;
}

}  // namespace corvane_client::managers::dealer
