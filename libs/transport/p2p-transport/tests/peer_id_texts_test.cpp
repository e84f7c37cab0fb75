// Peer ids read from text and remembered: each text gives the id it spells, whether read for the
// first time, again, or after the memory started afresh; a text that is no peer id fails every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_id_texts.hpp"

namespace {

using p2p::PeerId;
using p2p_transport::PeerIdTexts;

TEST(PeerIdTexts, EachTextGivesItsOwnIdAndBadTextsAlwaysFail) {
  std::vector<PeerId> ids;
  for (std::size_t i = 0; i < PeerIdTexts::kKept + 3; ++i) ids.push_back(PeerId::random());
  const std::string bad = "not-a-peer-id";
  const std::string truncated = ids[0].to_base58().substr(0, 20);
  PeerIdTexts texts;
  // Twice over: first read, then from memory (and across the point where the memory starts afresh).
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto got = texts.decode(ids[i].to_base58());
      ASSERT_TRUE(got) << "round " << round << ", id " << i;
      EXPECT_EQ(*got, ids[i]) << "round " << round << ", id " << i;
    }
    for (const auto& t : {bad, truncated, std::string()}) {
      auto got = texts.decode(t);
      EXPECT_FALSE(got) << "'" << t << "' read as " << got->to_base58();
    }
    EXPECT_LE(texts.size(), PeerIdTexts::kKept);
  }
}

}  // namespace
