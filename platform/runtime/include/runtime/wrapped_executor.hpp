// An executor that behaves as the one it wraps, except that its work goes through `around`.
//
// Queries go to the inner executor; requirements and preferences are applied to it and the result is
// wrapped again with the same `around`. `around(inner, f)` hands `f` to `inner` as it likes: inside a
// scope, timed, counted. Two wrapped executors are equal when their inner executors and their
// `around`s are.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace runtime {

template <class Inner, class Around>
class WrappedExecutor {
 public:
  WrappedExecutor(Inner inner, Around around) : inner_(std::move(inner)), around_(std::move(around)) {}

  template <class P>
  requires boost::asio::can_query<const Inner&, const P&>::value decltype(auto) query(const P& p) const noexcept {
    return boost::asio::query(inner_, p);
  }

  template <class P>
  requires boost::asio::can_require<const Inner&, const P&>::value auto require(const P& p) const {
    using R = std::decay_t<decltype(boost::asio::require(inner_, p))>;
    return WrappedExecutor<R, Around>(boost::asio::require(inner_, p), around_);
  }

  template <class P>
  requires boost::asio::can_prefer<const Inner&, const P&>::value auto prefer(const P& p) const {
    using R = std::decay_t<decltype(boost::asio::prefer(inner_, p))>;
    return WrappedExecutor<R, Around>(boost::asio::prefer(inner_, p), around_);
  }

  template <class F>
  void execute(F&& f) const {
    around_(inner_, std::forward<F>(f));
  }

  friend bool operator==(const WrappedExecutor& a, const WrappedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.around_ == b.around_;
  }
  friend bool operator!=(const WrappedExecutor& a, const WrappedExecutor& b) noexcept { return !(a == b); }

  const Inner& inner() const { return inner_; }
  const Around& around() const { return around_; }

 private:
  Inner inner_;
  Around around_;
};

}  // namespace runtime
