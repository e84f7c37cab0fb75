// The permissions record of a stored item, as the Python class needs it: owner, the users allowed
// to retrieve, update and delete, and per user the programs it may compute with.
//
// The runtime's record (`cvm_runtime::permissions::Permissions`, with its wire forms) does not
// carry these operations yet; this one has the same fields and the operations, converts to and
// from the runtime's (permissions.hpp), and gives way to the runtime's type once its operations
// exist.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace py_corvane_client::record {

using UserId = std::string;

struct ComputePermission {
  std::set<std::string> programs;
  friend bool operator==(const ComputePermission&, const ComputePermission&) = default;
};

struct Permissions {
  UserId owner;
  std::set<UserId> retrieve;
  std::set<UserId> update;
  std::set<UserId> remove;  // the `delete` set
  std::map<UserId, ComputePermission> compute;

  static Permissions default_for_user(const UserId& user, const std::optional<std::string>& program) {
    Permissions p;
    p.owner = user;
    p.retrieve.insert(user);
    p.update.insert(user);
    p.remove.insert(user);
    if (program) p.compute[user].programs.insert(*program);
    return p;
  }
  // Unions: entries already present stay.
  void add_retrieve_permissions(const std::set<UserId>& users) { retrieve.insert(users.begin(), users.end()); }
  void add_update_permissions(const std::set<UserId>& users) { update.insert(users.begin(), users.end()); }
  void add_delete_permissions(const std::set<UserId>& users) { remove.insert(users.begin(), users.end()); }
  // A user already present gets the new program set (not merged).
  void add_compute_permissions(const std::map<UserId, ComputePermission>& entries) {
    for (const auto& [user, permission] : entries) compute.insert_or_assign(user, permission);
  }

  bool is_retrieve_allowed(const UserId& u) const { return retrieve.contains(u); }
  bool is_update_allowed(const UserId& u) const { return update.contains(u); }
  bool is_delete_allowed(const UserId& u) const { return remove.contains(u); }
  bool is_compute_allowed(const UserId& u, const std::string& program) const {
    auto it = compute.find(u);
    return it != compute.end() && it->second.programs.contains(program);
  }
  bool is_retrieve_permissions_allowed(const UserId& u) const { return owner == u; }
  bool is_update_permissions_allowed(const UserId& u) const { return owner == u; }

  friend bool operator==(const Permissions&, const Permissions&) = default;
};

}  // namespace py_corvane_client::record
