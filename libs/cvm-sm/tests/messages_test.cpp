// What the machines' messages look like to the codec when a node sends something else: the
// codec's own texts, before any machine sees the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "serde/serde.hpp"

namespace {

namespace msg = cvm_runtime::messages;

template <class T>
std::string decode_error(std::vector<std::uint8_t> bytes) {
  auto r = serde::compact::decode<T>(bytes);
  return r ? "decoded" : r.error().display();
}

TEST(MachineMessages, RefusedByTheCodec) {
  EXPECT_EQ(decode_error<msg::RetrieveDealerStateMachineMessage>({1}),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
  // Only the shares list (empty), no particle.
  EXPECT_EQ(decode_error<msg::RetrieveDealerStateMachineMessage>({0, 0}), "io error: unexpected end of file");
  EXPECT_EQ(decode_error<msg::StoreDealerStateMachineMessage>({1}),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
  EXPECT_EQ(decode_error<msg::ComputeResultStateMachineMessage>({1}),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
  EXPECT_EQ(decode_error<msg::ComputeDealerStateMachineMessage>({0, 0}), "decoded");
}

}  // namespace
