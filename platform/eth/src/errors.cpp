/*
 * Builds and formats the errors of ABI handling, HTTP exchanges and chain requests. The ChainError
 * factories fold lower-level errors into one type: they store a finished detail text and, for HTTP
 * and node failures, the original error too. display produces the readable message, debug the kind
 * with its quoted fields, and revert_data extracts bytes from a kept node error.
 */
#include "eth/errors.hpp"

#include <fmt/format.h>

#include "eth/node_text.hpp"

namespace eth {

std::string AbiError::display() const {
  switch (kind_) {
    case Kind::InvalidType:
      return "invalid ABI type: " + detail_;
    case Kind::InvalidData:
      return "invalid ABI data: " + detail_;
    case Kind::ValueMismatch:
      return "value does not fit its ABI type: " + detail_;
    case Kind::UnknownFunction:
      return "not in the contract description: " + detail_;
  }
  return detail_;
}

std::string AbiError::debug() const {
  // Indexed by the enumerator's numeric value, so a change to the order of Kind has to be repeated
  // here.
  static constexpr const char* names[] = {"InvalidType", "InvalidData", "ValueMismatch", "UnknownFunction"};
  return fmt::format("AbiError::{}({:?})", names[static_cast<int>(kind_)], detail_);
}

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
  return detail_;
}

std::string HttpError::debug() const {
  static constexpr const char* names[] = {"Resolve", "Connect", "Tls", "Timeout", "Io", "Status", "TooLarge"};
  return fmt::format("HttpError::{}({:?})", names[static_cast<int>(kind_)], detail_);
}

ChainError ChainError::http(std::string method, HttpError e) {
  // The text is taken before e is moved into http_; the other order would format a moved-from
  // error.
  ChainError out(Kind::Http, std::move(method), e.display());
  out.http_ = std::move(e);
  return out;
}

ChainError ChainError::node(std::string method, NodeError e) {
  // The message and data come from the node: shown stripped of control characters and cut short.
  std::string detail = fmt::format("code {}: {}", e.code, node_text(e.message));
  if (e.data) detail += ", data: " + node_json_text(*e.data);
  ChainError out(Kind::Node, std::move(method), std::move(detail));
  // The whole error is kept beside the shortened text because revert_data needs the uncut data.
  out.node_ = std::move(e);
  return out;
}

ChainError ChainError::bad_response(std::string method, std::string detail) {
  return ChainError(Kind::BadResponse, std::move(method), std::move(detail));
}

// The empty method marks a failure that is not tied to one RPC call; display shows no method for
// this kind, nor for Abi and Timeout.
ChainError ChainError::signing(SignError e) { return ChainError(Kind::Signing, "", e.display()); }

ChainError ChainError::abi(AbiError e) { return ChainError(Kind::Abi, "", e.display()); }

ChainError ChainError::timeout(std::string detail) { return ChainError(Kind::Timeout, "", std::move(detail)); }

// Gives nothing when the error did not come from the node, carries no data, or holds something
// other than 0x-prefixed hex text.
std::optional<Bytes> ChainError::revert_data() const {
  if (!node_ || !node_->data) return std::nullopt;
  const nlohmann::json* data = &*node_->data;
  // Some nodes nest the revert data as {"data": "0x..."}.
  if (data->is_object() && data->contains("data")) data = &(*data)["data"];
  // Only one level is unwrapped: data of {"data": {"data": "0x01"}} leaves an object here and
  // yields nothing.
  if (!data->is_string()) return std::nullopt;
  const auto& text = data->get_ref<const std::string&>();
  if (!text.starts_with("0x")) return std::nullopt;
  return parse_hex_bytes(text);
}

std::string ChainError::display() const {
  // Reads " (eth_call)" for that method, and stays empty without one so that no bare parentheses
  // appear.
  const std::string where = method_.empty() ? "" : " (" + method_ + ")";
  switch (kind_) {
    case Kind::Http:
      return "chain request failed" + where + ": " + detail_;
    case Kind::Node:
      return "chain node returned an error" + where + ": " + detail_;
    case Kind::BadResponse:
      return "unexpected answer from the chain node" + where + ": " + detail_;
    case Kind::Signing:
      return detail_;
    case Kind::Abi:
      return detail_;
    case Kind::Timeout:
      return "timed out waiting for the chain: " + detail_;
  }
  return detail_;
}

std::string ChainError::debug() const {
  static constexpr const char* names[] = {"Http", "Node", "BadResponse", "Signing", "Abi", "Timeout"};
  return fmt::format("ChainError::{}{{method: {:?}, detail: {:?}}}", names[static_cast<int>(kind_)], method_, detail_);
}

}  // namespace eth
