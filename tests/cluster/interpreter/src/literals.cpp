/*
 * Turns literal text into a scalar of the requested type. The type's reading picks the path:
 * non-scalar kinds are refused, booleans match a word, and integers are checked as text, parsed,
 * then range-checked by the field. Text that fails one of these checks yields BadLiteral.
 */
#include "literals.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace cluster::interpreter::detail {

namespace {

InterpreterError bad(std::string_view text, const QuonType& type) {
  return {InterpreterErrorKind::BadLiteral,
          "literal \"" + std::string(text) + "\" is not a value of " + type.display()};
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::expected<FieldValue, InterpreterError> parse_literal(std::string_view text, const QuonType& type,
                                                          const Field& field) {
  const Reading reading = reading_of(type.discriminant());
  if (reading == Reading::NotScalar) return std::unexpected(bad(text, type));
  if (reading == Reading::Boolean) {
    const std::string t = lower(text);
    if (t != "true" && t != "false") return std::unexpected(bad(text, type));
    return make_scalar(type.discriminant(), BigInt(t == "true" ? 1 : 0));
  }
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // The sign goes before the checks below, so a lone "-" leaves nothing and is rejected, and the
  // length cap counts digits alone.
  if (negative) digits.remove_prefix(1);
  // The digit count is capped so that a hostile program cannot make the parse costly; no field
  // element has more than 78 decimal digits.
  if (digits.empty() || digits.size() > 100 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(bad(text, type));
  }
  BigInt x{std::string(digits)};
  if (negative) x = -x;
  // With p = 7, "-3" becomes residue 4 for a signed type; "4" is refused there but accepted as
  // unsigned.
  auto residue = reading == Reading::Signed ? field.from_signed(x) : field.from_unsigned(x);
  if (!residue) return std::unexpected(bad(text, type));
  return make_scalar(type.discriminant(), std::move(*residue));
}

}  // namespace cluster::interpreter::detail
