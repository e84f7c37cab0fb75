// The walker that rebuilds a value tree node by node, children before parents.
//
// `encoders::transform_variable<Out>(root, node_function)` visits the tree under `root` in post
// order with an explicit stack (it never recurses, so deep trees do not grow the call stack): the
// values of an `Array` in index order, then the `Left` and `Right` halves of a `Tuple` in that
// order. Each node is handed to the node function as a `StackEntry`: a reference into the input
// tree and the results already made for its children, in the order they were made (so a tuple's
// first result is its left half). The node function takes the entry over and returns the new node
// of bundle `Out` or its own error; the walk stops at the first error and returns it unchanged.
// The input tree is only read. When the walk stops early, the partly rebuilt trees of a bundle of
// plain numbers are wiped before they are released.
//
// The node function's error type E must be constructible from `EncodeVariableError`, which the
// walk raises when it ends without a value (`MissingData`) or when a result would be attached to a
// node that holds no children (`UnsupportedContainment`); neither happens for a well-formed tree.
#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "basic_types/types/kind.hpp"
#include "basic_types/types/quon_value.hpp"
#include "variables/detail.hpp"
#include "variables/errors/encode_variable_error.hpp"

namespace variables::encoders {

// One node of the input tree with the results made for its children so far.
template <basic_types::PrimitiveTypes In, basic_types::PrimitiveTypes Out>
struct StackEntry {
  const basic_types::QuonValue<In>* node = nullptr;
  std::vector<basic_types::QuonValue<Out>> results;
};

namespace detail {

template <class R>
struct expected_traits;
template <class T, class E>
struct expected_traits<std::expected<T, E>> {
  using value_type = T;
  using error_type = E;
};

// The walk itself; `walker_error` turns the walk's own failures into the node function's error.
template <basic_types::PrimitiveTypes Out, basic_types::PrimitiveTypes In, class F, class G>
auto walk(const basic_types::QuonValue<In>& root, F&& node_function, G&& walker_error)
    -> std::invoke_result_t<F&, StackEntry<In, Out>> {
  using Result = std::invoke_result_t<F&, StackEntry<In, Out>>;
  using Value = basic_types::QuonValue<Out>;
  static_assert(std::is_same_v<typename expected_traits<Result>::value_type, Value>,
                "the node function must return std::expected<QuonValue<Out>, E>");

  // A leaf at the root is its own result: no stack.
  if (!root.as_array() && !root.as_tuple()) {
    auto made = node_function(StackEntry<In, Out>{&root, {}});
    if (!made) return std::unexpected(std::move(made.error()));
    return std::move(*made);
  }
  std::vector<StackEntry<In, Out>> stack;
  // A walk that stops early releases the trees it had rebuilt so far: they are wiped first when
  // their leaves are plain numbers (output shares, recovered values).
  struct WipeStackOnExit {
    std::vector<StackEntry<In, Out>>& stack;
    ~WipeStackOnExit() {
      for (const auto& entry : stack) variables::detail::wipe_owned(entry.results);
    }
  } wipe_stack{stack};
  stack.push_back(StackEntry<In, Out>{&root, {}});
  std::optional<Value> result;
  while (!stack.empty()) {
    StackEntry<In, Out>& top = stack.back();
    const basic_types::QuonValue<In>* child = nullptr;
    if (const auto* array = top.node->as_array()) {
      if (top.results.size() < array->values.size()) {
        if (top.results.empty()) top.results.reserve(array->values.size());
        child = &array->values[top.results.size()];
      }
    } else if (const auto* tuple = top.node->as_tuple()) {
      if (top.results.size() < 2) {
        if (top.results.empty()) top.results.reserve(2);
        child = top.results.empty() ? &tuple->left() : &tuple->right();
      }
    }
    if (child != nullptr) {
      stack.push_back(StackEntry<In, Out>{child, {}});
      continue;
    }
    StackEntry<In, Out> entry = std::move(stack.back());
    stack.pop_back();
    auto made = node_function(std::move(entry));
    if (!made) return std::unexpected(std::move(made.error()));
    if (stack.empty()) {
      result.emplace(std::move(*made));
      continue;
    }
    StackEntry<In, Out>& parent = stack.back();
    const auto kind = parent.node->discriminant();
    if (kind != basic_types::QuonValueKind::Array && kind != basic_types::QuonValueKind::Tuple) {
      return std::unexpected(
          walker_error(EncodeVariableError::unsupported_containment(std::string(basic_types::kind_name(kind)))));
    }
    parent.results.push_back(std::move(*made));
  }
  if (!result) return std::unexpected(walker_error(EncodeVariableError::missing_data()));
  return std::move(*result);
}

}  // namespace detail

template <basic_types::PrimitiveTypes Out, basic_types::PrimitiveTypes In, class F>
auto transform_variable(const basic_types::QuonValue<In>& root, F&& node_function)
    -> std::invoke_result_t<F&, StackEntry<In, Out>> {
  using E = typename detail::expected_traits<std::invoke_result_t<F&, StackEntry<In, Out>>>::error_type;
  static_assert(std::is_constructible_v<E, EncodeVariableError>,
                "the node function's error must be able to take an EncodeVariableError");
  return detail::walk<Out>(root, std::forward<F>(node_function), [](EncodeVariableError e) { return E(std::move(e)); });
}

}  // namespace variables::encoders
