// The parameters of a method, declared once: each by its Python name, the conversion of its object
// and the check of the converted value.
//
// `read_arguments` parses a call's argument tuple and keyword dictionary against the names (every
// parameter required, by position or by keyword, in CPython's wording), then converts every argument
// in parameter order (a conversion's TypeError names its parameter, see `python::argument`), and
// only when all have converted runs the checks, in parameter order unless the declaration gives
// another (`checked_in_order`). So a wrong type is reported before a bad value whatever their
// places. The first failure is the answer; the values are the checked ones, in parameter order.
// Calling thread, interpreter lock held.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/args.hpp"
#include "python/error.hpp"

namespace py_corvane_client::pyclient {

// The check of a parameter that has none: the converted value as it is.
struct Unchecked {
  template <class T>
  python::Result<T> operator()(T v) const {
    return v;
  }
};

template <class Convert, class Check = Unchecked>
struct Parameter {
  const char* name;
  Convert convert;  // PyObject* -> Result<A>
  Check check{};    // A -> Result<B>
};

template <class P>
using converted_t = typename std::invoke_result_t<decltype(P::convert), PyObject*>::value_type;
template <class P>
using checked_t = typename std::invoke_result_t<decltype(P::check), converted_t<P>>::value_type;

// The parameters in Python's order; `Order` is the order of their checks.
template <class Order, class... P>
struct Parameters {
  std::tuple<P...> items;
  std::array<const char*, sizeof...(P)> names;
};

template <class... P>
constexpr auto parameters(P... p) {
  return Parameters<std::index_sequence_for<P...>, P...>{{p...}, {p.name...}};
}

// Checks in the order given by the indexes, where one check must come before an earlier parameter's.
template <std::size_t... Order, class... P>
constexpr auto checked_in_order(P... p) {
  static_assert(sizeof...(Order) == sizeof...(P));
  return Parameters<std::index_sequence<Order...>, P...>{{p...}, {p.name...}};
}

namespace detail {

// Runs `step(index)` for each index in turn and stops at the first failure, which it keeps.
template <std::size_t... I, class Step>
python::Result<void> each_in_turn(std::index_sequence<I...>, Step step) {
  python::Result<void> status{};
  static_cast<void>(((status = step(std::integral_constant<std::size_t, I>{})).has_value() && ...));
  return status;
}

template <class T>
python::Result<void> keep(python::Result<T> r, std::optional<T>& slot) {
  if (!r) return std::unexpected(std::move(r.error()));
  slot.emplace(std::move(*r));
  return {};
}

template <class... T, std::size_t... I>
std::tuple<T...> unwrap(std::tuple<std::optional<T>...>& slots, std::index_sequence<I...>) {
  return std::tuple<T...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

template <class Order, class... P>
python::Result<std::tuple<checked_t<P>...>> read_arguments(PyObject* args, PyObject* kwargs, const char* function,
                                                           const Parameters<Order, P...>& params) {
  using All = std::index_sequence_for<P...>;
  auto objects = python::parse_arguments(args, kwargs, function, params.names);
  if (!objects) return std::unexpected(std::move(objects.error()));
  std::tuple<std::optional<converted_t<P>>...> converted;
  auto conversions = detail::each_in_turn(All{}, [&](auto i) {
    const auto& p = std::get<i>(params.items);
    return detail::keep(python::argument(p.name, (*objects)[i], p.convert), std::get<i>(converted));
  });
  if (!conversions) return std::unexpected(std::move(conversions.error()));
  std::tuple<std::optional<checked_t<P>>...> checked;
  auto checks = detail::each_in_turn(Order{}, [&](auto i) {
    return detail::keep(std::get<i>(params.items).check(std::move(*std::get<i>(converted))), std::get<i>(checked));
  });
  if (!checks) return std::unexpected(std::move(checks.error()));
  return detail::unwrap(checked, All{});
}

}  // namespace py_corvane_client::pyclient
