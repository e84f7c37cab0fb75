#include "cvm_runtime/users/user_id.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/base58.hpp"

namespace cvm_runtime::users {

namespace {

UserId derive(std::span<const std::uint8_t> public_key) {
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  crypto_hash_sha512(digest.data(), public_key.data(), public_key.size());
  return UserId(core::base58::encode(digest));
}

// The identities of the last keys this thread derived them for: a verifier sees the same few users
// again and again, and the base58 text of a digest costs more than the rest of the derivation. Keys
// of the Ed25519 length only; a small table per thread, so no lock is taken.
class RecentIds {
 public:
  static constexpr std::size_t kEntries = 8;
  using Key = std::array<std::uint8_t, 32>;

  const UserId& get(std::span<const std::uint8_t> public_key) {
    Key key{};
    std::copy(public_key.begin(), public_key.end(), key.begin());
    for (std::size_t i = 0; i < used_; ++i)
      if (entries_[i].key == key) return entries_[i].id;
    // The oldest entry goes once the table is full.
    Entry& slot = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    used_ = std::max(used_, next_ == 0 ? kEntries : next_);
    slot = Entry{key, derive(public_key)};
    return slot.id;
  }

 private:
  struct Entry {
    Key key{};
    UserId id;
  };
  std::array<Entry, kEntries> entries_{};
  std::size_t next_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

UserId UserId::from_public_key(std::span<const std::uint8_t> public_key) {
  if (public_key.size() != std::tuple_size_v<RecentIds::Key>) return derive(public_key);
  thread_local RecentIds recent;
  return recent.get(public_key);
}

}  // namespace cvm_runtime::users
