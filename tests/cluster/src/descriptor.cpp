#include "test_cluster/descriptor.hpp"

#include "serde/serde.hpp"

namespace test_cluster {

std::vector<std::uint8_t> encode_descriptor(const DescriptorFields& d) {
  // A descriptor of a few parties is far below every encoding limit.
  auto bytes = serde::compact::encode(d);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace test_cluster
