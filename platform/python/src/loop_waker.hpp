// Hands work from any thread to the thread of one asyncio event loop, without the interpreter
// lock on the sending side.
//
// A sender queues a step and, when the queue was empty, writes to an eventfd that the loop
// watches (`loop.add_reader`); the loop's own thread then runs every queued step, holding the
// interpreter lock it already has. Compared with `loop.call_soon_threadsafe`, the sender needs
// no Python call (so no interpreter lock, and no second thread waiting for it), and a burst of
// steps costs one wake-up of the loop.
//
// Lifetime: `close` (interpreter lock held) refuses later steps and drops the queued ones; a
// refused `post` leaves the step with its caller. The loop closes the waker when it lets go of
// its reader, as closing the loop does. Steps must be safe to destroy on any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "python/error.hpp"

namespace python::bridge {

class LoopWaker {
 public:
  using Step = std::move_only_function<void()>;

  // Watches a new eventfd on `loop` (interpreter lock held). Fails with the loop's error when it
  // cannot watch a descriptor (a loop without `add_reader`).
  static Result<std::shared_ptr<LoopWaker>> watch(PyObject* loop);

  ~LoopWaker();
  LoopWaker(const LoopWaker&) = delete;
  LoopWaker& operator=(const LoopWaker&) = delete;

  // Queues `step` for the loop's thread (any thread, no lock needed); false, with `step` left
  // untouched, once the waker is closed.
  bool post(Step& step);

  // Refuses later steps, drops the queued ones and closes the descriptor (interpreter lock held,
  // once the loop is closed).
  void close() noexcept;

  // Runs the queued steps (the loop's thread, interpreter lock held): the loop's reader callback.
  void drain() noexcept;

 private:
  explicit LoopWaker(int fd) noexcept : fd_(fd) {}

  std::mutex mutex_;
  int fd_;                   // under mutex_ once watched
  std::vector<Step> queue_;  // under mutex_
  bool closed_ = false;      // under mutex_
};

}  // namespace python::bridge
