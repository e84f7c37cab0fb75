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

python::Error map_operation_error(const actask::GeneralError& e, std::string_view context) {
  return python::Error::runtime_error(std::string(context) + ": " + e.display()).caused_by(cause_texts(e));
}

}  // namespace py_corvane_client::errors
