// The simulator's price rule and the check of a leader's signed quote (see src/quote.cpp).
#pragma once

#include <optional>
#include <vector>

#include "cvm_runtime/managers/dealer/messages.hpp"
#include "p2p/identity.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace test_cluster {

cvm_runtime::managers::dealer::messages::Quote quote_for(const std::vector<variables::blinding_factors::Input>& inputs,
                                                         bool compute);

// The quote, when `signer` signed exactly the payload bytes and they decode.
std::optional<cvm_runtime::managers::dealer::messages::Quote> verify_quote(
    const cvm_runtime::signed_value::Signed<cvm_runtime::managers::dealer::messages::Quote>& signed_quote,
    const p2p::identity::PublicKey& signer);

}  // namespace test_cluster
