// Who owns a stored set of secrets and who may retrieve, update, delete or compute with it.
//
// Wire (compact and fixed-width alike, only the width of counts differs): `owner`, `retrieve`,
// `update`, `delete`, `compute`; a set is its count then its elements, the compute map its count
// then each user followed by the programs. Sets and maps are ordered here, so the bytes of a
// record are the same in every process (they are signed inside store and update-permissions
// requests). Decoding collapses a repeated element into one; for a repeated compute key the later
// entry wins.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "cvm_runtime/users/user_id.hpp"

namespace cvm_runtime::permissions {

using users::UserId;

namespace detail {
template <class Tag>
struct UserPermission {
  UserId user_id;
  template <class Ar>
  void fields(Ar& ar) {
    ar(user_id);
  }
  friend auto operator<=>(const UserPermission&, const UserPermission&) = default;
  friend bool operator==(const UserPermission&, const UserPermission&) = default;
};
}  // namespace detail

using RetrievePermission = detail::UserPermission<struct RetrieveTag>;
using UpdatePermission = detail::UserPermission<struct UpdateTag>;
using DeletePermission = detail::UserPermission<struct DeleteTag>;

struct ComputePermission {
  std::set<std::string> programs;
  template <class Ar>
  void fields(Ar& ar) {
    ar(programs);
  }
  friend bool operator==(const ComputePermission&, const ComputePermission&) = default;
};

struct Permissions {
  UserId owner;
  std::set<RetrievePermission> retrieve;
  std::set<UpdatePermission> update;
  std::set<DeletePermission> delete_;
  std::map<UserId, ComputePermission> compute;

  // The owner may do everything; with a program, the owner may also run it.
  static Permissions default_for_user(const UserId& user, const std::optional<std::string>& program = std::nullopt) {
    Permissions p;
    p.owner = user;
    p.retrieve.insert({user});
    p.update.insert({user});
    p.delete_.insert({user});
    if (program) p.compute[user].programs.insert(*program);
    return p;
  }

  // Set union; an element already present changes nothing.
  Permissions add_retrieve_permissions(std::set<RetrievePermission> users) && {
    retrieve.merge(users);
    return std::move(*this);
  }
  Permissions add_update_permissions(std::set<UpdatePermission> users) && {
    update.merge(users);
    return std::move(*this);
  }
  Permissions add_delete_permissions(std::set<DeletePermission> users) && {
    delete_.merge(users);
    return std::move(*this);
  }
  // A user's entry is replaced as a whole; program sets are not merged.
  Permissions add_compute_permissions(std::map<UserId, ComputePermission> entries) && {
    for (auto& [user, permission] : entries) compute.insert_or_assign(user, std::move(permission));
    return std::move(*this);
  }

  // Membership only: being the owner grants none of these.
  bool is_retrieve_allowed(const UserId& user) const { return retrieve.contains({user}); }
  bool is_update_allowed(const UserId& user) const { return update.contains({user}); }
  bool is_delete_allowed(const UserId& user) const { return delete_.contains({user}); }
  bool is_compute_allowed(const UserId& user, const std::string& program) const {
    auto it = compute.find(user);
    return it != compute.end() && it->second.programs.contains(program);
  }
  // Only the owner may read or change the permissions.
  bool is_retrieve_permissions_allowed(const UserId& user) const { return user == owner; }
  bool is_update_permissions_allowed(const UserId& user) const { return user == owner; }

  template <class Ar>
  void fields(Ar& ar) {
    ar(owner, retrieve, update, delete_, compute);
  }
  friend bool operator==(const Permissions&, const Permissions&) = default;
  std::string debug() const { return "Permissions { owner: " + owner.debug() + ", .. }"; }
};

}  // namespace cvm_runtime::permissions
