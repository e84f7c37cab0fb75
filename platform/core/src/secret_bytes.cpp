#include "core/secret_bytes.hpp"

#include <sodium.h>

namespace core {

void secure_wipe(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

bool constant_time_equal(const void* a, const void* b, std::size_t size) noexcept {
  // sodium_memcmp reads every byte and never returns early.
  return size == 0 || sodium_memcmp(a, b, size) == 0;
}

}  // namespace core
