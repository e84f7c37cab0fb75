#include "error_mapping.hpp"

#include "errors.hpp"

namespace py_corvane_client::errors {

namespace {

PyObject* value_error() { return PyExc_ValueError; }
PyObject* runtime_error() { return PyExc_RuntimeError; }

// By variant name, in every enumeration that has the variant. A variant no row names raises
// `ComputeError` (the class).
constexpr VariantClass kByName[] = {
    {"DealerAuthentication", authentication_error},
    {"ResultNodeAuthentication", authentication_error},
    {"SecretsEncoding", value_error},
    {"EmptySecrets", value_error},
    {"DealerScheduling", dealer_error},
    {"DealerInitialization", dealer_error},
    {"DealerUnexpectedFinish", dealer_error},
    {"DealerUnexpectedError", dealer_error},
    {"ProgramNotFound", program_error},
    {"ProgramValidationFailed", program_error},
    {"InvalidProgram", program_error},
    {"ResultScheduling", result_error},
    {"ResultInitialization", result_error},
    {"ResultUnexpectedFinish", result_error},
    {"ResultUnexpectedError", result_error},
    {"SecretSharingInitialization", runtime_error},
    {"Unauthorized", permission_error},
    {"Transport", transport_error},
    {"TimedOut", timeout_error},
    {"PaymentVerification", payment_error},
};

// Storing a program reports a dealer's unexpected error as a compute failure.
constexpr VariantClass kStoreProgram[] = {
    {"DealerUnexpectedError", compute_error},
};

}  // namespace

const std::span<const VariantClass> kVariantClassesByName{kByName};

const ClassTable kStoreSecretErrorClasses{};
const ClassTable kUpdateSecretErrorClasses{};
const ClassTable kRetrieveSecretErrorClasses{};
const ClassTable kRetrievePermissionsErrorClasses{};
const ClassTable kDeleteSecretsErrorClasses{};
const ClassTable kStoreProgramErrorClasses{kStoreProgram};
const ClassTable kUpdatePermissionsErrorClasses{};
const ClassTable kComputeErrorClasses{};

python::ClassAccessor class_of(ClassTable table, std::string_view variant) {
  for (const auto rows : {table.own, kVariantClassesByName}) {
    for (const VariantClass& row : rows) {
      if (row.variant == variant) return row.cls;
    }
  }
  return compute_error;
}

python::Error map_error(ClassTable table, std::string_view variant, const std::string& display,
                        std::string_view context, std::vector<std::string> causes) {
  return python::Error::lazy(class_of(table, variant), std::string(context) + ": " + display, std::move(causes));
}

std::vector<std::string> cause_texts(const actask::GeneralError& e) {
  std::vector<std::string> out;
  for (const actask::GeneralError* c = e.source(); c != nullptr; c = c->source()) out.push_back(c->display());
  return out;
}

namespace {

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

template <class E>
python::Error apply(ClassTable table, const E& e, std::string_view context) {
  return map_error(table, e.variant_name(), e.display(), context, wrapped_causes(e));
}

}  // namespace

python::Error map_store_secret_error(ops::store_secret::errors::StoreSecretError e, std::string_view context) {
  return apply(kStoreSecretErrorClasses, e, context);
}
python::Error map_update_secret_error(ops::update_secret::errors::UpdateSecretError e, std::string_view context) {
  return apply(kUpdateSecretErrorClasses, e, context);
}
python::Error map_retrieve_secret_error(ops::retrieve_secret::errors::RetrieveSecretError e, std::string_view context) {
  return apply(kRetrieveSecretErrorClasses, e, context);
}
python::Error map_retrieve_permissions_error(ops::retrieve_permissions::errors::RetrievePermissionsError e,
                                             std::string_view context) {
  return apply(kRetrievePermissionsErrorClasses, e, context);
}
python::Error map_delete_secrets_error(ops::delete_secrets::errors::DeleteSecretsError e, std::string_view context) {
  return apply(kDeleteSecretsErrorClasses, e, context);
}
python::Error map_store_program_error(ops::store_program::errors::StoreProgramError e, std::string_view context) {
  return apply(kStoreProgramErrorClasses, e, context);
}
python::Error map_update_permissions_error(ops::update_permissions::errors::UpdatePermissionsError e,
                                           std::string_view context) {
  return apply(kUpdatePermissionsErrorClasses, e, context);
}
python::Error map_compute_error(ops::compute::errors::ComputeError e, std::string_view context) {
  return apply(kComputeErrorClasses, e, context);
}

}  // namespace py_corvane_client::errors
