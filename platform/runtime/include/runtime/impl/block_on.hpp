/*
 * Runs a coroutine on a runtime while the calling thread blocks until a second, detached coroutine
 * passes on its join result.
 */
#pragma once

#include <future>

namespace runtime {

template <class T>
std::expected<T, JoinError> block_on(Runtime& rt, boost::asio::awaitable<T> body) {
  std::promise<std::expected<T, JoinError>> done;
  auto fut = done.get_future();
  auto handle = spawn_on(rt, std::move(body));
  auto waiter = [](JoinHandle<T> h, std::promise<std::expected<T, JoinError>>& p) -> boost::asio::awaitable<void> {
    p.set_value(co_await std::move(h).join());
  };
  spawn_on(rt, waiter(std::move(handle), done)).detach();
  // Called on the runtime's only worker thread, this would wait forever, since neither coroutine
  // could run.
  return fut.get();
}

}  // namespace runtime
