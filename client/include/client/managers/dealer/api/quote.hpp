// Obtaining a cluster's price for an operation: one quote action against the leader.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "client/managers/dealer/api/queries.hpp"
#include "client/managers/dealer/context.hpp"

namespace corvane_client::managers::dealer::api {

using actions::quote::QuoteOutcome;
using actions::quote::QuoteRequest;
using actions::quote::SignedQuote;

// Spawns a quote action for `request` under a fresh identifier in the quote registry and waits for
// its answer: the leader's signed quote, or a failure text (the spawn's refusal, the action's
// failure, or "response channel droppped" when the action went away without answering). The wait
// is bounded by the action's watchdog.
boost::asio::awaitable<QuoteOutcome> request_quote(const QuoteContext& context, QuoteRequest request,
                                                   basic_types::PartyId leader);

// `request_quote`, then the quote read from the envelope's payload; the envelope comes back as the
// leader sent it (its signature is the nodes' business). Failures are `QueryError`s: the quote's
// failure text, or "failed to decode quote: " + the decoding error.
boost::asio::awaitable<std::expected<std::pair<SignedQuote, actions::quote::Quote>, queries::QueryError>>
get_signed_quote(const QuoteContext& context, QuoteRequest request, basic_types::PartyId leader);

}  // namespace corvane_client::managers::dealer::api
