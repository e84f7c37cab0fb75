// Which exception class each variant of each operation error enumeration raises.
//
// A variant raises the class its name has in every enumeration (`kVariantClassesByName`), unless
// its enumeration's own rows name another; a variant neither names raises `ComputeError` (the
// class), as every variant the operations leave unclassified does. `map_error` builds the lazy error: the class by the
// variant alone, the message "<context>: <display text of the error>", and below it the error's cause (the wrapped
// authentication or transport failure) as the exception's `__cause__`. It touches no Python object and may run on any
// thread.
//
// `map_operation_error` applies these tables to the values of the runtime's operation error
// enumerations, each by its own table (`classes_of`).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actask/error.hpp"

#include "cvm_runtime/actions/compute/errors.hpp"
#include "cvm_runtime/actions/delete_secrets/errors.hpp"
#include "cvm_runtime/actions/retrieve_permissions/errors.hpp"
#include "cvm_runtime/actions/retrieve_secret/errors.hpp"
#include "cvm_runtime/actions/store_program/errors.hpp"
#include "cvm_runtime/actions/store_secret/errors.hpp"
#include "cvm_runtime/actions/update_permissions/errors.hpp"
#include "cvm_runtime/actions/update_secret/errors.hpp"
#include "python/error.hpp"

namespace py_corvane_client::errors {

struct VariantClass {
  std::string_view variant;
  python::ClassAccessor cls;
};

// The classes by variant name, shared by all the enumerations.
extern const std::span<const VariantClass> kVariantClassesByName;

// One enumeration's classes: where its own rows differ from the shared ones.
struct ClassTable {
  std::span<const VariantClass> own;
};

extern const ClassTable kStoreSecretErrorClasses;
extern const ClassTable kUpdateSecretErrorClasses;
extern const ClassTable kRetrieveSecretErrorClasses;
extern const ClassTable kRetrievePermissionsErrorClasses;
extern const ClassTable kDeleteSecretsErrorClasses;
extern const ClassTable kStoreProgramErrorClasses;
extern const ClassTable kUpdatePermissionsErrorClasses;
extern const ClassTable kComputeErrorClasses;

// The class of `variant` in `table`: its own row, else the shared row, else `ComputeError`.
python::ClassAccessor class_of(ClassTable table, std::string_view variant);

python::Error map_error(ClassTable table, std::string_view variant, const std::string& display,
                        std::string_view context, std::vector<std::string> causes = {});

// The texts of the failures below a general error, outermost first: its chain of causes.
std::vector<std::string> cause_texts(const actask::GeneralError& e);

namespace ops = cvm_runtime::actions;

// The table of each operation's error enumeration.
inline ClassTable classes_of(const ops::store_secret::errors::StoreSecretError&) { return kStoreSecretErrorClasses; }
inline ClassTable classes_of(const ops::update_secret::errors::UpdateSecretError&) { return kUpdateSecretErrorClasses; }
inline ClassTable classes_of(const ops::retrieve_secret::errors::RetrieveSecretError&) {
  return kRetrieveSecretErrorClasses;
}
inline ClassTable classes_of(const ops::retrieve_permissions::errors::RetrievePermissionsError&) {
  return kRetrievePermissionsErrorClasses;
}
inline ClassTable classes_of(const ops::delete_secrets::errors::DeleteSecretsError&) {
  return kDeleteSecretsErrorClasses;
}
inline ClassTable classes_of(const ops::store_program::errors::StoreProgramError&) { return kStoreProgramErrorClasses; }
inline ClassTable classes_of(const ops::update_permissions::errors::UpdatePermissionsError&) {
  return kUpdatePermissionsErrorClasses;
}
inline ClassTable classes_of(const ops::compute::errors::ComputeError&) { return kComputeErrorClasses; }

template <class E>
concept OperationError = requires(const E& e) {
  classes_of(e);
};

namespace detail {

template <class E>
constexpr bool has_variant(std::string_view name) {
  for (std::string_view v : E::variant_names) {
    if (v == name) return true;
  }
  return false;
}

// The failures below an operation error: the authentication error of `DealerAuthentication` or
// `ResultNodeAuthentication`, or the transport error of `Transport`, and then the causes the client's
// own step recorded (why the cluster's descriptor could not be had, say).
template <class E>
std::vector<std::string> wrapped_causes(const E& e) {
  std::vector<std::string> out;
  if constexpr (has_variant<E>("DealerAuthentication")) {
    if (const auto* a = e.template get_if<"DealerAuthentication">()) out.push_back(a->error.display());
  }
  if constexpr (has_variant<E>("ResultNodeAuthentication")) {
    if (const auto* a = e.template get_if<"ResultNodeAuthentication">()) out.push_back(a->error.display());
  }
  if constexpr (has_variant<E>("Transport")) {
    if (const auto* t = e.template get_if<"Transport">()) out.push_back(t->error.display());
  }
  for (const std::string& cause : e.causes)
    if (!cause.empty()) out.push_back(cause);
  return out;
}

}  // namespace detail

// An operation's error by its enumeration's table, with the failures it wraps as causes.
template <OperationError E>
python::Error map_operation_error(const E& e, std::string_view context) {
  return map_error(classes_of(e), e.variant_name(), e.display(), context, detail::wrapped_causes(e));
}

// A general error (the client's own steps) raises RuntimeError "<context>: <display>", its chain
// of causes below it.
python::Error map_operation_error(const actask::GeneralError& e, std::string_view context);

}  // namespace py_corvane_client::errors
