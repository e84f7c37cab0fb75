// What the result manager's tests and its benchmark stand on: a transport of the result side that
// only counts what the actions send, a discovery cache that knows the cluster's degree, party
// identifiers, and one computation as the manager receives it (the dealer's signed announcement,
// flawed if asked, then each compute node's shares of output "c"), with the check of its output.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/compute_event.hpp"
#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/result/messages.hpp"
#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "math/modular/modular.hpp"
#include "user_keypair/user_keypair.hpp"

namespace result_side {

using basic_types::PartyId;
using cvm_runtime::Uuid;
using Message = basic_types::PartyMessage<cvm_runtime::managers::result::messages::ResultManagerMessage>;

inline constexpr std::size_t kNodes = 5;
inline constexpr std::uint64_t kDegree = 2;
inline constexpr std::uint64_t kOutput = 42;

// The transport of the result side: the actions' outcome announcements, counted and dropped.
class CountingTransport final : public cvm_runtime::services::transport::TransportService {
 public:
  boost::asio::awaitable<cvm_runtime::services::transport::SendResult> send_messages(
      std::vector<cvm_runtime::services::transport::PartyTransportMessage> messages) override {
    sent.fetch_add(messages.size(), std::memory_order_relaxed);
    co_return cvm_runtime::services::transport::SendResult{};
  }
  boost::asio::awaitable<cvm_runtime::services::transport::SendResult> send(
      PartyId, const cvm_runtime::messages::TransportMessage&) override {
    sent.fetch_add(1, std::memory_order_relaxed);
    co_return cvm_runtime::services::transport::SendResult{};
  }
  std::atomic<std::size_t> sent{0};
};

// The cluster as the discovery cache knows it: the compute parties' degree.
class KnownCluster final : public cvm_runtime::services::cluster_discovery::DiscoveryService {
 public:
  boost::asio::awaitable<std::expected<cvm_runtime::cluster_descriptor::ClusterDescriptor, actask::GeneralError>>
  cluster_descriptor(Uuid) override {
    co_return std::unexpected(actask::GeneralError("not asked here"));
  }
  std::optional<cvm_runtime::cluster_descriptor::ClusterDescriptor> cached_with_parties(
      const std::vector<PartyId>&) const override {
    cvm_runtime::cluster_descriptor::ClusterDescriptor known;
    known.polynomial_degree = kDegree;
    known.prime = math::EncodedModulo::U64SafePrime;
    return known;
  }
};

inline PartyId party(std::uint8_t n) { return PartyId(std::vector<std::uint8_t>{0x00, 0x24, 0x08, 0x01, n}); }

// What is wrong with a computation's announcement, if anything: its signature, its key (a point of
// small order), its sender (a compute node, not the dealer it names), or its result parties (this
// client is not among them).
enum class Flaw { None, Signature, Key, Sender, NotNamed };

// The announcement of computation `id` from `dealer`, then each of `nodes`' shares of output "c"
// (`kOutput` on a polynomial of degree `kDegree`; abscissa: rank of the node's party id + 1).
// Empty when one of them cannot be made.
inline std::vector<Message> computation(const Uuid& id, Flaw flaw, const user_keypair::UserKeypair& user,
                                        const PartyId& dealer, const std::vector<PartyId>& nodes, const PartyId& me) {
  namespace rm = cvm_runtime::managers::result::messages;
  using Number = math::ModularNumber<math::U64SafePrime>;
  std::vector<Message> out;
  const std::vector<PartyId> results = flaw == Flaw::NotNamed ? std::vector<PartyId>{party(99)} : std::vector{me};
  auto announcement =
      rm::ScheduleComputeResult::new_(id, dealer, nodes, results, kDegree, math::EncodedModulo::U64SafePrime);
  auto signed_announcement =
      cvm_runtime::authentication_message::AuthenticationMessage<rm::ScheduleComputeResult>::sign(user, announcement);
  if (!signed_announcement) return {};
  if (flaw == Flaw::Signature) signed_announcement->authentication_token[7] ^= 1;
  if (flaw == Flaw::Key) signed_announcement->public_key.assign(32, 0);  // y = 0: a point of order 4
  out.push_back({flaw == Flaw::Sender ? nodes[0] : dealer,
                 rm::ResultManagerMessage::make<"ScheduleComputeResult">(std::move(*signed_announcement))});
  std::vector<PartyId> sorted = nodes;
  std::sort(sorted.begin(), sorted.end());
  std::vector<Number> poly{Number::from_u64(kOutput)};
  for (std::uint64_t k = 0; k < kDegree; ++k)
    poly.push_back(Number::from_u64(0x9e3779b97f4a7c15ull * (k + 1) + id.data[k]));
  for (const auto& node : nodes) {
    const auto x = Number::from_u64(
        static_cast<std::uint64_t>(std::find(sorted.begin(), sorted.end(), node) - sorted.begin() + 1));
    auto y = Number::zero();
    for (std::size_t k = poly.size(); k-- > 0;) y = y.mul(x).add(poly[k]);
    auto leaf = basic_types::EncodedOutputValue::from_underlying_values({y.encode()},
                                                                        basic_types::QuonType::shamir_share_integer());
    if (!leaf) return {};
    variables::PartyEncodedOutputs outputs;
    outputs.outputs.insert_or_assign("c", std::move(*leaf));
    out.push_back({node, rm::ResultManagerMessage::make<"Compute">(
                             id, rm::ComputeResultMessage::make<"StateMachine">(
                                     cvm_runtime::messages::ComputeResultStateMachineMessage(
                                         rm::SetPartyOutputs{std::move(outputs)})))});
  }
  return out;
}

// Whether a Finished event carries output "c" as `kOutput`.
inline bool finished_right(const corvane_client::ComputeFinished& f) {
  if (!f.outputs) return false;
  const auto c = f.outputs->find("c");
  const auto* value = c == f.outputs->end() ? nullptr : c->second.get_if<basic_types::QuonValueKind::SecretInteger>();
  return value && value->value().str() == std::to_string(kOutput);
}

}  // namespace result_side
