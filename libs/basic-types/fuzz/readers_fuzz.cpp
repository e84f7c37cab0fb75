// Coverage-guided fuzzing of the binary readers: a nested record (vectors, maps, strings,
// variants, optionals, owning pointers, fixed arrays) through both encodings, the value-type
// reader, and the value readers of the bundles that come from the network (encoded particles and
// encoded outputs), with the rebuild of a value from its elements and a type.
//
// The first input byte picks the reader (low bits) and the encoding (bit 7); the rest is the body.
// A body that decodes must re-encode (size pass equal to write pass) into bytes that decode to an
// equal value; anything else, or any sanitizer report, is a finding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/representations.hpp"
#include "serde/serde.hpp"

namespace {

struct Leaf {
  std::uint16_t a = 0;
  std::string b;
  std::optional<std::int64_t> c;
  template <class Ar>
  void fields(Ar& ar) {
    ar(a, b, c);
  }
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

struct Node;
using Choice = std::variant<std::monostate, Leaf, std::uint64_t, std::vector<std::uint8_t>, std::string>;

struct Node {
  std::vector<Leaf> leaves;
  std::map<std::string, std::vector<std::uint32_t>> index;
  std::map<std::uint64_t, Choice> choices;
  std::optional<std::unique_ptr<Node>> child;
  std::vector<std::optional<std::string>> names;
  std::array<std::uint8_t, 3> tag{};
  std::tuple<bool, std::int32_t, serde::u128> triple;
  template <class Ar>
  void fields(Ar& ar) {
    ar(leaves, index, choices, child, names, tag, triple);
  }
  friend bool operator==(const Node& x, const Node& y) {
    const bool children = x.child.has_value() == y.child.has_value() &&
                          (!x.child || (*x.child && *y.child && **x.child == **y.child) || (!*x.child && !*y.child));
    return x.leaves == y.leaves && x.index == y.index && x.choices == y.choices && children && x.names == y.names &&
           x.tag == y.tag && x.triple == y.triple;
  }
};

template <class Format, class T, class Eq>
void round_trip(std::span<const std::uint8_t> body, Eq equal) {
  std::size_t consumed = 0;
  auto value = serde::decode<Format, T>(body, &consumed);
  if (!value) return;
  if (consumed > body.size()) __builtin_trap();
  auto encoded = serde::encode<Format>(*value);
  if (!encoded) __builtin_trap();
  auto size = serde::encoded_size<Format>(*value);
  if (!size || *size != encoded->size()) __builtin_trap();
  auto again = serde::decode<Format, T>(*encoded);
  if (!again || !equal(*again, *value)) __builtin_trap();
  auto twice = serde::encode<Format>(*again);
  if (!twice || *twice != *encoded) __builtin_trap();
}

template <class Format, class V>
void value_and_rebuild(std::span<const std::uint8_t> body) {
  round_trip<Format, V>(body, [](const V& x, const V& y) { return x.debug() == y.debug(); });
  auto value = serde::decode<Format, V>(body);
  if (!value) return;
  const basic_types::QuonType type = value->to_type();
  (void)value->leaf_count();
  auto elements = V(*value).into_underlying_values();
  auto rebuilt = V::from_underlying_values(std::move(elements), type);
  (void)rebuilt;
}

template <class Format>
void dispatch(std::uint8_t which, std::span<const std::uint8_t> body) {
  switch (which % 4) {
    case 0:
      round_trip<Format, Node>(body, [](const Node& x, const Node& y) { return x == y; });
      break;
    case 1:
      round_trip<Format, basic_types::QuonType>(body, [](const auto& x, const auto& y) { return x == y; });
      break;
    case 2:
      value_and_rebuild<Format, basic_types::EncodedParticleValue>(body);
      break;
    case 3:
      value_and_rebuild<Format, basic_types::EncodedOutputValue>(body);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  if (data[0] & 0x80) {
    dispatch<serde::Fixed>(data[0], body);
  } else {
    dispatch<serde::Compact>(data[0], body);
  }
  return 0;
}
