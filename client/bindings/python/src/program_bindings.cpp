#include "program_bindings.hpp"

#include <array>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client {

namespace {

using N = python::Native<ProgramBindingsClass>;
using basic_types::PartyId;

python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "ProgramBindings", std::array{"program_id"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto id = python::argument("program_id", (*a)[0], python::to_string);
  if (!id) return std::unexpected(std::move(id.error()));
  return N::create_as(type, basic_types::ProgramBindings(std::move(*id)));
}

// Parses (name, id); the party id from its base58 text.
python::Result<std::pair<std::string, PartyId>> name_and_party(PyObject* args, PyObject* kwargs, const char* fn) {
  auto a = python::parse_arguments(args, kwargs, fn, std::array{"name", "id"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto name = python::argument("name", (*a)[0], python::to_string);
  if (!name) return std::unexpected(std::move(name.error()));
  auto id = python::argument("id", (*a)[1], python::to_string);
  if (!id) return std::unexpected(std::move(id.error()));
  auto party = PartyId::from_base58(*id);
  if (!party) return std::unexpected(python::Error::value_error("parsing party id: " + party.error().display()));
  return std::pair{std::move(*name), std::move(*party)};
}

python::Result<python::Object> add_input_party(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto& h = N::holder(self);
  auto b = h.borrow.exclusive();
  if (!b) return std::unexpected(std::move(b.error()));
  auto p = name_and_party(args, kwargs, "add_input_party");
  if (!p) return std::unexpected(std::move(p.error()));
  h.value.add_input_party(std::move(p->first), std::move(p->second));
  return python::none();
}

python::Result<python::Object> add_output_party(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto& h = N::holder(self);
  auto b = h.borrow.exclusive();
  if (!b) return std::unexpected(std::move(b.error()));
  auto p = name_and_party(args, kwargs, "add_output_party");
  if (!p) return std::unexpected(std::move(p.error()));
  h.value.add_output_party(std::move(p->first), std::move(p->second));
  return python::none();
}

constexpr const char* kDoc =
    "ProgramBindings(program_id)\n--\n\n"
    "This is a :py:class:`ProgramBindings` class used to\nbind compute parties to explicit peer IDs "
    "(as provided by\n:py:attr:`CorvaneClient.party_id`). Bindings must be set to use\nsecrets in programs.\n\n"
    "This class is used by :py:meth:`CorvaneClient.store_secrets` and :py:meth:`CorvaneClient.compute`.\n\n"
    "Arguments\n---------\nprogram_id : str\n  The identifier of the program to bind to.\n\n"
    "Returns\n-------\nProgramBindings\n  Instance of the :py:class:`ProgramBindings` class.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import py_corvane_client as corvane\n\n"
    "    bindings = corvane.ProgramBindings(program_id)\n"
    "    bindings.add_input_party(\"Dealer\", client.party_id)\n"
    "    store_id = await client.store_secrets(cluster_id, bindings, secrets, None)\n\n"
    "    bindings = corvane.ProgramBindings(program_id)\n"
    "    bindings.add_input_party(\"Dealer\", client.party_id)\n"
    "    bindings.add_output_party(\"Result\", client.party_id)\n"
    "    compute_id = await client.compute(cluster_id, bindings, [store_id], corvane.Secrets({}), "
    "corvane.PublicVariables({}))";

PyMethodDef g_methods[] = {
    {"add_input_party", python::cfunction(python::method<add_input_party>), METH_VARARGS | METH_KEYWORDS,
     "add_input_party($self, name, id)\n--\n\n"
     "Bind an input party with a name to a specific program.\n\n"
     "Arguments\n---------\nname : str\n  The logical name of the input party in the Quon program.\n"
     "id : str\n  The party ID.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    bindings.add_input_party(\"Dealer\", client.party_id)"},
    {"add_output_party", python::cfunction(python::method<add_output_party>), METH_VARARGS | METH_KEYWORDS,
     "add_output_party($self, name, id)\n--\n\n"
     "Bind an output party with a name to a specific program.\n\n"
     "Arguments\n---------\nname : str\n  The name of the output party in the Quon program.\n"
     "id : str\n  The party ID.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    bindings.add_output_party(\"Result\", client.party_id)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

python::Result<python::Object> ProgramBindingsClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.ProgramBindings", sizeof(N::Holder))
      .doc(kDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
      .slot(Py_tp_methods, g_methods)
      .build();
}

python::Result<basic_types::ProgramBindings> program_bindings_of(PyObject* o) {
  if (!N::is_instance(o)) {
    return std::unexpected(python::conversion_error(o, "ProgramBindings"));
  }
  auto& h = N::holder(o);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  return h.value;
}

}  // namespace py_corvane_client
