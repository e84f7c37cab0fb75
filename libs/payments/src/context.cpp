/*
 * Copies the key text into a secret buffer, then wipes the caller's string before clear() sets its
 * size to 0.
 */
#include "payments/context.hpp"

namespace payments {

PrivateKeyText PrivateKeyText::take(std::string& text) {
  PrivateKeyText out;
  out.bytes_ = core::SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  core::secure_wipe(text.data(), text.size());
  text.clear();
  return out;
}

}  // namespace payments
