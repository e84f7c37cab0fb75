// Text forms shared by every record and error of the project.
//
// A type takes part by declaring `std::string display() const` (the text for users and logs) and,
// where its structured form is wanted, `std::string debug() const`. fmt then prints it with "{}"
// (display) through the formatter below; debug forms are asked for explicitly.
#pragma once

#include <concepts>
#include <string>

#include <fmt/format.h>

namespace core {

template <class T>
concept Displayable = requires(const T& v) {
  { v.display() } -> std::convertible_to<std::string>;
};

template <class T>
concept Debuggable = requires(const T& v) {
  { v.debug() } -> std::convertible_to<std::string>;
};

}  // namespace core

template <core::Displayable T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& v, fmt::format_context& ctx) const {
    const std::string text = v.display();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
