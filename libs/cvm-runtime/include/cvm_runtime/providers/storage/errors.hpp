// The failures of a storage backend. The in-memory store produces only `AlreadyCreated` and
// `NotFound`; the other variants serve other backends.
#pragma once

#include <string>
#include <variant>

#include "actask/error.hpp"

namespace cvm_runtime::providers::storage {

// Turns a storage failure into text: `display` gives the wording meant for a caller, and `debug`
// gives the bare variant name. The in-memory store builds these values only to put their `display`
// text into a `GeneralError`, so its callers learn the kind of failure from words and not from a
// type.
struct StorageCreateError {
  struct AlreadyCreated {};
  struct Create {};
  struct Unexpected {
    std::string text;
  };
  struct Internal {
    actask::GeneralError error;
  };
  std::variant<AlreadyCreated, Create, Unexpected, Internal> value;

  std::string display() const {
    switch (value.index()) {
      case 0:
        return "Already created";
      case 1:
        return "Failure creating new row";
      case 2:
        return "Unexpected error: " + std::get<2>(value).text;
      default:
        return std::get<3>(value).error.display();
    }
  }
  std::string debug() const {
    // Looked up by `value.index()`, so this order must follow the variant's alternatives, as must
    // the case numbers in `display`.
    static constexpr const char* names[] = {"AlreadyCreated", "Create", "Unexpected", "Internal"};
    return names[value.index()];
  }
};

struct StorageReadError {
  struct NotFound {};
  struct Internal {
    actask::GeneralError error;
  };
  std::variant<NotFound, Internal> value;

  std::string display() const { return value.index() == 0 ? "not found" : std::get<1>(value).error.display(); }
  std::string debug() const { return value.index() == 0 ? "NotFound" : "Internal"; }
};

}  // namespace cvm_runtime::providers::storage
