// The module's entry point, the one symbol the extension exports.
#include "lib.hpp"

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_py_corvane_client() {
  return py_corvane_client::create_module();
}
