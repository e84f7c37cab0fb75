// A payload type without values.
//
// A representation bundle gives it to the leaf kinds it cannot hold; values of those kinds then
// cannot be built (their constructors do not exist for such a bundle) nor read.
#pragma once

#include <string>

namespace basic_types {

class NeverPrimitiveType {
 public:
  NeverPrimitiveType() = delete;

  std::string debug() const { return "NeverPrimitiveType"; }
  friend bool operator==(const NeverPrimitiveType&, const NeverPrimitiveType&) = default;

  // Unreachable, since no value exists; kept so that generic writers compile.
  template <class W>
  void serde_write(W& w) const;
};

}  // namespace basic_types

#include "serde/error.hpp"

template <class W>
void basic_types::NeverPrimitiveType::serde_write(W& w) const {
  w.fail(serde::Error::custom("cannot serialize a never type"));
}
