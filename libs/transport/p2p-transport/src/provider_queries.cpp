// Provider lookups and asks of one provider: the two steps of a value lookup, each answered once,
// for a caller that weighs several providers' answers itself.
#include <algorithm>

#include "basic_types/types/debug_text.hpp"
#include "state.hpp"

namespace p2p_transport {

using actask::GeneralError;
using discovery::QueryFailure;
using discovery::msg::AskProvider;
using discovery::msg::FindProviders;

std::string FindProviders::debug() const { return "FindProviders { key: " + basic_types::debug_quoted(key) + " }"; }

std::string AskProvider::debug() const {
  return "AskProvider { key: " + basic_types::debug_quoted(key) + ", provider: " + provider.to_base58() + " }";
}

namespace {
// Both refusal after a stop and the draining of parked replies use this one value, so a caller
// sees the same failure whichever way the stop reached it.
QueryFailure provider_query_stopped() { return {QueryFailure::ValueSendError{std::string(kStopped)}}; }
}  // namespace

actask::task::HandleResult<P2PTransport> P2PTransport::handle(FindProviders msg,
                                                              actask::Reply<FindProviders::Response> reply) {
  // Checked before any query starts: a reply parked after the stop has drained the maps would be
  // left behind by that drain.
  if (s_->stopped) {
    std::move(reply).send(std::unexpected(provider_query_stopped()));
    co_return std::expected<void, GeneralError>{};
  }
  // Runs to its end: the caller wants every provider it can find, not the first.
  const auto id = s_->swarm->get_providers(codec::Bytes(msg.key.begin(), msg.key.end()), 0);
  log()->info("Looking for the providers of key {} using query id {}", msg.key, behaviour::query_id_debug(id));
  // `emplace` does not replace an existing entry, so the erase makes the newest reply win should
  // an id come up again.
  s_->pending_provider_lookups.erase(id);
  s_->pending_provider_lookups.emplace(id, std::move(reply));
  // Success here only means the query was started; the answer goes later, through
  // `answer_provider_lookup`.
  co_return std::expected<void, GeneralError>{};
}

actask::task::HandleResult<P2PTransport> P2PTransport::handle(AskProvider msg,
                                                              actask::Reply<AskProvider::Response> reply) {
  if (s_->stopped) {
    std::move(reply).send(std::unexpected(provider_query_stopped()));
    co_return std::expected<void, GeneralError>{};
  }
  log()->debug("about to request value for key {} to provider {}", msg.key, msg.provider.to_base58());
  const auto id = s_->swarm->send_discover_request(msg.provider, msg.key);
  s_->pending_provider_asks.erase(id);
  s_->pending_provider_asks.emplace(id, std::move(reply));
  co_return std::expected<void, GeneralError>{};
}

// Returns false, with `found` untouched, when the id was not started by `handle(FindProviders)`,
// so the caller can still use the event. Extracting the entry is what makes each lookup answered
// at most once.
bool P2PTransport::State::answer_provider_lookup(behaviour::kad_event::Providers& found) {
  auto node = pending_provider_lookups.extract(found.id);
  if (!node) return false;
  if (!found.result) {
    const std::string key(found.key.begin(), found.key.end());
    std::move(node.mapped())
        .send(std::unexpected(QueryFailure{QueryFailure::OutboundFailure{
            "provider lookup for key " + key + " failed: " + found.result.error().display()}}));
    // A failed lookup is still one of ours, so the event counts as taken.
    return true;
  }
  auto& providers = *found.result;
  // Keeps the first `kMaxProviders` in the order they came; a list of exactly that size is left
  // alone.
  if (providers.size() > FindProviders::kMaxProviders)
    providers.erase(providers.begin() + FindProviders::kMaxProviders, providers.end());
  std::move(node.mapped()).send(std::move(providers));
  return true;
}

// The id is matched before anything is moved out of `ev`, so on false the event is still whole for
// whoever else owns discovery requests.
bool P2PTransport::State::answer_provider_ask(behaviour::DiscoverEvent& ev) {
  if (auto* r = std::get_if<behaviour::rr::Response<codec::DiscoverValueResponse>>(&ev)) {
    auto node = pending_provider_asks.extract(r->id);
    if (!node) return false;
    std::move(node.mapped()).send(std::move(r->response.value));
    return true;
  }
  if (auto* f = std::get_if<behaviour::rr::OutboundFailure>(&ev)) {
    auto node = pending_provider_asks.extract(f->id);
    if (!node) return false;
    // Counted only once the id is known to be an ask of ours, and before the caller gets the
    // answer.
    metrics::inc_by_type(metrics, metrics::P2PErrorType::ContentDiscovery);
    std::move(node.mapped()).send(std::unexpected(QueryFailure{QueryFailure::OutboundFailure{f->error.display()}}));
    return true;
  }
  return false;
}

// Sending moves from each reply but leaves its entry in the map, so the clear must follow: a late
// event with the same id then finds nothing and no reply is used twice.
void P2PTransport::State::answer_provider_queries_stopped() {
  for (auto& [id, reply] : pending_provider_lookups) std::move(reply).send(std::unexpected(provider_query_stopped()));
  pending_provider_lookups.clear();
  for (auto& [id, reply] : pending_provider_asks) std::move(reply).send(std::unexpected(provider_query_stopped()));
  pending_provider_asks.clear();
}

}  // namespace p2p_transport
