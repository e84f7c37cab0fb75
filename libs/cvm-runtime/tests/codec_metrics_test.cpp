// The codec's size histogram. Its own program: the histogram is created by the first observation
// in the process, with the metrics backend installed at that moment.
#include <gtest/gtest.h>

#include <memory>

#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "metrics/testing/recording_backend.hpp"
#include "test_support.hpp"

namespace {

using namespace cvm_runtime_test;

TEST(CodecMetrics, EveryFrameIsObservedWithItsLength) {
  auto backend = std::make_shared<metrics::testing::RecordingBackend>();
  // Has to happen before the first encode. The histogram family is a function-local static, so it
  // is registered once and a backend set later would not receive it.
  metrics::set_backend(backend);
  namespace om = cvm_runtime::managers::coordination::messages;
  const auto message = cvm_runtime::messages::TransportMessage::from_coordination(
      om::CoordinationManagerMessage::make<"PoolStatusRequest">(id));
  const auto frame = cvm_runtime::codec::encode(message);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 20u);
  ASSERT_TRUE(cvm_runtime::codec::decode<cvm_runtime::messages::TransportMessage>(*frame));
  // Both failing decodes, of 0 bytes here and of 3 bytes below, still count as incoming frames.
  EXPECT_FALSE(cvm_runtime::codec::decode<cvm_runtime::messages::TransportMessage>({}));
  const std::uint8_t bad[] = {7, 1, 2};
  EXPECT_FALSE(cvm_runtime::codec::decode<cvm_runtime::messages::TransportMessage>(bad));
  // A failed encoding observes nothing.
  EXPECT_FALSE(cvm_runtime::codec::encode(std::vector<std::uint8_t>(cvm_runtime::codec::size_limit)));

  const auto families = backend->families();
  ASSERT_TRUE(families.contains("codec_message_size_bytes"));
  const auto& info = families.at("codec_message_size_bytes");
  EXPECT_EQ(info.help, "Size of messages encoded/decoded by the transport message codec");
  EXPECT_EQ(info.labels, std::vector<std::string>{"operation"});
  EXPECT_EQ(info.buckets,
            (std::vector<double>{1, 16, 128, 256, 1024, 2048, 4096, 8192, 16384, 65536, 1048576, 5242880, 10485760}));
  // Only the 20-byte frame appears. The vector encoded last already holds size_limit bytes before
  // its own length is added, so its encoding fails and leaves no second value.
  EXPECT_EQ(backend->observations("codec_message_size_bytes{operation=outgoing}"), std::vector<double>{20});
  // The values stand in call order: the good frame of 20 bytes, the empty frame, then the 3-byte
  // one. The label is incoming whether or not the frame decodes.
  EXPECT_EQ(backend->observations("codec_message_size_bytes{operation=incoming}"), (std::vector<double>{20, 0, 3}));
}

}  // namespace
