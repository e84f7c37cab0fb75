#pragma once

#include <chrono>
#include <expected>

#include "runtime/spawn.hpp"

namespace runtime::test {

// A small runtime for one test, torn down at the end of the test.
struct RuntimeFixture {
  Runtime rt{4};
  template <class T>
  T run(boost::asio::awaitable<T> body) {
    auto r = block_on(rt, std::move(body));
    if (!r) throw std::runtime_error("task failed");
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }
};

}  // namespace runtime::test
