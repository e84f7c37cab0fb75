#include "core/base58.hpp"

#include <algorithm>
#include <array>

#include "core/secret_bytes.hpp"

namespace core::base58 {

namespace {

constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<std::int8_t, 128> digit_table() {
  std::array<std::int8_t, 128> t{};
  for (auto& d : t) d = -1;
  for (int i = 0; i < 58; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto digits = digit_table();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // The number in limbs of five base-58 digits (58^5 < 2^30), least significant first, fed four
  // bytes at a time: a limb shifted by 32 bits plus the carry stays below 2^62.
  constexpr std::uint64_t kLimb = 58ull * 58 * 58 * 58 * 58;
  std::vector<std::uint32_t> limbs;
  limbs.reserve((bytes.size() - zeros) * 137 / 500 + 2);
  auto feed = [&limbs](std::uint64_t carry, unsigned bits) {
    for (auto& l : limbs) {
      carry += static_cast<std::uint64_t>(l) << bits;
      l = static_cast<std::uint32_t>(carry % kLimb);
      carry /= kLimb;
    }
    while (carry) {
      limbs.push_back(static_cast<std::uint32_t>(carry % kLimb));
      carry /= kLimb;
    }
  };
  std::size_t i = zeros;
  // The leading bytes that do not fill a word of four go first.
  if (const std::size_t head = (bytes.size() - zeros) % 4; head != 0) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < head; ++k) word = (word << 8) | bytes[i++];
    feed(word, static_cast<unsigned>(8 * head));
  }
  for (; i < bytes.size(); i += 4)
    feed((std::uint64_t{bytes[i]} << 24) | (std::uint64_t{bytes[i + 1]} << 16) | (std::uint64_t{bytes[i + 2]} << 8) |
             bytes[i + 3],
         32);
  // Five digits per limb, least significant first; the top limb's leading zero digits are not part
  // of the number.
  std::vector<std::uint8_t> b58;
  b58.reserve(limbs.size() * 5);
  for (std::uint32_t l : limbs)
    for (int k = 0; k < 5; ++k) {
      b58.push_back(static_cast<std::uint8_t>(l % 58));
      l /= 58;
    }
  while (!b58.empty() && b58.back() == 0) b58.pop_back();
  std::string out(zeros, '1');
  out.reserve(zeros + b58.size());
  for (auto it = b58.rbegin(); it != b58.rend(); ++it) out.push_back(alphabet[*it]);
  return out;
}

std::expected<std::vector<std::uint8_t>, DecodeFailure> decode(std::string_view text, std::size_t max_decoded_size) {
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  // The number, least significant byte first, never longer than the limit.
  std::vector<std::uint8_t> number;
  number.reserve(std::min<std::size_t>(max_decoded_size, text.size()));
  for (std::size_t i = zeros; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 128 || digits[c] < 0) {
      core::secure_wipe(number.data(), number.size());
      return std::unexpected(DecodeFailure::InvalidCharacter);
    }
    std::uint32_t carry = static_cast<std::uint32_t>(digits[c]);
    for (auto& b : number) {
      carry += static_cast<std::uint32_t>(b) * 58;
      b = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
    while (carry) {
      if (number.size() == max_decoded_size) {
        core::secure_wipe(number.data(), number.size());
        return std::unexpected(DecodeFailure::InvalidLength);
      }
      number.push_back(static_cast<std::uint8_t>(carry));
      carry >>= 8;
    }
  }
  if (zeros + number.size() > max_decoded_size) {
    core::secure_wipe(number.data(), number.size());
    return std::unexpected(DecodeFailure::InvalidLength);
  }
  std::vector<std::uint8_t> out;
  out.reserve(zeros + number.size());
  out.resize(zeros, 0);
  out.insert(out.end(), number.rbegin(), number.rend());
  // The same decoder reads key texts: leave no copy of the digits behind.
  core::secure_wipe(number.data(), number.size());
  return out;
}

}  // namespace core::base58
