// Which exception class each variant of each operation error enumeration raises.
//
// A variant raises the class its name has in every enumeration (`kVariantClassesByName`), unless
// its enumeration's own rows name another; a variant neither names raises `ComputeError` (the
// class), as every variant the operations leave unclassified does. `map_error` builds the lazy error: the class by the
// variant alone, the message "<context>: <display text of the error>", and below it the error's cause (the wrapped
// authentication or transport failure) as the exception's `__cause__`. It touches no Python object and may run on any
// thread.
//
// The typed mapping functions (`map_store_secret_error`, ...) apply these tables to the values of
// the runtime's operation error enumerations; the error is consumed.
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

python::Error map_store_secret_error(ops::store_secret::errors::StoreSecretError e, std::string_view context);
python::Error map_update_secret_error(ops::update_secret::errors::UpdateSecretError e, std::string_view context);
python::Error map_retrieve_secret_error(ops::retrieve_secret::errors::RetrieveSecretError e, std::string_view context);
python::Error map_retrieve_permissions_error(ops::retrieve_permissions::errors::RetrievePermissionsError e,
                                             std::string_view context);
python::Error map_delete_secrets_error(ops::delete_secrets::errors::DeleteSecretsError e, std::string_view context);
python::Error map_store_program_error(ops::store_program::errors::StoreProgramError e, std::string_view context);
python::Error map_update_permissions_error(ops::update_permissions::errors::UpdatePermissionsError e,
                                           std::string_view context);
python::Error map_compute_error(ops::compute::errors::ComputeError e, std::string_view context);

}  // namespace py_corvane_client::errors
