#include "pyclient/events.hpp"

#include "basic_types/types/kind.hpp"
#include "errors.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client::pyclient {

namespace {

using SE = python::Native<ComputeScheduledEventClass>;
using FE = python::Native<ComputeFinishedEventClass>;
using FR = python::Native<FinalResultClass>;
using basic_types::QuonValueKind;
using basic_types::UserValue;

template <QuonValueKind K>
python::Result<python::Object> big(const UserValue& v) {
  return python::from_big_int(python::BigInt(v.get_if<K>()->value()));
}

// The text of a value that has no Python form, or none.
std::optional<std::string> unconvertible(const UserValue& v) {
  switch (v.discriminant()) {
    case QuonValueKind::SecretBlob:
      return std::string(basic_types::kind_name(v.discriminant())) +
             " is a blob and cannot be converted into a primitive value";
    case QuonValueKind::Array:
      for (const auto& e : v.as_array()->values)
        if (auto bad = unconvertible(e)) return bad;
      return std::nullopt;
    case QuonValueKind::Tuple: {
      const auto* t = v.as_tuple();
      if (auto bad = unconvertible(t->left())) return bad;
      return unconvertible(t->right());
    }
    default:
      return std::nullopt;
  }
}

python::Result<python::Object> get_scheduled_uuid(PyObject* self) {
  return python::from_string(cvm_runtime::uuid_text(SE::value(self)));
}
python::Result<python::Object> get_finished_uuid(PyObject* self) {
  return python::from_string(cvm_runtime::uuid_text(FE::value(self).compute_id));
}
python::Result<python::Object> get_result(PyObject* self) { return FR::create(FE::value(self).outputs); }

python::Result<python::Object> get_value(PyObject* self) {
  auto dict = python::checked(PyDict_New());
  if (!dict) return dict;
  for (const auto& [name, value] : FR::value(self)) {
    auto o = output_to_py(value);
    if (!o) return o;
    if (PyDict_SetItemString(dict->get(), name.c_str(), o->get()) != 0) return python::fetch_error();
  }
  return dict;
}

constexpr const char* kLoopExample =
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    compute_id = await client.compute(cluster_id, bindings, [store_id], secrets, public_variables)\n"
    "    while True:\n"
    "        event = await client.next_compute_event()\n"
    "        if isinstance(event, corvane.ComputeFinishedEvent) and event.uuid == compute_id:\n"
    "            print(f\"The result is {event.result.value}\")\n"
    "            break\n\n"
    ".. code-block:: text\n\n    >>> The result is {'my_output': 42}";

const std::string kFinishedUuidDoc =
    std::string("The computation's UUID.\n\nReturns\n-------\nstr\n  The UUID.\n\n") + kLoopExample;
const std::string kResultDoc =
    std::string(
        "The computation's result as a :py:class:`FinalResult`, whose :py:attr:`FinalResult.value`\n"
        "gives the wrapped value.\n\nReturns\n-------\nFinalResult\n  The result.\n\n") +
    kLoopExample;
const std::string kValueDoc =
    std::string(
        "The resulting value of a computation, returned as a dict.\n\nReturns\n-------\ndict\n  The outputs by "
        "name.\n\n") +
    kLoopExample;

PyGetSetDef g_scheduled_getset[] = {
    {"uuid", python::getter<get_scheduled_uuid>, nullptr,
     "The computation's UUID, the same as :py:meth:`CorvaneClient.compute` returned.\n\n"
     "Returns\n-------\nstr\n  The UUID.\n\nExample\n-------\n\n.. code-block:: py3\n\n"
     "    compute_id = await client.compute(cluster_id, bindings, [store_id], secrets, public_variables)\n"
     "    event = await client.next_compute_event()\n    print(event.uuid)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_finished_getset[] = {
    {"uuid", python::getter<get_finished_uuid>, nullptr, kFinishedUuidDoc.c_str(), nullptr},
    {"result", python::getter<get_result>, nullptr, kResultDoc.c_str(), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_result_getset[] = {
    {"value", python::getter<get_value>, nullptr, kValueDoc.c_str(), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

ComputeOutcome outcome_of(corvane_client::ComputeFinished&& finished) { return std::move(finished.outputs); }

std::expected<void, python::Error> check_outputs(const cvm_runtime::Uuid& id,
                                                 const corvane_client::ComputeOutputs& outputs) {
  for (const auto& [name, value] : outputs) {
    if (auto bad = unconvertible(value)) {
      return std::unexpected(python::Error::lazy(errors::compute_error, "reading computation output: " + *bad +
                                                                            " (output '" + name + "' of computation " +
                                                                            cvm_runtime::uuid_text(id) + ")"));
    }
  }
  return {};
}

python::Result<python::Object> output_to_py(const UserValue& v) {
  switch (v.discriminant()) {
    case QuonValueKind::Integer:
      return big<QuonValueKind::Integer>(v);
    case QuonValueKind::UnsignedInteger:
      return big<QuonValueKind::UnsignedInteger>(v);
    case QuonValueKind::SecretInteger:
      return big<QuonValueKind::SecretInteger>(v);
    case QuonValueKind::SecretUnsignedInteger:
      return big<QuonValueKind::SecretUnsignedInteger>(v);
    case QuonValueKind::SecretNonZeroInteger:
      return big<QuonValueKind::SecretNonZeroInteger>(v);
    case QuonValueKind::SecretNonZeroUnsignedInteger:
      return big<QuonValueKind::SecretNonZeroUnsignedInteger>(v);
    case QuonValueKind::Boolean:
      return python::from_bool(*v.get_if<QuonValueKind::Boolean>());
    case QuonValueKind::SecretBoolean:
      return python::from_bool(*v.get_if<QuonValueKind::SecretBoolean>());
    case QuonValueKind::Array: {
      const auto& values = v.as_array()->values;
      auto list = python::checked(PyList_New(static_cast<Py_ssize_t>(values.size())));
      if (!list) return list;
      for (std::size_t i = 0; i < values.size(); ++i) {
        auto e = output_to_py(values[i]);
        if (!e) return e;
        PyList_SetItem(list->get(), static_cast<Py_ssize_t>(i), e->release());
      }
      return list;
    }
    case QuonValueKind::Tuple: {
      const auto* t = v.as_tuple();
      auto left = output_to_py(t->left());
      if (!left) return left;
      auto right = output_to_py(t->right());
      if (!right) return right;
      return python::checked(PyTuple_Pack(2, left->get(), right->get()));
    }
    default:
      return std::unexpected(python::Error::value_error(std::string(basic_types::kind_name(v.discriminant())) +
                                                        " cannot be converted into a Python value"));
  }
}

python::Result<python::Object> scheduled_to_py(const cvm_runtime::Uuid& id) { return SE::create(id); }
python::Result<python::Object> finished_to_py(FinishedEvent event) { return FE::create(std::move(event)); }

python::Result<python::Object> ComputeScheduledEventClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.ComputeScheduledEvent", sizeof(SE::Holder))
      .doc(
          "This is a :py:class:`ComputeScheduledEvent` class returned by an asynchronous computation that is\n"
          "not finished yet. It has no public constructor: it is received from\n"
          ":py:meth:`CorvaneClient.next_compute_event`.")
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(SE::dealloc))
      .slot(Py_tp_getset, g_scheduled_getset)
      .build();
}

python::Result<python::Object> ComputeFinishedEventClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.ComputeFinishedEvent", sizeof(FE::Holder))
      .doc(
          "This is a :py:class:`ComputeFinishedEvent` class returned by an asynchronous computation that\n"
          "has just finished. It has no public constructor: it is received from\n"
          ":py:meth:`CorvaneClient.next_compute_event`.")
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(FE::dealloc))
      .slot(Py_tp_getset, g_finished_getset)
      .build();
}

python::Result<python::Object> FinalResultClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.FinalResult", sizeof(FR::Holder))
      .doc(
          "This is a :py:class:`FinalResult` class returned from a finished computation. It has no public\n"
          "constructor: it is received from :py:attr:`ComputeFinishedEvent.result`.")
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(FR::dealloc))
      .slot(Py_tp_getset, g_result_getset)
      .build();
}

}  // namespace py_corvane_client::pyclient
