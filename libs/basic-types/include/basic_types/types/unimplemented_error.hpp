// A conversion that is not supported, named by a short text (e.g. "shamir share blob").
//
// Wire form: the text alone (its byte length, then its UTF-8 bytes). It has no underlying cause.
#pragma once

#include <string>

namespace basic_types {

struct UnimplementedError {
  std::string text;

  // The text followed by " is unimplemented".
  std::string display() const { return text + " is unimplemented"; }
  // UnimplementedError("shamir share blob"), the text quoted and escaped.
  std::string debug() const;

  friend bool operator==(const UnimplementedError&, const UnimplementedError&) = default;

  template <class Ar>
  void fields(Ar& ar) {
    ar(text);
  }
};

}  // namespace basic_types
