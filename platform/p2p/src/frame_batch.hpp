// Frames sealed or opened by several threads at once: the few cipher threads that the process keeps
// (one or more per batch) and, when it takes frames itself (`take_one`), the stream's own. Each takes
// the next frame nobody has taken yet, so a cipher thread that is slow to start (a busy machine)
// costs nothing when the stream's thread takes part: it simply does the frames itself.
//
// Everything but `run`'s calls happens on the thread that started the batch. The batch does not end
// before the frames taken by the cipher thread are done: `finish()` and `abandon()` wait for them
// (briefly: one frame each), and so does the destructor.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "p2p/error.hpp"

namespace p2p::detail {

class FrameBatch {
 public:
  // Handles frame `index`; `slot` is 0 on the thread that started the batch, and 1, 2, ... on the
  // cipher threads taking part, one slot each (so each can use state of its own). Must not throw.
  using Work = std::function<Result<void>(std::size_t index, std::size_t slot)>;

  FrameBatch() = default;
  ~FrameBatch() { abandon(); }
  FrameBatch(const FrameBatch&) = delete;
  FrameBatch& operator=(const FrameBatch&) = delete;

  // Whether frames are worth sharing now (see noise::FrameSharing).
  static bool worthwhile();

  // Starts a batch of `count` frames; the previous one must have ended. Up to `helpers` cipher
  // threads take part. `on_frame`, when given, is called by whichever thread handled a frame, after
  // its state is set (so that a waiter it wakes sees it), on any thread.
  void start(std::size_t count, Work work, std::size_t helpers = 1, std::function<void()> on_frame = {});
  // How many cipher threads the process keeps.
  static std::size_t helper_threads();
  // Reads the load and the process's cores now; they are otherwise read once a second (a process
  // moved to other cores is seen within the second).
  static void sample_host();
  bool active() const { return state_ != nullptr; }
  std::size_t count() const;

  enum class Frame { Pending, Done, Failed };
  Frame frame(std::size_t index) const;
  // The error of the first failed frame (set once a frame failed).
  std::optional<Error> failure() const;
  // Takes the next frame nobody has taken and handles it here; false when none was left.
  bool take_one();
  // Waits until frame `index` is done or failed.
  void wait_for(std::size_t index);
  // Ends the batch: frames nobody took are dropped, and those the cipher thread holds are waited for.
  void abandon();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace p2p::detail
