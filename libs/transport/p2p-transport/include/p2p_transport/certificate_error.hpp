// The failure to read the WebSocket TLS key or certificate files. One variant, `CannotReadCertificate`,
// carrying the file-system error's text (the path is not named): display "cannot read WSS TLS
// certificate file: " + that text; debug the variant name and the quoted text. No underlying cause.
#pragma once

#include <string>
#include <utility>

#include "actask/error.hpp"
#include "basic_types/types/debug_text.hpp"

namespace p2p_transport {

class CertificateError {
 public:
  static CertificateError cannot_read_certificate(std::string reason) { return CertificateError(std::move(reason)); }

  const std::string& reason() const { return reason_; }
  std::string display() const { return "cannot read WSS TLS certificate file: " + reason_; }
  std::string debug() const { return "CannotReadCertificate(" + basic_types::debug_quoted(reason_) + ")"; }
  actask::GeneralError to_general() const { return actask::GeneralError(display()); }

 private:
  explicit CertificateError(std::string reason) : reason_(std::move(reason)) {}
  std::string reason_;
};

}  // namespace p2p_transport
