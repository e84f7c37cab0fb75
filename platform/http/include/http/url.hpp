// The URL of an HTTP(S) endpoint: http:// or https://, a host name or IP address, an optional port
// and a target (path and query).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace http {

// Text that is not an endpoint URL this client can use.
class UrlError {
 public:
  explicit UrlError(std::string cause) : cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }
  std::string display() const { return "invalid URL: " + cause_; }
  std::string debug() const { return "UrlError(" + cause_ + ")"; }
  friend bool operator==(const UrlError&, const UrlError&) = default;

 private:
  std::string cause_;
};

struct Url {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  std::string target = "/";

  // Rejects other schemes, an empty host, a bad port and user credentials in the authority (a
  // secret there would end up in logs and error texts).
  static std::expected<Url, UrlError> parse(std::string_view text);
  // The endpoint without its path and query (which may carry an access key): scheme, host, port.
  std::string display() const;
  // The Host header's value: host (bracketed for IPv6) and port.
  std::string authority() const;
};

}  // namespace http
