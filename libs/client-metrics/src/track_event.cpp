/*
 * Writes a TrackEvent as a form-encoded query string and gives doubles their two text forms.
 * to_query walks the field list, and the append_value overload for each field's type writes the
 * value. Both number functions split the value with shortest_digits and place the point with
 * plain; they differ in whether an exponent or a forced ".0" may appear. Nothing is shared between
 * calls.
 */
#include "client_metrics/track_event.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace client_metrics {

namespace {

// The shortest round-trip digits of a finite non-zero |value| and its decimal exponent: value =
// 0.d1d2d3... × 10^exponent.
std::pair<std::string, int> shortest_digits(double value) {
  // The longest shortest form of a double, such as 2.2250738585072014e-308, has 23 characters, so
  // it fits.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));  // d.ddde±XX
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Adding 1 moves the point before the first digit: 123.45 prints as 1.2345e+02 and becomes
  // "12345" with exponent 3.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return {digits, exponent};
}

// Places the point by the exponent alone. For digits "125", exponent -1 gives 0.0125, 1 gives
// 1.25, and 5 gives 12500, or 12500.0 with `force_fraction`.
std::string plain(const std::string& digits, int exponent, bool force_fraction) {
  std::string out;
  const int n = static_cast<int>(digits.size());
  if (exponent <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exponent), '0') + digits;
  } else if (exponent >= n) {
    out = digits + std::string(static_cast<std::size_t>(exponent - n), '0');
    if (force_fraction) out += ".0";
  } else {
    out =
        digits.substr(0, static_cast<std::size_t>(exponent)) + "." + digits.substr(static_cast<std::size_t>(exponent));
  }
  return out;
}

void append_value(std::string& out, const std::string& v) { out += form_encode(v); }
void append_value(std::string& out, std::int64_t v) { out += std::to_string(v); }
void append_value(std::string& out, double v) { out += form_encode(real_text(v)); }

}  // namespace

// Works on bytes, not characters, so é becomes %C3%A9. The loop variable is unsigned so that bytes
// from 0x80 up format as two hex digits. Three output bytes per input byte is the worst case
// reserved.
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
    }
  }
  return out;
}

std::string real_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  const std::string sign = value < 0 ? "-" : "";
  const double magnitude = std::fabs(value);
  auto [digits, exponent] = shortest_digits(value);
  // The lower bound is included and the upper is not: 1e-5 gives 0.00001, while 1e16 and 9.99e-6
  // take the exponent form.
  if (magnitude >= 1e-5 && magnitude < 1e16) return sign + plain(digits, exponent, true);
  // d[.ddd]e<exp>, the exponent of the first digit.
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) mantissa.append(1, '.').append(digits, 1);
  return sign + mantissa + "e" + std::to_string(exponent - 1);
}

// Never uses an exponent, and whole numbers get no fraction: 1700000000 has digits "17" and
// exponent 10, so eight zeros follow. NaN, infinities, zero and negatives all become "0".
std::string plain_real_text(double value) {
  if (!std::isfinite(value) || value <= 0.0) return "0";
  auto [digits, exponent] = shortest_digits(value);
  return plain(digits, exponent, false);
}

std::string TrackEvent::to_query() const {
  std::string out;
#define CLIENT_METRICS_EMIT(name, type)   \
  if (name) {                             \
    if (!out.empty()) out.push_back('&'); \
    out += form_encode(#name);            \
    out.push_back('=');                   \
    append_value(out, *name);             \
  }
  // The field list fixes the parameter order. Presence is what counts, so a set but empty text is
  // still written as `name=`.
  CLIENT_METRICS_TRACK_FIELDS(CLIENT_METRICS_EMIT)
#undef CLIENT_METRICS_EMIT
  return out;
}

}  // namespace client_metrics
