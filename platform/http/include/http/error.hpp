// The error of a failed HTTP exchange: its kind and a cause that names the endpoint (never its
// path or query) and the phase that failed.
#pragma once

#include <string>

namespace http {

class HttpError {
 public:
  enum class Kind { Resolve, Connect, Tls, Timeout, Io, Status, TooLarge };
  HttpError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::string detail_;
};

// "404 Not Found"; a code without a standard reason phrase reads "<unknown status code>".
std::string status_text(unsigned status);

}  // namespace http
