// What a node keeps: stored secrets per store id (each secret's particle and the node's shares of
// its blinding factors, one entry per leaf), their permissions, and the stores and updates it has
// been asked to take part in but whose particles have not arrived yet (and the computations that
// wait for the particles of their own secrets).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "basic_types/types/representations.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/uuid.hpp"
#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "requests.hpp"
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

// A computation whose request carried secrets of its own: the node has handed the dealer its
// shares of their blinding factors and waits for its particles.
struct PendingCompute {
  cvm_runtime::users::UserId user;
  ComputeRequest request;
  std::map<Reference, variables::EncodedBlindingFactorShares> shares;
};

struct Records {
  std::map<cvm_runtime::Uuid, StoredItem> items;
  std::map<cvm_runtime::Uuid, PendingStore> pending;
  std::map<cvm_runtime::Uuid, PendingCompute> pending_computes;
  // Store-program operations announced to the dealer: the scheduling user and the program id.
  std::map<cvm_runtime::Uuid, std::pair<cvm_runtime::users::UserId, std::string>> pending_programs;
};

}  // namespace test_cluster
