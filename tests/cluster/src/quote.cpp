// The leader's answer to a quote request. The requirements follow one simple rule:
//   - every input counts its leaves: max(1, inner_elements_count or 1) x max(1, underlying_type_size);
//   - store and update consume one LAMBDA element (one blinding factor) per leaf;
//   - compute consumes the same, plus one ALPHA element for the run itself.
// A quote for another cluster is answered with ClusterNotFound, a compute quote for a program the
// leader does not hold with ProcessingProgram. The quote is signed by the leader's identity key
// (Ed25519 over the payload bytes, a codec frame of the Quote).
#include <boost/asio/co_spawn.hpp>

#include "cvm_runtime/codec/codec.hpp"
#include "node.hpp"
#include "test_cluster/quote_rule.hpp"

namespace test_cluster {

namespace dm = cvm_runtime::managers::dealer::messages;
namespace co = cvm_runtime::managers::coordination::messages;

dm::Quote quote_for(const std::vector<variables::blinding_factors::Input>& inputs, bool compute) {
  std::uint64_t leaves = 0;
  for (const auto& in : inputs) {
    const std::uint64_t inner = std::max<std::uint64_t>(1, in.inner_elements_count.value_or(1));
    leaves += inner * std::max<std::uint64_t>(1, in.underlying_type_size);
  }
  dm::Quote q;
  q.requirements.requirements[msgs::PreprocessingElement::Lambda] = leaves;
  if (compute) q.requirements.requirements[msgs::PreprocessingElement::Alpha] = 1;
  return q;
}

std::optional<dm::Quote> verify_quote(const cvm_runtime::signed_value::Signed<dm::Quote>& signed_quote,
                                      const p2p::identity::PublicKey& signer) {
  if (!signer.verify(signed_quote.payload, signed_quote.signature)) return std::nullopt;
  auto q = signed_quote.decode_payload();
  if (!q) return std::nullopt;
  return *q;
}

Task<void> Node::on_quote(PeerId peer, Uuid action_id, co::QuoteRequest request) {
  auto respond = [&](dm::QuoteResponse r) {
    return msgs::TransportMessage::from_dealer(
        dm::DealerManagerMessage::make<"QuoteResponse">(action_id, std::move(r)));
  };
  if (request.cluster_id != shared->cluster_id) {
    co_await answer(peer, respond(dm::QuoteResponse::make<"Error">(dm::QuoteError::make<"ClusterNotFound">())));
    co_return;
  }
  if (party_ != shared->leader) {
    co_await answer(peer,
                    respond(dm::QuoteResponse::make<"Error">(dm::QuoteError::make<"Internal">("not the leader"))));
    co_return;
  }
  bool compute = false;
  if (const auto* c = request.operation.get_if<"Compute">()) {
    compute = true;
    if (!has_program(c->program_id)) {
      co_await answer(peer, respond(dm::QuoteResponse::make<"Error">(
                                dm::QuoteError::make<"ProcessingProgram">("program not found: " + c->program_id))));
      co_return;
    }
  }
  auto quote = quote_for(request.inputs, compute);
  if (behaviour_ == Behaviour::Disagree) quote.requirements.requirements[msgs::PreprocessingElement::Lambda] += 1;
  auto payload = cvm_runtime::codec::encode(quote);
  if (!payload) {
    co_await answer(
        peer, respond(dm::QuoteResponse::make<"Error">(dm::QuoteError::make<"Internal">(payload.error().display()))));
    co_return;
  }
  cvm_runtime::signed_value::Signed<dm::Quote> signed_quote;
  signed_quote.payload = std::move(*payload);
  const auto signer = behaviour_ == Behaviour::ForgeIdentity
                          ? p2p::identity::Keypair::generate().sign(signed_quote.payload)
                          : key_.sign(signed_quote.payload);
  signed_quote.signature.assign(signer.begin(), signer.end());
  co_await answer(peer, respond(dm::QuoteResponse::make<"Quote">(std::move(signed_quote))));
}

}  // namespace test_cluster
