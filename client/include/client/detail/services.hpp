// What the client record runs its operations with, behind its narrow header: the dealer manager's
// sender and the discovery service; and the sending of a scheduling request to the dealer manager
// that every operation goes through. For the client's own operations and for tests that drive the
// record against stand-ins of these services.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "actask/task_sender.hpp"
#include "client/client.hpp"
#include "client/lifetime.hpp"
#include "client/managers/dealer/manager.hpp"
#include "client_metrics/client_metrics.hpp"
#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"

namespace corvane_client {

struct Client::Services {
  actask::TaskSender<managers::dealer::DealerManager> dealer;
  std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> cluster_discovery;
};

template <class R>
boost::asio::awaitable<typename R::Response> Client::request_dealer(R request) {
  static_assert(managers::dealer::ScheduleRequest<R>, "a scheduling request of the dealer manager");
  using Response = typename R::Response;
  using E = typename Response::error_type;
  auto closed_error = [] {
    return Response(std::unexpected(E::template make<"DealerUnexpectedError">(std::string(kClosedText))));
  };
  if (closed()) co_return closed_error();
  auto asking = services_->dealer.ask(std::move(request));
  auto answer = co_await std::move(asking);
  // Whatever ended the operation while the client was closing, its caller learns why.
  if ((!answer || !*answer) && closed()) co_return closed_error();
  if (!answer) co_return Response(std::unexpected(E::template make<"DealerUnexpectedError">(answer.error().display())));
  co_return std::move(*answer);
}

namespace detail {

// A client record over the given services (construction's, or a test's stand-ins). Defined with
// the construction, so that a unit that only sends requests never instantiates the services' ending.
Client make_client(basic_types::PartyId party_id, cvm_runtime::users::UserId user_id,
                   std::unique_ptr<client_metrics::ClientMetrics> metrics,
                   actask::TaskSender<managers::dealer::DealerManager> dealer,
                   std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> cluster_discovery,
                   std::optional<user_keypair::UserKeypair> user_key,
                   std::shared_ptr<ClientLifetime> lifetime = nullptr, boost::asio::io_context* home = nullptr);

}  // namespace detail

}  // namespace corvane_client
