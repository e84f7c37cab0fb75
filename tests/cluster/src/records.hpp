// What a node keeps: stored secrets per store id (each secret's particle and the node's shares of
// its blinding factors, one entry per leaf), their permissions, and the stores and updates it has
// been asked to take part in but whose particles have not arrived yet.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "basic_types/types/representations.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/uuid.hpp"
#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace test_cluster {

using Reference = execution_engine::jit_compiler::SecretReferenceIdentifier;

struct StoredSecret {
  std::vector<variables::EncodedBlindingFactorShares> shares;  // per leaf
  basic_types::EncodedParticleValue particle;
};

struct StoredItem {
  cvm_runtime::permissions::Permissions permissions;
  std::map<std::string, StoredSecret> secrets;
};

struct PendingStore {
  cvm_runtime::users::UserId user;
  cvm_runtime::permissions::Permissions permissions;  // store only
  std::optional<cvm_runtime::Uuid> store_id;          // update only
  // The node's shares per secret reference (input name, 0, leaf).
  std::map<Reference, variables::EncodedBlindingFactorShares> shares;
};

struct Records {
  std::map<cvm_runtime::Uuid, StoredItem> items;
  std::map<cvm_runtime::Uuid, PendingStore> pending;
  // Store-program operations announced to the dealer: the scheduling user and the program id.
  std::map<cvm_runtime::Uuid, std::pair<cvm_runtime::users::UserId, std::string>> pending_programs;
};

}  // namespace test_cluster
