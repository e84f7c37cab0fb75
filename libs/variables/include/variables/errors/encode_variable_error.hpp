// The failure of the value-tree walker (`encoders::transform_variable`).
//
// Variants in wire order: 0 `MissingData` (the walk ended without a value), 1
// `UnsupportedContainment` (a result was attached to a node of a kind that holds no children; it
// carries that kind's name). It never has a cause. It crosses the network inside `EncodingError`,
// so it has a wire form: the variant index, then for `UnsupportedContainment` its text. Plain
// value; carries no secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace variables {

class EncodeVariableError {
 public:
  struct MissingData {
    friend bool operator==(const MissingData&, const MissingData&) = default;
  };
  struct UnsupportedContainment {
    std::string kind_name;
    friend bool operator==(const UnsupportedContainment&, const UnsupportedContainment&) = default;
    template <class Ar>
    void fields(Ar& ar) {
      ar(kind_name);
    }
  };
  using Variant = std::variant<MissingData, UnsupportedContainment>;

  EncodeVariableError() = default;                                     // MissingData
  EncodeVariableError(MissingData e) : v_(e) {}                        // NOLINT
  EncodeVariableError(UnsupportedContainment e) : v_(std::move(e)) {}  // NOLINT
  static EncodeVariableError missing_data() { return MissingData{}; }
  static EncodeVariableError unsupported_containment(std::string kind_name) {
    return UnsupportedContainment{std::move(kind_name)};
  }

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }

  // "the variable could not be transformed, data was missing" / "<kind> can not contain elements".
  std::string display() const;
  // "MissingData" / "UnsupportedContainment(\"<kind>\")".
  std::string debug() const;
  std::optional<std::string> cause() const { return std::nullopt; }

  friend bool operator==(const EncodeVariableError&, const EncodeVariableError&) = default;

  template <class W>
  void serde_write(W& w) const {
    w.write(v_);
  }
  // An index of 2 or more fails with "... expected variant index 0 <= i < 2"; on failure this value
  // is left as it was.
  template <class R>
  void serde_read(R& r) {
    Variant read;
    r.read(read);
    if (r.ok()) v_ = std::move(read);
  }

 private:
  Variant v_;
};

}  // namespace variables
