// A cluster started for one test with the driver dialled to its bootnodes, and the steps the tests'
// rounds share: a message to every node, each node's answer, the leader's quote, the abscissas.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver.hpp"
#include "p2p/bytes_less.hpp"
#include "test_cluster/cluster.hpp"

namespace test_cluster::test {

struct Connected {
  using Input = variables::blinding_factors::Input;
  template <class T>
  using Signed = cvm_runtime::signed_value::Signed<T>;

  std::unique_ptr<Cluster> cluster;
  Driver driver;

  explicit Connected(ClusterConfig config = {}) {
    auto c = Cluster::start(std::move(config));
    if (!c) {
      ADD_FAILURE() << c.error().display();
      return;
    }
    cluster = std::move(*c);
    for (const auto& a : cluster->bootnodes()) EXPECT_TRUE(driver.dial(a));
  }

  void to_all(const TransportMessage& m) {
    for (const auto& p : cluster->peers()) EXPECT_TRUE(driver.send(p, m));
  }
  // From every node, in node order, the first message that `pick` accepts.
  template <class Pick>
  std::vector<std::optional<Received>> from_all(Pick pick, std::chrono::milliseconds wait = 20s) {
    std::vector<std::optional<Received>> out;
    for (const auto& p : cluster->peers())
      out.push_back(driver.next([&](const Received& r) { return r.from == p && pick(r); }, wait));
    return out;
  }
  // From every node, in node order, its dealer message of operation Op for `action`.
  template <cvm_runtime::managers::dealer::messages::Name Op>
  std::vector<std::optional<Received>> dealer_messages(const Uuid& action, std::chrono::milliseconds wait = 20s) {
    return from_all(
        [&](const Received& r) {
          const auto* d = r.message.get_if<"Dealer">();
          const auto* op = d ? d->message.get_if<Op>() : nullptr;
          return op && op->action_id == action;
        },
        wait);
  }
  template <cvm_runtime::managers::dealer::messages::Name Op>
  static const auto& payload(const Received& r) {
    return r.message.get_if<"Dealer">()->message.get_if<Op>()->message;
  }

  // The leader's signed quote for a store of `inputs`; a failure of the test when none comes.
  Signed<cvm_runtime::managers::dealer::messages::Quote> store_quote(const std::vector<Input>& inputs) {
    namespace co = cvm_runtime::managers::coordination::messages;
    const Uuid action = boost::uuids::random_generator()();
    EXPECT_TRUE(driver.send(
        cluster->leader(),
        TransportMessage::from_coordination(co::CoordinationManagerMessage::make<"QuoteOperation">(
            action, co::QuoteRequest{cluster->id(), inputs, co::QuotedOperation::make<"StandaloneStore">()}))));
    auto got = driver.next([&](const Received& r) {
      const auto* d = r.message.get_if<"Dealer">();
      return d && d->message.get_if<"QuoteResponse">() && d->message.action_id() == action;
    });
    const auto* q =
        got ? got->message.get_if<"Dealer">()->message.get_if<"QuoteResponse">()->message.get_if<"Quote">() : nullptr;
    if (!q) {
      ADD_FAILURE() << "the leader sent no quote";
      return {};
    }
    return q->message;
  }

  // Per node, in node order, the abscissa of its shares: the rank of its party id, from 1.
  std::vector<std::uint64_t> abscissas() const {
    const auto peers = cluster->peers();
    std::vector<std::size_t> order(peers.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](auto x, auto y) { return p2p::BytesLess{}(peers[x].bytes(), peers[y].bytes()); });
    std::vector<std::uint64_t> out(peers.size());
    for (std::size_t k = 0; k < order.size(); ++k) out[order[k]] = k + 1;
    return out;
  }
};

// The id under which the nodes keep a program that `user` stored under `name`.
inline std::string program_id(const user_keypair::UserKeypair& user, const std::string& name) {
  const auto& pk = user.public_key();
  return cvm_runtime::users::UserId::from_public_key(std::span<const std::uint8_t>(pk.data(), pk.size())).text() + "/" +
         name;
}

}  // namespace test_cluster::test
