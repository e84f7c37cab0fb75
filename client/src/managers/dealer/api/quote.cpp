#include "client/managers/dealer/api/quote.hpp"

#include <boost/uuid/random_generator.hpp>

namespace corvane_client::managers::dealer::api {

boost::asio::awaitable<QuoteOutcome> request_quote(const QuoteContext& context, QuoteRequest request,
                                                   basic_types::PartyId leader) {
  auto [tx, rx] = runtime::oneshot::channel<QuoteOutcome>();
  const cvm_runtime::Uuid action_id = boost::uuids::random_generator()();
  cvm_runtime::registry::AdmittedParties parties{leader};
  auto registry = context.registry;
  auto spawned =
      registry.spawn_action(action_id, std::move(parties), [&](actask::TaskSender<actions::quote::QuoteAction>& self) {
        return actions::quote::QuoteAction(self, action_id, std::move(leader), context.transport, std::move(request),
                                           std::move(tx), context.clock);
      });
  if (!spawned) co_return std::unexpected(spawned.error().display());
  auto answer = co_await rx.recv();
  if (!answer) co_return std::unexpected(std::string("response channel droppped"));
  co_return std::move(*answer);
}

boost::asio::awaitable<std::expected<std::pair<SignedQuote, actions::quote::Quote>, queries::QueryError>>
get_signed_quote(const QuoteContext& context, QuoteRequest request, basic_types::PartyId leader) {
  auto asking = request_quote(context, std::move(request), std::move(leader));
  auto outcome = co_await std::move(asking);
  if (!outcome) co_return std::unexpected(queries::QueryError{std::move(outcome.error())});
  auto quote = outcome->decode_payload();
  if (!quote) co_return std::unexpected(queries::QueryError{"failed to decode quote: " + quote.error().display()});
  co_return std::pair<SignedQuote, actions::quote::Quote>{std::move(*outcome), std::move(*quote)};
}

}  // namespace corvane_client::managers::dealer::api
