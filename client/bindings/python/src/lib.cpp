/*
 * Creates the Python extension module object and fills it. `create_module` makes a bare module
 * from a static definition, passes it to `module_init`, and publishes it in `g_module` only once
 * the whole registration table has run. The table's steps share one signature, so classes, the
 * `version` function and the registrars of other namespaces go through the same loop and the same
 * error path. A failure travels as a `python::Result` until `create_module` turns it into a
 * pending Python exception and a null return.
 */
#include "lib.hpp"

#include "errors.hpp"
#include "keys.hpp"
#include "permissions.hpp"
#include "program_bindings.hpp"
#include "public_variables/mod.hpp"
#include "pyclient/cluster.hpp"
#include "pyclient/config.hpp"
#include "pyclient/corvane_client.hpp"
#include "pyclient/events.hpp"
#include "python/module.hpp"
#include "python/native.hpp"
#include "secrets/mod.hpp"

namespace py_corvane_client {

namespace {

// Non-null only after a complete initialisation. It owns a reference that is not given back here,
// so the module object outlives its removal from `sys.modules`.
PyObject* g_module = nullptr;  // the process-wide once-cell of the module

PyObject* version(PyObject*, PyObject*) noexcept { return PyUnicode_FromString(kModuleVersion); }

// Must have static storage, because the function object keeps a pointer to it. Python reads the
// text before the `--` line as the signature.
PyMethodDef g_version_def{"version", python::cfunction(version), METH_NOARGS,
                          "version()\n--\n\nReturn the version of this SDK client.\n\n\nReturns\n-------\nstr\n"
                          "   The version of this build.\n\n\nExample\n-------\n\n.. code-block:: py3\n\n"
                          "    py_corvane_client.version()"};

// The method table is null because `add_version` attaches the one function later. The size 0 means
// no per-module state, which fits a module kept in one process-wide pointer.
PyModuleDef g_module_def{PyModuleDef_HEAD_INIT,
                         "py_corvane_client",
                         "Corvane Client Python module.",
                         0,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};

template <class Class>
python::Result<void> add_class(PyObject* module, const char* name) {
  PyObject* t = python::Native<Class>::type();
  if (t == nullptr) return python::fetch_error();
  return python::add_to_module(module, name, t);
}

python::Result<void> add_version(PyObject* module) {
  auto f = python::new_function(&g_version_def, module);
  if (!f) return std::unexpected(std::move(f.error()));
  return python::add_to_module(module, "version", f->get());
}

}  // namespace

python::Result<void> module_init(PyObject* module) {
  using Step = python::Result<void> (*)(PyObject*);
  // The registration table, in order.
  static constexpr Step steps[] = {
      [](PyObject* m) { return add_class<pyclient::CorvaneClientClass>(m, "CorvaneClient"); },
      [](PyObject* m) { return add_class<keys::UserKey>(m, "UserKey"); },
      [](PyObject* m) { return add_class<keys::NodeKey>(m, "NodeKey"); },
      [](PyObject* m) { return add_class<pyclient::FinalResultClass>(m, "FinalResult"); },
      [](PyObject* m) { return add_class<pyclient::ComputeScheduledEventClass>(m, "ComputeScheduledEvent"); },
      [](PyObject* m) { return add_class<pyclient::ComputeFinishedEventClass>(m, "ComputeFinishedEvent"); },
      [](PyObject* m) { return add_class<ProgramBindingsClass>(m, "ProgramBindings"); },
      [](PyObject* m) { return add_class<pyclient::ConnectionModeClass>(m, "ConnectionMode"); },
      [](PyObject* m) { return add_class<permissions::PermissionsClass>(m, "Permissions"); },
      [](PyObject* m) { return add_class<pyclient::PaymentsConfigClass>(m, "PaymentsConfig"); },
      [](PyObject* m) { return add_class<pyclient::PreprocessingConfigClass>(m, "PreprocessingConfig"); },
      [](PyObject* m) {
        return add_class<pyclient::PreprocessingProtocolConfigClass>(m, "PreprocessingProtocolConfig");
      },
      [](PyObject* m) { return add_class<pyclient::ClusterDescriptorClass>(m, "ClusterDescriptor"); },
      add_version,
      secrets::register_classes,
      public_variables::register_classes,
      errors::register_classes,
  };
  for (Step step : steps) {
    // Nothing is rolled back here: what earlier steps added stays on the module, and
    // `create_module` then drops that module.
    if (auto r = step(module); !r) return r;
  }
  return {};
}

PyObject* create_module() noexcept {
  try {
    if (g_module != nullptr) {
      PyErr_SetString(PyExc_ImportError, "py_corvane_client may only be initialized once per interpreter process");
      return nullptr;
    }
    python::Object module = python::Object::steal(PyModule_Create(&g_module_def));
    if (!module) return nullptr;
    // `g_module` is still null on this path, so a failed import does not block a later attempt.
    if (auto r = module_init(module.get()); !r) {
      std::move(r.error()).restore();
      return nullptr;
    }
    // Copying the handle takes a second reference, which `release` leaves in the cell; the
    // original one goes to the caller below.
    g_module = python::Object(module).release();  // the once-cell keeps its own reference
    return module.release();
  } catch (...) {
    // The function is `noexcept`, so an exception passing this point would end the process instead
    // of failing the import.
    PyErr_SetString(PyExc_RuntimeError, "internal error while initialising py_corvane_client");
    return nullptr;
  }
}

}  // namespace py_corvane_client
