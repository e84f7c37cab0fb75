// Waiting, from a test's thread, for work that other threads do: `eventually(limit, done)` looks at
// `done` until it holds or `limit` has passed. Only for letting background work land (a connection
// closed, a descriptor released, an action registered), never for measuring time: the limit is a
// bound on a fault, generous enough for a loaded machine under sanitizers.
#pragma once

#include <chrono>
#include <thread>

namespace testkit {

// True once `done()` holds, looking every 5 ms; false when `limit` passed first.
template <class Done>
bool eventually(std::chrono::milliseconds limit, Done&& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testkit
