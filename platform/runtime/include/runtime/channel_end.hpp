// One end of a channel that owns a share of the channel's state: move-only, and it gives its end up
// through `State::*Drop` when it is destroyed, assigned over or dropped on purpose. `Drop` runs
// while the end still holds the state; what it wakes or destroys it does outside the state's lock.
#pragma once

#include <memory>
#include <utility>

namespace runtime::detail {

template <class State, void (State::*Drop)()>
class ChannelEnd {
 public:
  ChannelEnd(ChannelEnd&&) noexcept = default;
  ChannelEnd& operator=(ChannelEnd&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;
  ~ChannelEnd() { drop(); }

 protected:
  explicit ChannelEnd(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Gives this end up now, as its destructor would; later calls do nothing.
  void drop() {
    if (auto state = std::move(state_)) ((*state).*Drop)();
  }

  std::shared_ptr<State> state_;
};

}  // namespace runtime::detail
