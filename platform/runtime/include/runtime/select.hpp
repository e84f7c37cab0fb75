// Waiting on several sources at once, in a fixed order, without losing items.
//
// `select(a, b, ...)` returns the first source, in argument order, that has something: the result
// is a variant whose index is that of the source. Sources are checked without waiting (`poll`),
// so nothing is taken from a source that is not chosen, and abandoning a select (its task is
// cancelled, or the caller stops waiting) takes nothing from any source. When no source is ready,
// the select registers one wake-up for all of them and waits; each wake-up re-checks all sources in
// order, so an earlier source always wins over a later one that became ready at the same time.
//
// A source provides `output_type`, `std::optional<output_type> poll()`,
// `set_waker(std::shared_ptr<detail::Notify>)` and `reset_waker()`. `mpsc::Receiver<T>` is one
// (output: the item, or nothing once the channel has ended).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/notify.hpp"

namespace runtime {

template <class S>
concept SelectSource = requires(S& s, std::shared_ptr<detail::Notify> n) {
  typename S::output_type;
  { s.poll() } -> std::same_as<std::optional<typename S::output_type>>;
  s.set_waker(n);
  s.reset_waker();
};

namespace detail {

template <class... S>
struct WakerScope {
  std::tuple<S&...> sources;
  explicit WakerScope(std::shared_ptr<Notify> n, S&... s) : sources(s...) { (s.set_waker(n), ...); }
  ~WakerScope() {
    std::apply([](auto&... s) { (s.reset_waker(), ...); }, sources);
  }
};

template <std::size_t I, class Result, class Tuple>
bool poll_in_order(Tuple& sources, std::optional<Result>& out) {
  if constexpr (I == std::tuple_size_v<Tuple>) {
    return false;
  } else {
    if (auto v = std::get<I>(sources).poll()) {
      out.emplace(std::in_place_index<I>, std::move(*v));
      return true;
    }
    return poll_in_order<I + 1, Result>(sources, out);
  }
}

}  // namespace detail

template <SelectSource... S>
boost::asio::awaitable<std::variant<typename S::output_type...>> select(S&... sources) {
  using Result = std::variant<typename S::output_type...>;
  std::tuple<S&...> all(sources...);
  {
    // Fast path: something is ready already; no wake-up needs registering.
    std::optional<Result> out;
    if (detail::poll_in_order<0, Result>(all, out)) co_return std::move(*out);
  }
  auto notify = detail::Notify::make();
  detail::WakerScope<S...> scope(notify, sources...);
  for (;;) {
    std::optional<Result> out;
    if (detail::poll_in_order<0, Result>(all, out)) co_return std::move(*out);
    co_await notify->async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace runtime
