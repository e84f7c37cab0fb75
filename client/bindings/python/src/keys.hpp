// `UserKey` (the user's Ed25519 key pair) and `NodeKey` (the source of the node's private key).
// Neither has a constructor; instances come from their class methods. A `NodeKey` stores its
// source unread and unchecked: the transport turns it into the node's key pair when a client is
// built. Both are immutable.
#pragma once

#include <string>

#include "python/error.hpp"
#include "user_keypair/user_keypair.hpp"

namespace py_corvane_client::keys {

// The source of the node's private key, in the kinds' order: 0 seed text, 1 file path, 2 base58
// text. The text is wiped when released (a seed or key text is key material).
struct NodeKeySource {
  enum class Kind : unsigned char { Seed = 0, File = 1, Base58 = 2 };
  Kind kind;
  std::string text;

  NodeKeySource(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  NodeKeySource(const NodeKeySource&) = default;
  NodeKeySource(NodeKeySource&&) noexcept = default;
  NodeKeySource& operator=(const NodeKeySource&) = default;
  NodeKeySource& operator=(NodeKeySource&&) noexcept = default;
  ~NodeKeySource();
};

struct UserKey {
  using Value = user_keypair::UserKeypair;
  static python::Result<python::Object> build_type();
};

struct NodeKey {
  using Value = NodeKeySource;
  static python::Result<python::Object> build_type();
};

// A further handle to the key pair of a `UserKey` (shared); TypeError for another object.
python::Result<user_keypair::UserKeypair> user_keypair_of(PyObject* o);
// A copy of the source of a `NodeKey`; TypeError for another object.
python::Result<NodeKeySource> node_key_source_of(PyObject* o);

}  // namespace py_corvane_client::keys
