// The error value of the peer-to-peer stack.
//
// Every operation of the stack returns `Result<T>` (std::expected<T, p2p::Error>). An error has a kind
// that callers may branch on and a cause text for people; the cause never holds key material.
// Errors are plain values: copy and move them freely between threads.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace p2p {

enum class ErrorKind {
  Io,              // the operating system refused a socket operation
  EndOfFile,       // the peer closed the stream or connection before the expected bytes came
  InvalidData,     // the peer sent bytes that break a wire format or exceed a limit
  Timeout,         // a bounded step did not finish in time
  Handshake,       // the secure channel could not be set up or authenticated
  PeerIdMismatch,  // the authenticated peer is not the one that was dialled
  Denied,          // a local rule (allow list, unsupported protocol or address) refused the action
  Closed,          // the stream, connection or swarm is closed or was reset
  Unsupported,     // the protocol was not accepted by the peer
  Other,           // anything else
};

const char* error_kind_name(ErrorKind kind) noexcept;

class Error {
 public:
  Error(ErrorKind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& cause() const noexcept { return cause_; }

  // The fixed phrase of the kind followed by the cause.
  std::string display() const;
  std::string debug() const;

  // Prefixes the cause with the step that failed, keeping the kind.
  Error context(std::string_view step) const { return Error(kind_, std::string(step) + ": " + cause_); }

 private:
  ErrorKind kind_;
  std::string cause_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string cause) {
  return std::unexpected(Error(kind, std::move(cause)));
}

}  // namespace p2p
