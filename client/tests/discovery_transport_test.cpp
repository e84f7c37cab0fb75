// The discovery service's view of the transport task, against the transport's real mailbox with
// nobody reading it: a full mailbox holds a request back until there is room, it never refuses it.
#include <gtest/gtest.h>

#include "actask/task_channels.hpp"
#include "client/transport/discovery_transport.hpp"
#include "cvm_runtime/util/within.hpp"
#include "fakes.hpp"

namespace {

using cvm_runtime_test::run;
using cvm_runtime_test::test_runtime;
using p2p_transport::P2PTransport;

TEST(DiscoveryTransport, AFullTransportMailboxHoldsTheNodeDiscoveryBackUntilThereIsRoom) {
  // One shared place, and the one slot of the view's own handle.
  auto channels = actask::task::TaskChannels<P2PTransport>::make(1);
  corvane_client::transport::P2PDiscoveryTransport view(channels.sender.mailbox, {});
  for (int i = 0; i < 2; ++i) {
    auto r = run(view.schedule_node_discovery({"a"}));
    ASSERT_TRUE(r) << r.error().display();
  }
  // Now the mailbox is full for this handle: the next request waits instead of failing, for as
  // long as its caller lets it.
  auto bounded = run(cvm_runtime::util::within(view.schedule_node_discovery({"b"}), std::chrono::milliseconds(50)));
  EXPECT_FALSE(bounded) << "not held back: " << (*bounded ? std::string("sent") : (*bounded).error().display());
  // Room comes once the transport takes a message: a waiting request goes through then.
  auto waiting = runtime::spawn_on(test_runtime(), view.schedule_node_discovery({"b"}));
  auto& mailbox = channels.receivers.mailbox;
  ASSERT_TRUE(mailbox.try_receive());
  auto sent = run(std::move(waiting).join());
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent) << sent->error().display();
  // The second request and the held one are there; the one given up was not sent.
  ASSERT_TRUE(mailbox.try_receive());
  ASSERT_TRUE(mailbox.try_receive());
  EXPECT_FALSE(mailbox.try_receive());

  // Once the transport's run is over, a waiting request fails at once with the refusal's text.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run(view.schedule_node_discovery({"c"})));
  auto refused = runtime::spawn_on(test_runtime(), view.schedule_node_discovery({"d"}));
  mailbox.close();
  auto gone = run(std::move(refused).join());
  ASSERT_TRUE(gone);
  ASSERT_FALSE(*gone);
  EXPECT_EQ(gone->error().display(), "send failed because receiver is gone");
}

}  // namespace
