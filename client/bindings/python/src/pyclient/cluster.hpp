// `ClusterDescriptor`, `PreprocessingConfig` and `PreprocessingProtocolConfig`: read-only views of
// a cluster's descriptor, made by `CorvaneClient.cluster_information`. No constructors; every getter
// returns a new object or value.
#pragma once

#include "cvm_runtime/cluster_descriptor/cluster_descriptor.hpp"
#include "python/error.hpp"

namespace py_corvane_client::pyclient {

struct ClusterDescriptorClass {
  using Value = cvm_runtime::cluster_descriptor::ClusterDescriptor;
  static python::Result<python::Object> build_type();
};

struct PreprocessingConfigClass {
  using Value = cvm_runtime::cluster_descriptor::PreprocessingConfig;
  static python::Result<python::Object> build_type();
};

struct PreprocessingProtocolConfigClass {
  using Value = cvm_runtime::cluster_descriptor::PreprocessingProtocolConfig;
  static python::Result<python::Object> build_type();
};

// A new `ClusterDescriptor` over a copy of `d` (interpreter lock held).
python::Result<python::Object> cluster_descriptor_to_py(const cvm_runtime::cluster_descriptor::ClusterDescriptor& d);

}  // namespace py_corvane_client::pyclient
