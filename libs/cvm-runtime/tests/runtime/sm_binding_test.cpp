// The state-machine step bound to a real dealer machine's output: the store and update dealers'
// particles go to every compute node the machine names, one message each, in one batch.
#include <gtest/gtest.h>

#include "cvm_runtime/actions/action_sm.hpp"
#include "cvm_sm/dealer/particles_output.hpp"
#include "fakes.hpp"

namespace {

using namespace cvm_runtime_test;

// Supplies what dispatch_message needs from an action: a transport that records what is sent, and
// a builder that turns one recipient and its particles into a message.
struct StoreDealerLike {
  std::shared_ptr<RecordingTransport> t = std::make_shared<RecordingTransport>();
  // Mutable because build_party_message is const yet must log each call; one entry is added per
  // message built.
  mutable std::vector<std::size_t> payload_sizes;
  services::transport::TransportService& transport() const { return *t; }
  std::expected<PartyTransportMessage, actask::GeneralError> build_party_message(
      const PartyId& p, variables::EncodedParticles particles) const {
    payload_sizes.push_back(particles.particles.size());
    return PartyTransportMessage{
        p, messages::TransportMessage::from_dealer(messages::DealerManagerMessage::make<"StoreSecret">(
               Uuid{}, managers::dealer::messages::StoreSecretDealerMessage::from(
                           managers::dealer::messages::StoreSecretActionResult::ok(Uuid{}, Uuid{}))))};
  }
};

TEST(ActionStateMachineStep, DealerMachineOutputReachesEveryComputeNode) {
  // The parties are deliberately out of order: 3, 1, 2. Sorting them would put party 1 first and
  // party 3 last, so the checks on got[0] and got[2] also pin the order of sending.
  cvm_sm::ParticlesOutput out{cvm_sm::OutputRecipients::computes({party(3), party(1), party(2)}), {}, {}};
  StoreDealerLike action;
  auto sent = run(cvm_runtime::actions::action_sm::dispatch_message(
      action, cvm_runtime::actions::action_sm::recipient_list(out.recipients), out.particles));
  ASSERT_TRUE(sent);
  auto got = action.t->snapshot();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].party, party(3));
  EXPECT_EQ(got[2].party, party(2));
  // Three entries show that the builder ran once per recipient, not once for a shared message.
  EXPECT_EQ(action.payload_sizes.size(), 3u);
  // A lone party, the other form of recipients, must become a list of one.
  cvm_sm::OutputRecipients one{cvm_sm::OutputRecipients::Party{party(5)}};
  EXPECT_EQ(cvm_runtime::actions::action_sm::recipient_list(one), std::vector<PartyId>{party(5)});
}

}  // namespace
