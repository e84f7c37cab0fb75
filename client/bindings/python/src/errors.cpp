#include "errors.hpp"

#include "python/module.hpp"

namespace py_corvane_client::errors {

namespace {

struct ClassDef {
  const char* qualified_name;
  const char* doc;
};

PyObject* get_or_create(PyObject*& cell, const ClassDef& def) {
  if (cell == nullptr) {
    auto cls = python::new_exception_class(def.qualified_name, def.doc, PyExc_RuntimeError);
    if (!cls) {
      PyErr_SetString(PyExc_RuntimeError, "Failed to initialize new exception type.");
      return nullptr;
    }
    cell = cls->release();  // kept for the life of the process
  }
  return cell;
}

#define CORVANE_EXCEPTION_CLASS(fn, qualified, text) \
  PyObject* fn##_cell = nullptr;                     \
  constexpr ClassDef fn##_def{qualified, text};

CORVANE_EXCEPTION_CLASS(authentication, "py_corvane_client.AuthenticationError",
                        "Error related to authentication: invalid password, public key, or other internal errors")
CORVANE_EXCEPTION_CLASS(dealer, "py_corvane_client.DealerError",
                        "Error related to the dealer: initialization, scheduling, unexpected errors")
CORVANE_EXCEPTION_CLASS(compute, "py_corvane_client.ComputeError",
                        "Error related to the computation: initialization, scheduling, or other internal errors")
CORVANE_EXCEPTION_CLASS(program, "py_corvane_client.ProgramError", "Program not found or invalid")
CORVANE_EXCEPTION_CLASS(timeout, "py_corvane_client.TimeoutError", "Timed out")
CORVANE_EXCEPTION_CLASS(permission, "py_corvane_client.PermissionError", "Missing permission errors")
CORVANE_EXCEPTION_CLASS(payment, "py_corvane_client.PaymentError",
                        "Payment-related errors: missing funds or other errors")
CORVANE_EXCEPTION_CLASS(result, "py_corvane_client.ResultError", "Errors related to fetching computation results")
CORVANE_EXCEPTION_CLASS(transport, "py_corvane_client.TransportError", "Transport layer errors")
#undef CORVANE_EXCEPTION_CLASS

}  // namespace

PyObject* authentication_error() { return get_or_create(authentication_cell, authentication_def); }
PyObject* dealer_error() { return get_or_create(dealer_cell, dealer_def); }
PyObject* compute_error() { return get_or_create(compute_cell, compute_def); }
PyObject* program_error() { return get_or_create(program_cell, program_def); }
PyObject* timeout_error() { return get_or_create(timeout_cell, timeout_def); }
PyObject* permission_error() { return get_or_create(permission_cell, permission_def); }
PyObject* payment_error() { return get_or_create(payment_cell, payment_def); }
PyObject* result_error() { return get_or_create(result_cell, result_def); }
PyObject* transport_error() { return get_or_create(transport_cell, transport_def); }

python::Result<void> register_classes(PyObject* module) {
  static constexpr python::ModuleEntry entries[] = {
      {"AuthenticationError", authentication_error},
      {"DealerError", dealer_error},
      {"ComputeError", compute_error},
      {"ProgramError", program_error},
      {"TimeoutError", timeout_error},
      {"PermissionError", permission_error},
      {"PaymentError", payment_error},
      {"ResultError", result_error},
  };
  return python::add_all_to_module(module, entries);
}

}  // namespace py_corvane_client::errors
