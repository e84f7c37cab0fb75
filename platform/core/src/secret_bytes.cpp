#include "core/secret_bytes.hpp"

#include <sodium.h>

namespace core {

void secure_wipe(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

}  // namespace core
