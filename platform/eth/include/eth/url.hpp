// The URL of a JSON-RPC endpoint: http:// or https://, a host name or IP address, an optional port
// and a target (path and query).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "eth/errors.hpp"

namespace eth {

struct Url {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  std::string target = "/";

  // Rejects other schemes, an empty host, a bad port and user credentials in the authority (a
  // secret there would end up in logs and error texts).
  static std::expected<Url, ParseError> parse(std::string_view text);
  // The endpoint without its path and query (which may carry an access key): scheme, host, port.
  std::string display() const;
};

}  // namespace eth
