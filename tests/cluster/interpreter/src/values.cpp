/*
 * Builds, converts and flattens values that may nest arrays and tuples. Compound values are
 * handled by recursion: retype and from_public convert the children first and then rebuild the
 * parent, and the first child that fails ends the conversion with its error. For scalars, retype
 * hands the residue to make_scalar, where a kind known at run time becomes a typed leaf. The field
 * is needed where public integers become residues and where read_leaves turns residues back into
 * signed integers.
 */
#include "cluster/interpreter/values.hpp"

#include <optional>

namespace cluster::interpreter {

namespace {

InterpreterError mismatch(const std::string& what) { return {InterpreterErrorKind::TypeMismatch, what}; }

// Leaves come out depth first, array elements by position and a tuple's left side before its
// right; callers can tell leaves apart only by this order.
void append_leaves(const FieldValue& value, const Field& field, std::vector<BigInt>& out) {
  if (const auto* a = value.as_array()) {
    for (const FieldValue& e : a->values) append_leaves(e, field, out);
    return;
  }
  if (const auto* t = value.as_tuple()) {
    append_leaves(t->left(), field, out);
    append_leaves(t->right(), field, out);
    return;
  }
  if (const auto* blob = value.get_if<QuonValueKind::SecretBlob>()) {
    // Blob elements are appended as stored, without a signed reading.
    out.insert(out.end(), blob->value.begin(), blob->value.end());
    return;
  }
  const BigInt residue = std::visit(
      [](const auto& payload) -> BigInt {
        // The visitor is instantiated for each alternative of the variant, so payloads other than
        // BigInt need a result too, although compound values and blobs have already returned
        // above.
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, BigInt>) return payload;
        return 0;
      },
      value.variant());
  // With p = 7, residue 5 is written as -2 for a signed kind and as 5 for the others.
  out.push_back(reading_of(value.discriminant()) == Reading::Signed ? field.to_signed(residue) : residue);
}

}  // namespace

std::expected<FieldValue, InterpreterError> make_scalar(QuonValueKind kind, BigInt residue) {
  if (!basic_types::is_leaf_kind(kind) || kind == QuonValueKind::SecretBlob) {
    return std::unexpected(
        mismatch(std::string("a scalar cannot be of kind ") + std::string(basic_types::kind_name(kind))));
  }
  std::optional<FieldValue> out;
  // make_leaf takes the kind as a template argument, so the run-time kind is first turned into a
  // compile-time index.
  basic_types::detail::with_index<15>(static_cast<std::size_t>(kind), [&](auto i) {
    // The blob case is dropped at compile time, so make_leaf is not instantiated for it with a
    // single residue.
    if constexpr (i.value != static_cast<std::size_t>(QuonValueKind::SecretBlob)) {
      out.emplace(FieldValue::make_leaf<static_cast<QuonValueKind>(i.value)>(std::move(residue)));
    }
  });
  // This relies on the callback having filled out; the check at the top turns blobs away, for
  // which it would stay empty.
  return std::move(*out);
}

std::expected<FieldValue, InterpreterError> retype(FieldValue value, const QuonType& type) {
  // A value that already has the type passes through whole. This is the way a blob gets through,
  // since the scalar path below refuses it.
  if (value.has_type(type)) return value;
  if (const auto parts = type.as_array()) {
    const auto* a = value.as_array();
    // The size is checked before the value is moved from, because the error message still needs
    // its type.
    if (!a || a->values.size() != parts->size) {
      return std::unexpected(mismatch("value " + value.to_type().display() + " does not fit " + type.display()));
    }
    auto variant = std::move(value).into_variant();
    auto& array = std::get<FieldValue::Array>(variant);
    std::vector<FieldValue> elements;
    elements.reserve(array.values.size());
    for (FieldValue& e : array.values) {
      auto converted = retype(std::move(e), parts->inner_type);
      if (!converted) return converted;
      elements.push_back(std::move(*converted));
    }
    // The inner type is passed separately from the elements, so an empty array can be given the
    // target type too.
    auto built = FieldValue::new_array(parts->inner_type, std::move(elements));
    if (!built) return std::unexpected(mismatch("array elements do not fit " + type.display()));
    return std::move(*built);
  }
  if (const auto parts = type.as_tuple()) {
    if (!value.as_tuple()) {
      return std::unexpected(mismatch("value " + value.to_type().display() + " does not fit " + type.display()));
    }
    auto variant = std::move(value).into_variant();
    auto& tuple = std::get<FieldValue::Tuple>(variant);
    auto left = retype(std::move(tuple.left()), parts->left_type);
    if (!left) return left;
    auto right = retype(std::move(tuple.right()), parts->right_type);
    if (!right) return right;
    return FieldValue::new_tuple(std::move(*left), std::move(*right));
  }
  const bool value_scalar = value.is_primitive() && value.discriminant() != QuonValueKind::SecretBlob;
  const bool type_scalar = type.discriminant() != QuonValueKind::SecretBlob;
  if (!value_scalar || !type_scalar) {
    return std::unexpected(mismatch("value " + value.to_type().display() + " does not fit " + type.display()));
  }
  // The residue is carried over unchanged and only its reading alters: with p = 7, a signed -1 is
  // residue 6 and reads as 6 once the type is unsigned.
  BigInt residue = std::visit(
      [](auto&& payload) -> BigInt {
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, BigInt>) return std::move(payload);
        return 0;
      },
      std::move(value).into_variant());
  return make_scalar(type.discriminant(), std::move(residue));
}

std::expected<FieldValue, InterpreterError> from_public(const basic_types::PublicValue& value, const Field& field) {
  if (const auto* a = value.as_array()) {
    std::vector<FieldValue> elements;
    for (const auto& e : a->values) {
      auto converted = from_public(e, field);
      if (!converted) return converted;
      elements.push_back(std::move(*converted));
    }
    auto built = FieldValue::new_array(a->inner_type, std::move(elements));
    if (!built) return std::unexpected(mismatch("array elements do not fit their inner type"));
    return std::move(*built);
  }
  if (const auto* t = value.as_tuple()) {
    auto left = from_public(t->left(), field);
    if (!left) return left;
    auto right = from_public(t->right(), field);
    if (!right) return right;
    return FieldValue::new_tuple(std::move(*left), std::move(*right));
  }
  // Integers the field cannot represent are refused rather than reduced, and the field's own error
  // is passed on: with p = 7, a signed 4 fails while an unsigned 4 is accepted.
  if (const auto* i = value.get_if<QuonValueKind::Integer>()) {
    auto r = field.from_signed(i->value());
    if (!r) return std::unexpected(r.error());
    return FieldValue::new_integer(std::move(*r));
  }
  if (const auto* u = value.get_if<QuonValueKind::UnsignedInteger>()) {
    auto r = field.from_unsigned(u->value());
    if (!r) return std::unexpected(r.error());
    return FieldValue::new_unsigned_integer(std::move(*r));
  }
  const auto* b = value.get_if<QuonValueKind::Boolean>();
  return FieldValue::new_boolean(BigInt(b && *b ? 1 : 0));
}

// An empty array adds nothing and a blob adds one entry per element, so the result's length can
// differ from the number of scalars in the type.
std::vector<BigInt> read_leaves(const FieldValue& value, const Field& field) {
  std::vector<BigInt> out;
  append_leaves(value, field, out);
  return out;
}

}  // namespace cluster::interpreter
