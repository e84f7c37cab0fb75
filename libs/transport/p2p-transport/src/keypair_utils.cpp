/*
 * Turns a configured private key, given as seed bytes, a key file or base58 text, into a keypair
 * or a peer id, with failures reported as GeneralError.
 */
#include "p2p_transport/keypair_utils.hpp"

#include "p2p/key_forms.hpp"

namespace p2p_transport::keypair_utils {

std::expected<p2p::identity::Keypair, actask::GeneralError> keypair_from_private_key(const NodePrivateKey& key) {
  auto wrap = [](p2p::Result<p2p::identity::Keypair> r) -> std::expected<p2p::identity::Keypair, actask::GeneralError> {
    if (!r) return std::unexpected(actask::GeneralError(r.error().display()));
    return std::move(*r);
  };
  // The seed's result is returned as it is; the file and base58 forms go through wrap, which turns
  // a library error into a GeneralError carrying its display text.
  if (auto* s = std::get_if<NodePrivateKey::Seed>(&key.value)) return p2p::key_forms::keypair_from_seed(s->bytes.value);
  if (auto* f = std::get_if<NodePrivateKey::File>(&key.value)) return wrap(p2p::key_forms::keypair_from_file(f->path));
  return wrap(p2p::key_forms::keypair_from_base58(std::get<NodePrivateKey::Base58>(key.value).text.value));
}

std::expected<p2p::PeerId, actask::GeneralError> peer_id_from_private_key(const NodePrivateKey& key) {
  auto k = keypair_from_private_key(key);
  if (!k) return std::unexpected(k.error());
  return p2p::PeerId::from_public_key(k->public_key());
}

}  // namespace p2p_transport::keypair_utils
