// A node's report of the end of its share of an operation: the action's identifier and the
// outcome, the operation's success value or a value of its error enumeration.
//
// Wire (compact form only; never signed): `action_id` (length 16, 16 bytes), then `result`: index
// 0 and the success value (a UUID, or nothing for delete and preprocessing) or index 1 and the
// error (its variant index and payload). A success with a UUID is 35 bytes, one without a value 18.
//
// Plain value; copies are deep. It has no text form of its own: the carrying messages print it.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "cvm_runtime/uuid.hpp"

namespace cvm_runtime::actions::action::msg {

// The success value of operations that report nothing but success; writes no bytes.
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};

template <class S>
struct Ok {
  S value{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(value);
  }
  friend bool operator==(const Ok&, const Ok&) = default;
};
template <class E>
struct Err {
  E error{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(error);
  }
  friend bool operator==(const Err&, const Err&) = default;
};

template <class S, class E>
struct ActionResult {
  using success_type = S;
  using error_type = E;

  Uuid action_id{};
  std::variant<Ok<S>, Err<E>> result;

  static ActionResult ok(Uuid id, S value = {}) { return {id, Ok<S>{std::move(value)}}; }
  static ActionResult err(Uuid id, E error) { return {id, Err<E>{std::move(error)}}; }

  bool is_ok() const { return result.index() == 0; }
  const S* success() const { return is_ok() ? &std::get<0>(result).value : nullptr; }
  const E* error() const { return is_ok() ? nullptr : &std::get<1>(result).error; }

  template <class Ar>
  void fields(Ar& ar) {
    ar(action_id, result);
  }
  friend bool operator==(const ActionResult&, const ActionResult&) = default;

  // "ActionResult(<id>, Ok(...))" or "ActionResult(<id>, Err(...))"; `placeholder` stands for the
  // value ("..." in most messages, "_" in the store-program messages).
  std::string short_debug(const char* placeholder = "...") const {
    return "ActionResult(" + uuid_text(action_id) + (is_ok() ? ", Ok(" : ", Err(") + placeholder + "))";
  }
};

}  // namespace cvm_runtime::actions::action::msg
