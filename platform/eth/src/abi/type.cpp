/*
 * Parses Solidity type text into a tree of Type nodes and answers the layout questions the ABI
 * codec asks of it. The parser is a recursive descent over one shared position: parse_type reads a
 * base type and its array suffixes, and parse_base calls it back for tuple members. The tree then
 * tells whether a type is dynamic, how many head bytes it takes, and what its canonical text is.
 */
#include "eth/abi/type.hpp"

#include <charconv>

namespace eth::abi {

namespace {

constexpr std::size_t kMaxTypeDepth = 32;
// Also caps how many elements a parsed fixed array makes the decoder reserve at one level.
constexpr std::size_t kMaxFixedLength = 1 << 16;

struct Parser {
  std::string_view text;
  std::size_t pos = 0;

  // Quotes the whole input, not just the failing part, as in "uint7": bad integer width.
  AbiError fail(const std::string& why) const {
    std::string detail;
    detail.reserve(text.size() + why.size() + 4);
    detail.append(1, '"').append(text).append("\": ").append(why);
    return AbiError(AbiError::Kind::InvalidType, std::move(detail));
  }

  // Leaves pos just behind the type it read, so the caller can look at the next character. Depth
  // grows with tuples only; array suffixes are handled in the loop.
  std::expected<Type, AbiError> parse_type(std::size_t depth) {
    if (depth > kMaxTypeDepth) return std::unexpected(fail("nested too deeply"));
    auto base = parse_base(depth);
    if (!base) return base;
    Type t = std::move(*base);
    // Suffixes wrap from left to right, so uint8[2][] becomes a dynamic array whose elements are
    // uint8[2].
    while (pos < text.size() && text[pos] == '[') {
      const std::size_t close = text.find(']', pos);
      if (close == std::string_view::npos) return std::unexpected(fail("unclosed '['"));
      const std::string_view digits = text.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      if (digits.empty()) {
        t = Type::array(std::move(t));
        continue;
      }
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // Requiring the end pointer to reach the bracket refuses partly numeric text such as [2x]. A
      // length of 0 is refused as well.
      if (ec != std::errc() || end != digits.data() + digits.size() || n == 0 || n > kMaxFixedLength) {
        return std::unexpected(fail("bad array length"));
      }
      t = Type::fixed_array(std::move(t), n);
    }
    return t;
  }

  std::expected<Type, AbiError> parse_base(std::size_t depth) {
    // Skips the word but not the parenthesis, so tuple(bool) and (bool) take the same path.
    if (text.substr(pos).starts_with("tuple(")) pos += 5;
    if (pos < text.size() && text[pos] == '(') {
      ++pos;
      std::vector<Type> parts;
      // Without this, a tuple could take no head bytes; every type that parses takes at least one
      // word.
      if (pos < text.size() && text[pos] == ')') return std::unexpected(fail("empty tuple"));
      while (true) {
        // A trailing comma fails in this call: for (bool,) the next word is empty and matches no
        // type.
        auto part = parse_type(depth + 1);
        if (!part) return part;
        parts.push_back(std::move(*part));
        if (pos >= text.size()) return std::unexpected(fail("unclosed '('"));
        if (text[pos] == ',') {
          ++pos;
          continue;
        }
        if (text[pos] == ')') {
          ++pos;
          break;
        }
        return std::unexpected(fail("unexpected character"));
      }
      return Type::tuple(std::move(parts));
    }
    std::size_t end = pos;
    while (end < text.size() && text[end] != '[' && text[end] != ',' && text[end] != ')') ++end;
    const std::string_view word = text.substr(pos, end - pos);
    pos = end;
    // True when the rest of the word is a plain number or absent, with 0 standing for absent. A
    // leading zero is refused, so uint0 cannot be mistaken for a bare uint, and uint08 is no
    // second spelling of uint8.
    auto with_size = [&](std::string_view prefix, std::size_t& out) -> bool {
      if (!word.starts_with(prefix)) return false;
      const std::string_view digits = word.substr(prefix.size());
      if (digits.empty()) {
        out = 0;
        return true;
      }
      if (digits.front() == '0') return false;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      return ec == std::errc() && p == digits.data() + digits.size();
    };
    std::size_t n = 0;
    if (word == "address") return Type::address();
    if (word == "bool") return Type::boolean();
    if (word == "string") return Type::string();
    if (word == "bytes") return Type::bytes();
    if (word.starts_with("uint") && with_size("uint", n)) {
      // A bare uint means uint256. Storing the width here makes both spellings give the same
      // canonical text and so the same selector.
      if (n == 0) n = 256;
      // The codec shifts by this width and by one less, so it must stay between 8 and 256.
      if (n % 8 != 0 || n > 256) return std::unexpected(fail("bad integer width"));
      return Type::uint(n);
    }
    if (word.starts_with("int") && with_size("int", n)) {
      if (n == 0) n = 256;
      if (n % 8 != 0 || n > 256) return std::unexpected(fail("bad integer width"));
      return Type::int_(n);
    }
    // The bare word was matched above, so a size is required here; bytes33 falls through to the
    // unknown type error.
    if (word.starts_with("bytes") && with_size("bytes", n) && n >= 1 && n <= 32) return Type::fixed_bytes(n);
    return std::unexpected(fail("unknown type"));
  }
};

}  // namespace

std::expected<Type, AbiError> Type::parse(std::string_view text) {
  Parser p{text};
  auto t = p.parse_type(0);
  if (!t) return t;
  // parse_type stops at a comma or closing parenthesis that it did not open, so bool) would
  // otherwise pass as bool.
  if (p.pos != text.size()) return std::unexpected(p.fail("unexpected trailing text"));
  return t;
}

// The element is stored as the only component, and the size stays 0 because the length belongs to
// the value.
Type Type::array(Type element) {
  Type t(Kind::Array, 0);
  t.components_.push_back(std::move(element));
  return t;
}

Type Type::fixed_array(Type element, std::size_t length) {
  Type t(Kind::FixedArray, length);
  t.components_.push_back(std::move(element));
  return t;
}

Type Type::tuple(std::vector<Type> components) {
  Type t(Kind::Tuple, 0);
  t.components_ = std::move(components);
  return t;
}

// A type is dynamic when its encoded length depends on the value. That spreads outward: string[2]
// is dynamic though its count is fixed, and one dynamic component makes a whole tuple dynamic.
bool Type::is_dynamic() const {
  switch (kind_) {
    case Kind::Bytes:
    case Kind::String:
    case Kind::Array:
      return true;
    case Kind::FixedArray:
      return element().is_dynamic();
    case Kind::Tuple:
      for (const auto& c : components_)
        if (c.is_dynamic()) return true;
      return false;
    default:
      return false;
  }
}

// Must equal the number of bytes the encoder puts in the head, since the decoder steps by it. A
// dynamic type takes one word for its offset; static ones lie inline, so uint8[3] takes 96 bytes
// and (address,uint8[2]) takes 96 too.
std::size_t Type::head_size() const {
  if (is_dynamic()) return 32;
  if (kind_ == Kind::FixedArray) return size_ * element().head_size();
  if (kind_ == Kind::Tuple) {
    std::size_t total = 0;
    for (const auto& c : components_) total += c.head_size();
    return total;
  }
  return 32;
}

// Feeds the signature hashes, so any change in this text changes selectors and topics. Widths are
// written out and tuples appear as bare parentheses, without the word tuple.
std::string Type::canonical() const {
  switch (kind_) {
    case Kind::Uint:
      return "uint" + std::to_string(size_);
    case Kind::Int:
      return "int" + std::to_string(size_);
    case Kind::Address:
      return "address";
    case Kind::Bool:
      return "bool";
    case Kind::FixedBytes:
      return "bytes" + std::to_string(size_);
    case Kind::Bytes:
      return "bytes";
    case Kind::String:
      return "string";
    case Kind::Array:
      return element().canonical() + "[]";
    case Kind::FixedArray:
      return element().canonical() + "[" + std::to_string(size_) + "]";
    case Kind::Tuple: {
      std::string out = "(";
      for (std::size_t i = 0; i < components_.size(); ++i) {
        if (i) out += ",";
        out += components_[i].canonical();
      }
      return out + ")";
    }
  }
  return {};
}

}  // namespace eth::abi
