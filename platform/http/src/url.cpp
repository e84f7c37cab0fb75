/*
 * Splits an endpoint URL into scheme, host, port and target, and writes the parts back as text.
 * parse strips the scheme, cuts the authority off at the first slash, question mark or hash, and
 * returns an UrlError at the first rule broken. authority joins host and port again, and display
 * puts the scheme in front of that.
 */
#include "http/url.hpp"

#include <charconv>

namespace http {

std::expected<Url, UrlError> Url::parse(std::string_view text) {
  auto fail = [](const char* why) { return std::unexpected(UrlError(why)); };
  Url url;
  if (text.starts_with("http://")) {
    text.remove_prefix(7);
    url.port = 80;
  } else if (text.starts_with("https://")) {
    text.remove_prefix(8);
    url.tls = true;
    url.port = 443;
  } else {
    return fail("expected an http:// or https:// URL");
  }
  const std::size_t slash = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view rest = text.substr(slash);
    rest = rest.substr(0, rest.find('#'));
    url.target.clear();
    if (!rest.starts_with('/')) url.target.push_back('/');
    url.target.append(rest.data(), rest.size());
  }
  if (authority.find('@') != std::string_view::npos) return fail("credentials in the URL are not supported");
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return fail("unexpected text after the host");
      port_text = after.substr(1);
    }
  } else {
    // An IPv6 address without brackets, such as ::1, splits at its first colon and is refused for
    // its empty host.
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (url.host.empty()) return fail("empty host");
  for (char c : url.host) {
    if (c <= ' ' || c == '/' || c == '\\' || c == 0x7f) return fail("bad character in the host");
  }
  if (!port_text.empty() || (authority.find(':') != std::string_view::npos && !authority.starts_with('['))) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first non-digit, so "80a" leaves end short of the text's end; 70000
    // parses but exceeds the range.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return fail("bad port");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  // Keeps spaces and line breaks out of the request line that the target becomes part of.
  for (char c : url.target) {
    if (c <= ' ' || c == 0x7f) return fail("bad character in the path");
  }
  return url;
}

std::string Url::authority() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Url::display() const { return std::string(tls ? "https://" : "http://") + authority(); }

}  // namespace http
