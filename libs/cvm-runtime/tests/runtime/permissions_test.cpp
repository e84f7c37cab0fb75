#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/hex.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "serde/serde.hpp"

namespace {

using namespace cvm_runtime::permissions;
using cvm_runtime::users::UserId;

// SHA-512 then base58 (Bitcoin alphabet), computed independently with Python's hashlib.
TEST(UserIdFromPublicKey, MatchesIndependentDigestAndBase58) {
  const std::vector<std::pair<std::string, std::string>> vectors{
      {std::string(64, '0'),
       "2c6972g12zYdWL1PjAZCVEiaHDLSgWL8P1yRaXmMbaTPhMPfiX8hvv585nDR8HTG6a2ZDxtnkwCQg9BbsTqjaxu8"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "2EQpAUUa44mrZxqFzn1kdZWUu18GKeCAMUyxDTUqSaom463LdQTtKyMANLkiuXarj4w8o8ERCwSoyfkSxXScmdxL"},
      {std::string(64, 'f'), "o9zgRw5rqexpbMBLJU6GoeTpEAjQsbqzGGaY8z1sQoEoj26smJtVyKz1b7k6YSgbtMpUChksfdbeEpmLZoMWsAG"},
      {"", "59dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT"},
  };
  for (const auto& [key_hex, expected] : vectors) {
    auto key = core::from_hex(key_hex);
    ASSERT_TRUE(key);
    auto id = UserId::from_public_key(*key);
    EXPECT_EQ(id.text(), expected) << key_hex;
    EXPECT_EQ(id.text().find_first_of("0OIl"), std::string::npos);
    EXPECT_EQ(UserId::from_public_key(*key), id);
  }
}

// The identities of recent keys are remembered per thread: however keys come back, each gets its own
// identity, as a thread that never saw a key before derives it (more keys than are remembered,
// round after round, one key again and again, and each key after all the others).
TEST(UserIdFromPublicKey, RecentKeysKeepTheirOwnIdentities) {
  std::vector<std::vector<std::uint8_t>> keys;
  for (std::uint8_t k = 0; k < 20; ++k) {
    std::vector<std::uint8_t> key(32, 0x5a);
    key[31 - (k % 4)] = k;  // the keys differ in one byte, at one of the last four
    keys.push_back(std::move(key));
  }
  std::vector<UserId> fresh;
  for (const auto& key : keys) {
    UserId id;
    std::thread([&] { id = UserId::from_public_key(key); }).join();
    fresh.push_back(std::move(id));
  }
  for (std::size_t i = 1; i < fresh.size(); ++i) ASSERT_NE(fresh[i], fresh[0]) << i;
  std::vector<std::size_t> order;
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < keys.size(); ++i) order.push_back(i);
  for (int again = 0; again < 5; ++again) order.push_back(7);
  for (std::size_t n = 1; n <= 10; ++n)
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
  for (std::size_t i = keys.size(); i-- > 0;) order.push_back(i);
  for (const std::size_t i : order) EXPECT_EQ(UserId::from_public_key(keys[i]), fresh[i]) << "key " << i;
  // A key of another length is derived as it stands.
  std::vector<std::uint8_t> longer = keys[0];
  longer.push_back(0);
  EXPECT_NE(UserId::from_public_key(longer), fresh[0]);
  EXPECT_EQ(UserId::from_public_key(keys[0]), fresh[0]);
}

TEST(Permissions, DefaultsAndChecks) {
  const UserId u("alice"), other("bob");
  auto plain = Permissions::default_for_user(u);
  EXPECT_EQ(plain.owner, u);
  EXPECT_TRUE(plain.is_retrieve_allowed(u) && plain.is_update_allowed(u) && plain.is_delete_allowed(u));
  EXPECT_FALSE(plain.is_compute_allowed(u, "p"));
  EXPECT_TRUE(plain.compute.empty());

  auto with_program = Permissions::default_for_user(u, "p");
  EXPECT_TRUE(with_program.is_compute_allowed(u, "p"));
  EXPECT_FALSE(with_program.is_compute_allowed(u, "q"));
  EXPECT_FALSE(with_program.is_compute_allowed(other, "p"));

  // Membership, not ownership, grants the operations; only the owner may handle permissions.
  Permissions bare;
  bare.owner = u;
  EXPECT_FALSE(bare.is_retrieve_allowed(u));
  EXPECT_TRUE(bare.is_retrieve_permissions_allowed(u));
  auto member =
      std::move(bare).add_retrieve_permissions({{other}}).add_update_permissions({{other}}).add_delete_permissions(
          {{other}});
  EXPECT_TRUE(member.is_update_allowed(other));
  EXPECT_FALSE(member.is_update_permissions_allowed(other));
  EXPECT_FALSE(member.is_retrieve_permissions_allowed(other));

  // Identifiers are exact texts.
  EXPECT_FALSE(member.is_retrieve_allowed(UserId("Bob")));
  EXPECT_FALSE(member.is_retrieve_allowed(UserId("bob ")));
  EXPECT_FALSE(member.is_retrieve_allowed(UserId()));
  EXPECT_EQ(UserId(), UserId(""));
}

TEST(Permissions, AddingMergesSetsAndReplacesComputeEntries) {
  const UserId u("u");
  auto p = Permissions::default_for_user(UserId("o"))
               .add_retrieve_permissions({{u}})
               .add_retrieve_permissions({{u}})
               .add_compute_permissions({{u, ComputePermission{{"a"}}}})
               .add_compute_permissions({{u, ComputePermission{{"b"}}}});
  EXPECT_EQ(p.retrieve.size(), 2u);
  EXPECT_FALSE(p.is_compute_allowed(u, "a"));
  EXPECT_TRUE(p.is_compute_allowed(u, "b"));
}

TEST(Permissions, BothEncodingsRoundTripAndCollapseRepeats) {
  Permissions p;
  p.owner = UserId("o");
  p = std::move(p).add_retrieve_permissions({{UserId("u")}});
  auto compact = serde::compact::encode(p);
  auto fixed = serde::fixed::encode(p);
  ASSERT_TRUE(compact && fixed);
  // owner "o"; retrieve {u}; update {}; delete {}; compute {}.
  EXPECT_EQ(core::to_hex(*compact),
            "016f"
            "01"
            "0175"
            "00"
            "00"
            "00");
  EXPECT_EQ(core::to_hex(*fixed),
            "0100000000000000"
            "6f"
            "0100000000000000"
            "0100000000000000"
            "75"
            "0000000000000000"
            "0000000000000000"
            "0000000000000000");
  EXPECT_EQ(*serde::compact::decode<Permissions>(*compact), p);
  EXPECT_EQ(*serde::fixed::decode<Permissions>(*fixed), p);
  // A repeated element on the wire is held once.
  auto repeated = core::from_hex(
      "016f"
      "02"
      "0175"
      "0175"
      "00"
      "00"
      "00");
  auto decoded = serde::compact::decode<Permissions>(*repeated);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->retrieve.size(), 1u);
}

}  // namespace
