// The first step that every operation's dealer side shares: the cluster's discovery result.
//
// Contract of the step: the caller hands it the request's reply and an error value of the
// operation's own error enumeration. On success the reply comes back with the result. On failure
// the step logs a warning, answers the request with a copy of the error value and returns the
// value, both carrying the discovery's failure as their causes (a cluster nobody provides, a
// refused descriptor, a network fault); the caller must not answer again.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/reply.hpp"
#include "client/managers/dealer/context.hpp"
#include "runtime/log.hpp"

namespace corvane_client::managers::dealer::api {

using cvm_runtime::services::cluster_discovery::DiscoveryResult;

inline constexpr const char* kApiTarget = "corvane_client::managers::dealer::api";

// The texts of `e` and of every cause below it, outermost first.
inline std::vector<std::string> chain_texts(const actask::GeneralError& e) {
  std::vector<std::string> out;
  for (const actask::GeneralError* c = &e; c != nullptr; c = c->source()) out.push_back(c->display());
  return out;
}

template <class Answer, class E>
boost::asio::awaitable<std::expected<std::pair<actask::Reply<Answer>, DiscoveryResult>, E>> fetch_discovery_result(
    actask::Reply<Answer> reply, E error, DiscoveryHandle discovery, cvm_runtime::Uuid cluster_id) {
  auto lookup = discovery->discovery_result(cluster_id);
  auto result = co_await std::move(lookup);
  if (result) co_return std::pair<actask::Reply<Answer>, DiscoveryResult>{std::move(reply), std::move(*result)};
  runtime::log::get(kApiTarget)->warn("Failed to fetch discovery result: {}", result.error().display());
  error = std::move(error).caused_by(chain_texts(result.error()));
  E copy = error;
  std::move(reply).send(Answer(std::unexpected(std::move(copy))));
  co_return std::unexpected(std::move(error));
}

}  // namespace corvane_client::managers::dealer::api
