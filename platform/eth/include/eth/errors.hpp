// The error values of the Ethereum layer. Each has a fixed phrase and a cause; `display()` joins
// them, `debug()` names the kind. No error text ever carries key material.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/display.hpp"
#include "eth/bytes.hpp"

namespace eth {

// Text that is not a valid address, key, hash, URL or number.
class ParseError {
 public:
  ParseError(std::string what, std::string cause) : what_(std::move(what)), cause_(std::move(cause)) {}
  const std::string& what() const { return what_; }
  const std::string& cause() const { return cause_; }
  std::string display() const { return what_ + ": " + cause_; }
  std::string debug() const { return "ParseError(" + display() + ")"; }
  friend bool operator==(const ParseError&, const ParseError&) = default;

 private:
  std::string what_;
  std::string cause_;
};

// Encoding or decoding by the contract ABI.
class AbiError {
 public:
  enum class Kind {
    InvalidType,     // a type text that is not an ABI type
    InvalidData,     // bytes that do not decode as the expected types
    ValueMismatch,   // a value that does not fit the type it is encoded as
    UnknownFunction  // a name or selector that the description does not hold
  };
  AbiError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static AbiError invalid_data(std::string detail) { return {Kind::InvalidData, std::move(detail)}; }
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::string detail_;
};

// A failure of libsecp256k1 to sign or to recover.
class SignError {
 public:
  explicit SignError(std::string detail) : detail_(std::move(detail)) {}
  std::string display() const { return "signing failed: " + detail_; }
  std::string debug() const { return "SignError(" + detail_ + ")"; }
  friend bool operator==(const SignError&, const SignError&) = default;

 private:
  std::string detail_;
};

// A failed HTTP exchange.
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

// The error object of a JSON-RPC answer. The provider strips control characters from the message
// and bounds its length; `data` is kept as sent (its depth is bounded by the answer parser) and is
// shown only through eth::node_json_text.
struct NodeError {
  std::int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;  // absent when the node sent none
};

// Any failure of a chain request: the HTTP exchange, the node's own error answer, an answer that
// does not have the expected shape, signing, or a wait that ran out of time.
class ChainError {
 public:
  enum class Kind { Http, Node, BadResponse, Signing, Abi, Timeout };
  static ChainError http(std::string method, HttpError e);
  static ChainError node(std::string method, NodeError e);
  static ChainError bad_response(std::string method, std::string detail);
  static ChainError signing(SignError e);
  static ChainError abi(AbiError e);
  static ChainError timeout(std::string detail);

  Kind kind() const { return kind_; }
  const std::string& method() const { return method_; }
  // The HTTP failure (kind Http) or the node's error object (kind Node).
  const std::optional<HttpError>& http_error() const { return http_; }
  const std::optional<NodeError>& node_error() const { return node_; }
  // The revert data of a rejected call or transaction: the node's error data when it is a hex
  // string ("0x" and an even number of digits). For a custom error without parameters it is the
  // 4-byte selector.
  std::optional<Bytes> revert_data() const;

  std::string display() const;
  std::string debug() const;

 private:
  ChainError(Kind kind, std::string method, std::string detail)
      : kind_(kind), method_(std::move(method)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string method_;
  std::string detail_;
  std::optional<HttpError> http_;
  std::optional<NodeError> node_;
};

}  // namespace eth
