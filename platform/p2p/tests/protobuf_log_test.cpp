// Protobuf's complaints about peers' malformed messages go to the logger, throttled, and never to
// the host's standard error.
#include <gtest/gtest.h>

#include "p2p/identity.hpp"
#include "p2p/kad/message.hpp"
#include "p2p/relay/message.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ProtobufLog, MalformedMessagesNeitherReachStandardErrorNorFloodTheLog) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  // Messages that parse but lack required fields: a hop and a stop message without their type and
  // with a peer without its id, and a public key without its type and data.
  const Bytes no_type{0x12, 0x00};
  const Bytes empty{};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(p2p::relay::decode_hop(no_type));
    EXPECT_FALSE(p2p::relay::decode_stop(no_type));
    EXPECT_FALSE(p2p::identity::PublicKey::from_protobuf_encoding(empty));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("libprotobuf"), std::string::npos) << err.substr(0, 400);
  EXPECT_EQ(err.find("Can't parse message"), std::string::npos) << err.substr(0, 400);
  // One line for three thousand complaints: the rest fall within the interval.
  const auto lines = logs.find(spdlog::level::debug, "protobuf: Can't parse message of type");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("p2p.pb.relay.HopMessage"), std::string::npos) << lines[0].message;
  EXPECT_TRUE(logs.find(spdlog::level::warn, "protobuf").empty());
  EXPECT_TRUE(logs.find(spdlog::level::err, "protobuf").empty());
}

}  // namespace
