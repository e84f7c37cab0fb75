/*
 * Turns an error into text in two forms. display() puts a readable phrase before the cause, while
 * debug() shows the bare name of the kind and the quoted cause. Both read only kind_ and cause_,
 * and the names and phrases are string literals, so the returned pointers stay valid for the whole
 * run.
 */
#include "p2p/error.hpp"

namespace p2p {

const char* error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Io:
      return "Io";
    case ErrorKind::EndOfFile:
      return "EndOfFile";
    case ErrorKind::InvalidData:
      return "InvalidData";
    case ErrorKind::Timeout:
      return "Timeout";
    case ErrorKind::Handshake:
      return "Handshake";
    case ErrorKind::PeerIdMismatch:
      return "PeerIdMismatch";
    case ErrorKind::Denied:
      return "Denied";
    case ErrorKind::Closed:
      return "Closed";
    case ErrorKind::Unsupported:
      return "Unsupported";
    case ErrorKind::Other:
      return "Other";
  }
  // Reached only by a value that is none of the cases above; it then reads like Other.
  return "Other";
}

namespace {
// Each phrase ends in a colon and a space, because display() appends the cause directly.
const char* phrase(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io:
      return "I/O error: ";
    case ErrorKind::EndOfFile:
      return "unexpected end of file: ";
    case ErrorKind::InvalidData:
      return "invalid data: ";
    case ErrorKind::Timeout:
      return "timed out: ";
    case ErrorKind::Handshake:
      return "secure handshake failed: ";
    case ErrorKind::PeerIdMismatch:
      return "peer id mismatch: ";
    case ErrorKind::Denied:
      return "denied: ";
    case ErrorKind::Closed:
      return "closed: ";
    case ErrorKind::Unsupported:
      return "protocol not supported: ";
    case ErrorKind::Other:
      return "other error: ";
  }
  return "other error: ";
}
}  // namespace

// Timeout with the cause "dial" gives "timed out: dial".
std::string Error::display() const { return phrase(kind_) + cause_; }

std::string Error::debug() const {
  return std::string("Error { kind: ") + error_kind_name(kind_) + ", cause: \"" + cause_ + "\" }";
}

}  // namespace p2p
