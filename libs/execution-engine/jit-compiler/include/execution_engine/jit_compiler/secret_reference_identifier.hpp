// The name of one secret input element of a compiled program: the key of the per-secret maps of
// blinding-factor shares and particles.
//
// Plain value: copyable, comparable, hashable (std::hash covers all three fields), ordered field by
// field (input name, then reference id, then offset) so that maps keyed by it can be written in a
// reproducible order. It has the two binary forms of serde through `fields`: the compact one inside
// network messages and the fixed-width one inside signed bytes. Its text forms carry no secret.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace execution_engine::jit_compiler {

struct SecretReferenceIdentifier {
  std::string input_name;
  std::uint64_t reference_id = 0;
  std::uint64_t offset = 0;

  template <class Ar>
  void fields(Ar& ar) {
    ar(input_name, reference_id, offset);
  }

  friend bool operator==(const SecretReferenceIdentifier&, const SecretReferenceIdentifier&) = default;
  friend std::strong_ordering operator<=>(const SecretReferenceIdentifier&, const SecretReferenceIdentifier&) = default;

  // SecretReferenceIdentifier { input_name: "a", reference_id: 1, offset: 0 }
  std::string debug() const {
    return fmt::format("SecretReferenceIdentifier {{ input_name: {:?}, reference_id: {}, offset: {} }}", input_name,
                       reference_id, offset);
  }
};

}  // namespace execution_engine::jit_compiler

template <>
struct std::hash<execution_engine::jit_compiler::SecretReferenceIdentifier> {
  std::size_t operator()(const execution_engine::jit_compiler::SecretReferenceIdentifier& id) const noexcept {
    std::size_t h = std::hash<std::string>{}(id.input_name);
    auto mix = [&h](std::uint64_t v) {
      h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    };
    mix(id.reference_id);
    mix(id.offset);
    return h;
  }
};
