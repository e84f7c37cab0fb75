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

  template <class Ar>
  void fields(Ar& ar) {
    ar(owner, retrieve, update, delete_, compute);
  }
  friend bool operator==(const Permissions&, const Permissions&) = default;
  std::string debug() const { return "Permissions { owner: " + owner.debug() + ", .. }"; }
};

}  // namespace cvm_runtime::permissions
