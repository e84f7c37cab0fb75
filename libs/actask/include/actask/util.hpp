// Names of types and values in the framework's log texts and metric labels.
//
// Every type has a full name: its namespace path and name joined by "::", with type arguments in
// "<...>" separated by ", ". By default it is derived from the compiler's spelling of the type; a
// type may declare its own with `static constexpr std::string_view full_type_name = "...";`.
// `std::expected` is named `Result<...>`. The three derived forms never fail and share no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace actask::util {

namespace detail {
template <class T>
constexpr std::string_view pretty() {
  return __PRETTY_FUNCTION__;
}
// The "T = ..." part of the compiler's function signature text.
template <class T>
std::string compiler_name() {
  std::string_view p = pretty<T>();
  auto start = p.find("T = ") + 4;
  auto end = p.find(';', start);
  if (end == std::string_view::npos) end = p.rfind(']');
  std::string out(p.substr(start, end - start));
  // "A<B<C> >" is written "A<B<C>>".
  for (std::size_t i; (i = out.find("> >")) != std::string::npos;) out.erase(i + 1, 1);
  return out;
}
template <class T>
struct FullName {
  static std::string get() {
    if constexpr (requires { T::full_type_name; }) {
      return std::string(T::full_type_name);
    } else {
      return compiler_name<T>();
    }
  }
};
template <class V, class E>
struct FullName<std::expected<V, E>> {
  static std::string get() { return "Result<" + FullName<V>::get() + ", " + FullName<E>::get() + ">"; }
};
template <class E>
struct FullName<std::expected<void, E>> {
  static std::string get() { return "Result<(), " + FullName<E>::get() + ">"; }
};
}  // namespace detail

// The full name of T, built once and kept for the whole process: never destroyed, since a task's
// name is read by runtime threads that may still be running while the process's statics go.
template <class T>
std::string_view full_type_name() {
  static const std::string* const name = new std::string(detail::FullName<T>::get());
  return *name;
}

// "a::b::Watchdog<x::Y>" -> "Watchdog": cut at the first "<", then keep what follows the last "::".
std::string_view short_name_of(std::string_view full);
// "a::b::Watchdog<x::Y, z::W>" -> "Watchdog<Y, W>": every module path removed, arguments kept.
std::string short_path_of(std::string_view full);
// "0x" and lower-case hexadecimal digits, without leading zeros.
std::string address_text(const void* p);

template <class T>
std::string_view short_type_name() {
  return short_name_of(full_type_name<T>());
}
template <class T>
std::string short_type_path() {
  return short_path_of(full_type_name<T>());
}
// The parts of a task's name, for a name that is written only when it is shown: the short type name,
// then the value's address in angle brackets ("Watchdog<0x1000>").
struct TaskNameParts {
  std::string_view type;
  const void* address = nullptr;
  std::string text() const { return fmt::format("{}<{}>", type, address_text(address)); }
};
template <class T>
TaskNameParts task_name_parts(const T& value) {
  return {short_type_name<T>(), &value};
}
// A name kept as it was given: a text, or parts written only when the name is shown.
class TaskName {
 public:
  TaskName(std::string text) : name_(std::move(text)) {}
  TaskName(const char* text) : name_(std::string(text)) {}
  TaskName(TaskNameParts parts) : name_(parts) {}
  std::string text() const {
    if (const auto* parts = std::get_if<TaskNameParts>(&name_)) return parts->text();
    return std::get<std::string>(name_);
  }

 private:
  std::variant<std::string, TaskNameParts> name_;
};

}  // namespace actask::util

// Written only when a log line or a span shows it.
template <>
struct fmt::formatter<actask::util::TaskNameParts> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const actask::util::TaskNameParts& parts, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}<{}>", parts.type, actask::util::address_text(parts.address));
  }
};
template <>
struct fmt::formatter<actask::util::TaskName> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const actask::util::TaskName& name, Context& ctx) const {
    const std::string text = name.text();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};

namespace actask::util {
// The name written at once: "Watchdog<0x1000>".
template <class T>
std::string fmt_task_name(const T& value) {
  return task_name_parts(value).text();
}

}  // namespace actask::util
