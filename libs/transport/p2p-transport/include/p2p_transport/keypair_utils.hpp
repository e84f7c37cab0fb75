// The node's key pair and peer id from its `NodePrivateKey`. Errors carry the cause's text (file
// system, base58 or key decoding) and never key material.
#pragma once

#include "actask/error.hpp"
#include "p2p/identity.hpp"
#include "p2p/peer_id.hpp"
#include "p2p_transport/params.hpp"

namespace p2p_transport::keypair_utils {

std::expected<p2p::identity::Keypair, actask::GeneralError> keypair_from_private_key(const NodePrivateKey& key);
std::expected<p2p::PeerId, actask::GeneralError> peer_id_from_private_key(const NodePrivateKey& key);

}  // namespace p2p_transport::keypair_utils
