/*
 * Turns a contract's revert data into a readable error name by way of plain text.
 * revert_failure_text puts the data between two markers, and revert_reason finds it between the
 * same markers and looks it up, so both must keep using the same constants.
 */
#include "payments/reverts.hpp"

#include "core/hex.hpp"
#include "eth/keccak.hpp"

namespace payments {

namespace {
constexpr std::string_view kOpening = "data: Some(String(\"";
constexpr std::string_view kClosing = "\"))";
}  // namespace

// Keys are "0x" and the first four bytes of the signature's Keccak-256 hash, which is how Solidity
// identifies a custom error: 10 characters in all.
const std::unordered_map<std::string, std::string>& known_reverts() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    for (const char* signature :
         {"PriceNotSet()", "NotEnoughPaid()", "ClusterNotFound()", "ServiceIdNotFound()", "TransferFailure()",
          "ServiceAlreadyPaid()", "ServiceAlreadyConfirmed()", "NotServicePayer()", "ServiceBookingNotExpired()",
          "ServiceBookingExpired()", "ConfirmationFromNotMember()", "NoPendingRewards()", "CallFromUnknownOrigin()",
          "ElementNotFound()", "ExistingElement()", "RepeatedElement()", "NotEnoughElementsAvailable()",
          "RepeatedConfirmation()"}) {
      const auto digest = eth::keccak256(std::string_view(signature));
      t.emplace("0x" + core::to_hex(std::span(digest).first(4)), signature);
    }
    return t;
  }();
  return table;
}

// Text without both markers comes back unchanged. The whole data is the key, so data longer than
// four bytes ends up as an unknown code.
std::string revert_reason(std::string_view text) {
  const auto open = text.find(kOpening);
  if (open == std::string_view::npos) return std::string(text);
  const auto start = open + kOpening.size();
  const auto close = text.find(kClosing, start);
  if (close == std::string_view::npos) return std::string(text);
  const std::string code(text.substr(start, close - start));
  const auto& table = known_reverts();
  if (auto it = table.find(code); it != table.end()) return it->second;
  return "unknown error code:" + code;
}

// Without revert data the text has no markers, and revert_reason would return it whole.
std::string revert_failure_text(const eth::ChainError& error) {
  std::string text = error.display();
  if (auto data = error.revert_data()) {
    text += ", ";
    text += kOpening;
    text += eth::to_hex_prefixed(*data);
    text += kClosing;
  }
  return text;
}

}  // namespace payments
