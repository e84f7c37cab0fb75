/*
 * Renders failed exchanges and status codes as text, with display for readers and debug for the
 * exact kind and the quoted detail.
 */
#include "http/error.hpp"

#include <fmt/format.h>
#include <boost/beast/http/status.hpp>

namespace http {

std::string HttpError::display() const {
  switch (kind_) {
    case Kind::Resolve:
      return "cannot resolve host: " + detail_;
    case Kind::Connect:
      return "cannot connect: " + detail_;
    case Kind::Tls:
      return "TLS handshake failed: " + detail_;
    case Kind::Timeout:
      return "request timed out: " + detail_;
    case Kind::Io:
      return "connection failed: " + detail_;
    case Kind::Status:
      return "unexpected HTTP status: " + detail_;
    case Kind::TooLarge:
      return "response too large: " + detail_;
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return detail_;
}

std::string HttpError::debug() const {
  // Indexed by the numeric value of Kind, so the order must match the enum: TooLarge is 6 and
  // reads names[6].
  static constexpr const char* names[] = {"Resolve", "Connect", "Tls", "Timeout", "Io", "Status", "TooLarge"};
  return fmt::format("HttpError::{}({:?})", names[static_cast<int>(kind_)], detail_);
}

std::string status_text(unsigned status) {
  namespace bhttp = boost::beast::http;
  const auto known = bhttp::int_to_status(status);
  // The number passed in is printed, not the enumerator, so 299 keeps its digits in the text.
  if (known == bhttp::status::unknown) return fmt::format("{} <unknown status code>", status);
  const auto reason = bhttp::obsolete_reason(known);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

}  // namespace http
