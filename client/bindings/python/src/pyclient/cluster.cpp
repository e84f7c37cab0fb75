#include "pyclient/cluster.hpp"

#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client::pyclient {

namespace {

using CD = python::Native<ClusterDescriptorClass>;
using PC = python::Native<PreprocessingConfigClass>;
using PP = python::Native<PreprocessingProtocolConfigClass>;
using cvm_runtime::cluster_descriptor::PreprocessingConfig;
using cvm_runtime::cluster_descriptor::PreprocessingProtocolConfig;

python::Result<python::Object> from_u64(std::uint64_t v) { return python::checked(PyLong_FromUnsignedLongLong(v)); }

python::Result<python::Object> get_id(PyObject* self) {
  return python::from_string(cvm_runtime::uuid_text(CD::value(self).id));
}

python::Result<python::Object> get_parties(PyObject* self) {
  auto set = python::checked(PySet_New(nullptr));
  if (!set) return set;
  for (const auto& party : CD::value(self).parties) {
    auto text = python::from_string(party.to_base58());
    if (!text) return text;
    if (PySet_Add(set->get(), text->get()) != 0) return python::fetch_error();
  }
  return set;
}

python::Result<python::Object> get_prime(PyObject* self) {
  return python::from_string(math::variant_name(CD::value(self).prime));
}

python::Result<python::Object> get_degree(PyObject* self) { return from_u64(CD::value(self).polynomial_degree); }
python::Result<python::Object> get_kappa(PyObject* self) { return from_u64(CD::value(self).kappa); }
python::Result<python::Object> get_preprocessing(PyObject* self) { return PC::create(CD::value(self).preprocessing); }

template <PreprocessingProtocolConfig PreprocessingConfig::*Field>
python::Result<python::Object> get_protocol(PyObject* self) {
  return PP::create(PC::value(self).*Field);
}

python::Result<python::Object> get_batch_size(PyObject* self) { return from_u64(PP::value(self).batch_size); }

#define PREP_DOC(NAME, RETURNS)                                                                                   \
  "The " NAME " generation protocol configuration.\n\nReturns\n-------\nPreprocessingProtocolConfig\n  The " NAME \
  " protocol configuration.\n\nExample\n-------\n\n.. code-block:: py3\n\n"                                       \
  "    cluster = await client.cluster_information(cluster_id)\n"                                                  \
  "    print(cluster.preprocessing." RETURNS ".batch_size)"

PyGetSetDef g_descriptor_getset[] = {
    {"id", python::getter<get_id>, nullptr,
     "The cluster identifier.\n\nReturns\n-------\nstr\n  The cluster id.\n\nExample\n-------\n\n"
     ".. code-block:: py3\n\n    print(cluster.id)\n\n.. code-block:: text\n\n"
     "    >>> 6f4f6e33-5a6a-4c8b-9a1e-2f3c1d0e9b7a",
     nullptr},
    {"parties", python::getter<get_parties>, nullptr,
     "The identifiers of the cluster's parties (nodes).\n\nReturns\n-------\nset of str\n  The party ids.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    print(cluster.parties)\n\n.. code-block:: text\n\n"
     "    >>> {'12D3KooWJtRXjmS...', '12D3KooWHSJk1uF...', '12D3KooWQ7Y8fnX...'}",
     nullptr},
    {"prime", python::getter<get_prime>, nullptr,
     "The identifier of the prime used in the cluster.\n\nReturns\n-------\nstr\n  The prime's name.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    print(cluster.prime)\n\n.. code-block:: text\n\n"
     "    >>> U256SafePrime",
     nullptr},
    {"polynomial_degree", python::getter<get_degree>, nullptr,
     "The degree of the polynomial used for linear secret sharing; it is tied to the security\n"
     "threshold of the network.\n\nReturns\n-------\nint\n  The polynomial degree.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    print(cluster.polynomial_degree)\n\n"
     ".. code-block:: text\n\n    >>> 1",
     nullptr},
    {"kappa", python::getter<get_kappa>, nullptr,
     "The statistical security parameter.\n\nReturns\n-------\nint\n  Kappa.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    print(cluster.kappa)\n\n.. code-block:: text\n\n    >>> 40",
     nullptr},
    {"preprocessing", python::getter<get_preprocessing>, nullptr,
     "The preprocessing configuration: the batch sizes of the preprocessing material (alpha,\n"
     "lambda, comparison, division, modulo and public output equality).\n\n"
     "Returns\n-------\nPreprocessingConfig\n  The preprocessing configuration.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_preprocessing_getset[] = {
    {"alpha", python::getter<get_protocol<&PreprocessingConfig::alpha>>, nullptr, PREP_DOC("ALPHA", "alpha"), nullptr},
    {"lambda_protocol", python::getter<get_protocol<&PreprocessingConfig::lambda>>, nullptr,
     PREP_DOC("LAMBDA", "lambda_protocol"), nullptr},
    {"compare", python::getter<get_protocol<&PreprocessingConfig::compare>>, nullptr,
     PREP_DOC("PREP-COMPARE", "compare"), nullptr},
    {"division_integer_secret", python::getter<get_protocol<&PreprocessingConfig::division_integer_secret>>, nullptr,
     PREP_DOC("PREP-DIV-INT-SECRET", "division_integer_secret"), nullptr},
    {"modulo", python::getter<get_protocol<&PreprocessingConfig::modulo>>, nullptr, PREP_DOC("PREP-MODULO", "modulo"),
     nullptr},
    {"share_to_particle", python::getter<get_protocol<&PreprocessingConfig::share_to_particle>>, nullptr,
     "The PREP-SHARE-TO-PARTICLE generation protocol configuration.", nullptr},
    {"public_output_equality", python::getter<get_protocol<&PreprocessingConfig::public_output_equality>>, nullptr,
     PREP_DOC("PREP-PUBLIC-OUTPUT-EQUALITY", "public_output_equality"), nullptr},
    {"truncpr", python::getter<get_protocol<&PreprocessingConfig::truncpr>>, nullptr,
     "The PREP-TRUNCPR generation protocol configuration", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_protocol_getset[] = {
    {"batch_size", python::getter<get_batch_size>, nullptr,
     "The number of elements generated on every run of the preprocessing protocol.\n\n"
     "Returns\n-------\nint\n  The batch size.\n\nExample\n-------\n\n.. code-block:: py3\n\n"
     "    print(cluster.preprocessing.alpha.batch_size)\n\n.. code-block:: text\n\n    >>> 1024",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kDescriptorDoc =
    "This is a :py:class:`ClusterDescriptor` class that holds the attributes that describe the\n"
    "cluster configuration: the cluster id, the security parameters (statistical security and\n"
    "security threshold), the parties (nodes) of the cluster and the preprocessing configuration.\n\n"
    "It is returned by :py:meth:`CorvaneClient.cluster_information`.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n    cluster = await client.cluster_information(cluster_id)";

constexpr const char* kPreprocessingDoc =
    "This is a :py:class:`PreprocessingConfig` class: the configuration of each preprocessing\n"
    "protocol (alpha, lambda, comparison, division, modulo and public output equality). Each\n"
    "protocol gives its own :py:class:`PreprocessingProtocolConfig`.";

constexpr const char* kProtocolDoc =
    "This is a :py:class:`PreprocessingProtocolConfig` class: the configuration of one protocol.";

}  // namespace

python::Result<python::Object> ClusterDescriptorClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.ClusterDescriptor", sizeof(CD::Holder))
      .doc(kDescriptorDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(CD::dealloc))
      .slot(Py_tp_getset, g_descriptor_getset)
      .build();
}

python::Result<python::Object> PreprocessingConfigClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.PreprocessingConfig", sizeof(PC::Holder))
      .doc(kPreprocessingDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(PC::dealloc))
      .slot(Py_tp_getset, g_preprocessing_getset)
      .build();
}

python::Result<python::Object> PreprocessingProtocolConfigClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.PreprocessingProtocolConfig", sizeof(PP::Holder))
      .doc(kProtocolDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(PP::dealloc))
      .slot(Py_tp_getset, g_protocol_getset)
      .build();
}

python::Result<python::Object> cluster_descriptor_to_py(const cvm_runtime::cluster_descriptor::ClusterDescriptor& d) {
  return CD::create(d);
}

}  // namespace py_corvane_client::pyclient
