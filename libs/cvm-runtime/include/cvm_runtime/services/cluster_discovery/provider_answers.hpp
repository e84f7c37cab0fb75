// Which value to take when the providers of a key are not peers the user trusts: the answers of up
// to `kProvidersAsked` of them, taken only when at least two answered and all that answered agree
// byte for byte. A single answer, or answers that differ, give no value; the text says which
// providers answered what, so the user can tell which peer lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "actask/error.hpp"
#include "basic_types/party.hpp"

namespace cvm_runtime::services::cluster_discovery {

// Providers asked when none of them is trusted, and answers that must agree.
inline constexpr std::size_t kProvidersAsked = 3;
inline constexpr std::size_t kProvidersAgreeing = 2;

struct ProviderAnswer {
  basic_types::PartyId provider;
  std::expected<std::vector<std::uint8_t>, actask::GeneralError> value;
};

inline std::expected<std::vector<std::uint8_t>, actask::GeneralError> agreed_value(
    const std::string& key, const std::vector<ProviderAnswer>& answers) {
  // The distinct values in the order they first came, and which of them each provider gave.
  std::vector<const std::vector<std::uint8_t>*> values;
  std::vector<std::size_t> index_of(answers.size(), 0);
  std::size_t answered = 0;
  std::string failures;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    if (!a.value) {
      failures += (failures.empty() ? "" : "; ") + a.provider.to_base58() + ": " + a.value.error().display();
      continue;
    }
    ++answered;
    std::size_t k = 0;
    while (k < values.size() && *values[k] != *a.value) ++k;
    if (k == values.size()) values.push_back(&*a.value);
    index_of[i] = k;
  }
  if (values.size() > 1) {
    std::string listed;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (!answers[i].value) continue;
      listed += (listed.empty() ? "" : ", ") + answers[i].provider.to_base58() + " answered value " +
                std::to_string(index_of[i] + 1);
    }
    return std::unexpected(actask::GeneralError("the providers of " + key + " disagree: " + listed));
  }
  if (answered == 0) return std::unexpected(actask::GeneralError("no provider of " + key + " answered: " + failures));
  if (answered < kProvidersAgreeing) {
    std::string provider;
    for (const auto& a : answers)
      if (a.value) provider = a.provider.to_base58();
    return std::unexpected(actask::GeneralError(
        "only " + provider + " of the providers of " + key +
        " answered, and it is not a bootnode: a value from other peers is taken only when two of them agree" +
        (failures.empty() ? "" : " (" + failures + ")")));
  }
  return *values.front();
}

}  // namespace cvm_runtime::services::cluster_discovery
