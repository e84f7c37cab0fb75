// libFuzzer target over the decoders of peer input of the upper protocols: Identify, Kademlia and
// circuit relay (hop and stop) messages. The first byte picks the decoder; a decoded message is
// encoded again and decoded once more, which must succeed.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "p2p/identify.hpp"
#include "p2p/kad/message.hpp"
#include "p2p/relay/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto m = p2p::identify::decode(in); m && !p2p::identify::decode(p2p::identify::encode(*m))) std::abort();
      break;
    case 1:
      if (auto m = p2p::kad::decode(in); m && !p2p::kad::decode(p2p::kad::encode(*m))) std::abort();
      break;
    case 2:
      if (auto m = p2p::relay::decode_hop(in); m && !p2p::relay::decode_hop(p2p::relay::encode(*m))) std::abort();
      break;
    case 3:
      if (auto m = p2p::relay::decode_stop(in); m && !p2p::relay::decode_stop(p2p::relay::encode(*m))) std::abort();
      break;
  }
  return 0;
}
