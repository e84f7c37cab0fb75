/*
 * Exposes a set of access rights to Python and converts it to and from the runtime's own form.
 * Python arguments are first turned into C++ strings, sets and maps, then handed to a
 * `record::Permissions` held inside the Python object. Each instance method takes a borrow on that
 * holder before it parses its arguments: exclusive for the `add_*` methods, shared for the
 * queries. Errors come back as `python::Result` values, and the wrappers in the method table
 * connect these functions to Python's calling convention. Other C++ code gets at the data through
 * `into_py` and `permissions_of`, while `to_runtime` and `from_runtime` copy it field by field
 * between the two representations.
 */
#include "permissions.hpp"

#include <array>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client::permissions {

namespace {

using N = python::Native<PermissionsClass>;
using record::ComputePermission;
using record::UserId;

// Converts a Python set of str to a sorted C++ set. The check accepts `set` and its subclasses but
// not `frozenset`, lists or other iterables. An empty set gives an empty result, and the first
// item that is not a str fails the whole conversion.
python::Result<std::set<std::string>> string_set(PyObject* o) {
  if (!PySet_Check(o)) {
    return std::unexpected(python::conversion_error(o, "PySet"));
  }
  auto it = python::checked(PyObject_GetIter(o));
  if (!it) return std::unexpected(std::move(it.error()));
  std::set<std::string> out;
  while (PyObject* raw = PyIter_Next(it->get())) {
    // `PyIter_Next` returns a new reference, so it is stolen here and released at the end of each
    // turn, including the early return.
    python::Object item = python::Object::steal(raw);
    auto s = python::to_string(item.get());
    if (!s) return std::unexpected(std::move(s.error()));
    out.insert(std::move(*s));
  }
  // A null from `PyIter_Next` means either the end or an error, such as the set changing size
  // during the loop. Without this check a partly read set would pass for a complete one.
  if (PyErr_Occurred()) return python::fetch_error();
  return out;
}

// Converts a dict of user ID to set of program IDs. For example, `{"u1": {"p1", "p2"}}` becomes
// one entry, `u1`, whose `programs` holds `p1` and `p2`; a user with an empty set still gets an
// entry, with no programs.
python::Result<std::map<UserId, ComputePermission>> compute_map(PyObject* o) {
  if (!PyDict_Check(o)) {
    return std::unexpected(python::conversion_error(o, "PyDict"));
  }
  std::map<UserId, ComputePermission> out;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(o, &pos, &key, &value)) {
    // `PyDict_Next` hands out borrowed references. Owning them for the turn keeps key and value
    // alive while `string_set` iterates, which can run Python code if the value is a set subclass.
    python::Object k = python::Object::borrow(key), v = python::Object::borrow(value);
    auto user = python::to_string(k.get());
    if (!user) return std::unexpected(std::move(user.error()));
    auto programs = string_set(v.get());
    if (!programs) return std::unexpected(std::move(programs.error()));
    // Should two keys convert to the same text, the later one replaces the earlier one's programs;
    // the two sets are not merged.
    out.insert_or_assign(std::move(*user), ComputePermission{std::move(*programs)});
  }
  return out;
}

// Registered as a static method, so the first parameter carries no instance and is ignored. The
// trailing 1 in the parse call is the number of required arguments: `user_id` must be given and
// `program` may be left out.
python::Result<python::Object> default_for_user(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "default_for_user", std::array{"user_id", "program"}, 1);
  if (!a) return std::unexpected(std::move(a.error()));
  auto user = python::argument("user_id", (*a)[0], python::to_string);
  if (!user) return std::unexpected(std::move(user.error()));
  auto program = python::argument("program", (*a)[1], python::to_optional_string);
  if (!program) return std::unexpected(std::move(program.error()));
  // `Permissions` refuses direct construction from Python, so this factory is where a script
  // starts a new permission set.
  return into_py(record::Permissions::default_for_user(*user, *program));
}

// add_retrieve_permissions / add_update_permissions / add_delete_permissions.
template <void (record::Permissions::*Add)(const std::set<UserId>&)>
python::Result<python::Object> add_users(PyObject* self, PyObject* args, PyObject* kwargs, const char* fn,
                                         const char* param) {
  auto& h = N::holder(self);
  // The guard stays in `b` until the function returns, so parsing and conversion run under it too.
  // Converting a set can call back into Python; code that reaches this same object from there
  // meets the exclusive borrow. If the borrow cannot be taken, its error is returned before the
  // arguments are looked at.
  auto b = h.borrow.exclusive();
  if (!b) return std::unexpected(std::move(b.error()));
  auto a = python::parse_arguments(args, kwargs, fn, std::array{param});
  if (!a) return std::unexpected(std::move(a.error()));
  // The whole argument is converted before the held value is touched, so a bad item leaves the
  // permissions as they were. With `{"u1", 5}` the call fails on the 5, and `u1` is not added even
  // if it was read first.
  auto users = python::argument(param, (*a)[0], string_set);
  if (!users) return std::unexpected(std::move(users.error()));
  (h.value.*Add)(*users);
  return python::none();
}

// `python::method` takes a function of exactly three parameters as a template argument, so these
// thin wrappers bind the member function and the names. The last string is also the keyword a
// Python caller may use, as in `add_retrieve_permissions(retrieve=...)`; renaming it changes the
// Python interface and must be matched in the docstring's signature.
python::Result<python::Object> add_retrieve(PyObject* s, PyObject* a, PyObject* k) {
  return add_users<&record::Permissions::add_retrieve_permissions>(s, a, k, "add_retrieve_permissions", "retrieve");
}
python::Result<python::Object> add_update(PyObject* s, PyObject* a, PyObject* k) {
  return add_users<&record::Permissions::add_update_permissions>(s, a, k, "add_update_permissions", "update");
}
python::Result<python::Object> add_delete(PyObject* s, PyObject* a, PyObject* k) {
  return add_users<&record::Permissions::add_delete_permissions>(s, a, k, "add_delete_permissions", "delete");
}

// Kept apart from `add_users` because its argument is a dict rather than a set. The order is the
// same: exclusive borrow, full conversion, then the change, so one malformed entry rejects the
// entire dict.
python::Result<python::Object> add_compute(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto& h = N::holder(self);
  auto b = h.borrow.exclusive();
  if (!b) return std::unexpected(std::move(b.error()));
  auto a = python::parse_arguments(args, kwargs, "add_compute_permissions", std::array{"compute"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto entries = python::argument("compute", (*a)[0], compute_map);
  if (!entries) return std::unexpected(std::move(entries.error()));
  h.value.add_compute_permissions(*entries);
  return python::none();
}

// The one-user queries.
template <bool (record::Permissions::*Query)(const UserId&) const>
python::Result<python::Object> query(PyObject* self, PyObject* args, PyObject* kwargs, const char* fn) {
  auto& h = N::holder(self);
  // A shared borrow is enough, since `Query` is a const member function; it is refused with an
  // error rather than waited for.
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  auto a = python::parse_arguments(args, kwargs, fn, std::array{"user_id"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto user = python::argument("user_id", (*a)[0], python::to_string);
  if (!user) return std::unexpected(std::move(user.error()));
  return python::from_bool((h.value.*Query)(*user));
}

// Uses one name for three things: the wrapper, the member of `record::Permissions` it calls, and
// the function name passed on for argument errors. `CORVANE_QUERY(is_update_allowed)` defines
// `is_update_allowed(s, a, k)`, which calls `query<&record::Permissions::is_update_allowed>` with
// the text "is_update_allowed". The name must therefore exist as a const one-user query on the
// record type.
#define CORVANE_QUERY(fn_name)                                                    \
  python::Result<python::Object> fn_name(PyObject* s, PyObject* a, PyObject* k) { \
    return query<&record::Permissions::fn_name>(s, a, k, #fn_name);               \
  }
CORVANE_QUERY(is_retrieve_allowed)
CORVANE_QUERY(is_update_allowed)
CORVANE_QUERY(is_delete_allowed)
CORVANE_QUERY(is_retrieve_permissions_allowed)
CORVANE_QUERY(is_update_permissions_allowed)
#undef CORVANE_QUERY

python::Result<python::Object> is_compute_allowed(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Written out instead of using `query` because it needs a second required argument. Only one
  // program is tested per call, so a caller with several asks once for each.
  auto& h = N::holder(self);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  auto a = python::parse_arguments(args, kwargs, "is_compute_allowed", std::array{"user_id", "program"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto user = python::argument("user_id", (*a)[0], python::to_string);
  if (!user) return std::unexpected(std::move(user.error()));
  auto program = python::argument("program", (*a)[1], python::to_string);
  if (!program) return std::unexpected(std::move(program.error()));
  return python::from_bool(h.value.is_compute_allowed(*user, *program));
}

// These documentation macros must expand to plain string literals, because the compiler joins
// adjacent literals into the single text that a method entry or `kDoc` points to. A `const char*`
// variable could not be spliced in this way.
#define CORVANE_EXAMPLE "\n\nExample\n-------\n\n.. code-block:: py3\n\n"
#define CORVANE_DEFAULT                         \
  "    import py_corvane_client as corvane\n\n" \
  "    permissions = corvane.Permissions.default_for_user(client.user_id)\n"
// `method` must be passed as a quoted literal for the same reason:
// `CORVANE_ALWAYS("is_update_allowed")` produces a line calling
// `permissions.is_update_allowed(client.user_id)`.
#define CORVANE_ALWAYS(method)                                                                          \
  CORVANE_EXAMPLE CORVANE_DEFAULT "    print(\"Default user is always allowed: \", permissions." method \
                                  "(client.user_id))\n\n"                                               \
                                  ".. code-block:: text\n\n  >>> Default user is always allowed: True"

constexpr const char* kDoc =
    "This is a :py:class:`Permissions` class used to\nmanage permissions of stored secrets and compute.\n"
    "Permissions need to be set to allow users other\nthan the secret creator to use the secret. This\n"
    "class is used either by :py:meth:`CorvaneClient.store_secrets`\n"
    "or by :py:meth:`CorvaneClient.update_permissions`.\n\n"
    "The default instantiation of this class is given by\nthe method :py:meth:`default_for_user`." CORVANE_EXAMPLE
    "    import py_corvane_client as corvane\n\n"
    "    # Example 1 - Storing a secret\n"
    "    permissions = corvane.Permissions.default_for_user(client.user_id)\n"
    "    permissions.add_retrieve_permissions(set([new_user_id]))\n"
    "    store_id = await client.store_secrets(\n"
    "        cluster_id, None, corvane.Secrets({\"fortytwo\": corvane.SecretInteger(42)}), permissions\n"
    "    )\n\n"
    "    # Example 2 - Updating permissions\n"
    "    permissions.add_update_permissions(set([new_user_id]))\n"
    "    updated_id = await client.update_permissions(cluster_id, store_id, permissions)";

// The type object and its method descriptors keep pointers into this array, so it needs static
// storage. In each docstring Python takes the text up to the `--` line as the call signature,
// where `$self` marks the bound instance; `default_for_user` has none because of `METH_STATIC`.
// The flags must agree with the wrappers, which receive both positional and keyword arguments, and
// the null entry at the end stops Python's scan of the table.
PyMethodDef g_methods[] = {
    {"default_for_user", python::cfunction(python::method<default_for_user>),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "default_for_user(user_id, program=None)\n--\n\nReturns the default permission set for the given user ID.\n\n"
     "Note: this method can be used to clear/revoke permissions\npreviously granted by the user.  \n\n"
     "Arguments\n---------\nuser_id : str\n  Desired target user ID.\nprogram : str, optional\n"
     "  Specify a Program ID to apply permission to.\n\nReturns\n-------\nPermissions" CORVANE_EXAMPLE
     "    import py_corvane_client as corvane\n\n"
     "    permissions = corvane.Permissions.default_for_user(client.user_id)"},
    {"add_retrieve_permissions", python::cfunction(python::method<add_retrieve>), METH_VARARGS | METH_KEYWORDS,
     "add_retrieve_permissions($self, retrieve)\n--\n\nAdd retrieve permissions to the :py:class:`Permissions` "
     "instance for the\ngiven set of user IDs.\n\nArguments\n---------\nretrieve : set of str\n"
     "  Desired targets to permit read of stored programs or retrieve :py:class:`Secrets`" CORVANE_EXAMPLE
         CORVANE_DEFAULT "    permissions.add_retrieve_permissions(set([new_user_id]))"},
    {"add_update_permissions", python::cfunction(python::method<add_update>), METH_VARARGS | METH_KEYWORDS,
     "add_update_permissions($self, update)\n--\n\nAdd update permissions to the :py:class:`Permissions` "
     "instance for the\ngiven set of user IDs.\n\nArguments\n---------\nupdate : set of str\n"
     "  Desired targets to permit update :py:class:`Secrets`." CORVANE_EXAMPLE CORVANE_DEFAULT
     "    permissions.add_update_permissions(set([new_user_id]))"},
    {"add_delete_permissions", python::cfunction(python::method<add_delete>), METH_VARARGS | METH_KEYWORDS,
     "add_delete_permissions($self, delete)\n--\n\nAdd delete permissions to the :py:class:`Permissions` "
     "instance for the\ngiven set of user IDs\n\nArguments\n---------\ndelete : set of str\n"
     "  Desired targets to permit delete :py:class:`Secrets`." CORVANE_EXAMPLE CORVANE_DEFAULT
     "    permissions.add_delete_permissions(set([new_user_id]))"},
    {"add_compute_permissions", python::cfunction(python::method<add_compute>), METH_VARARGS | METH_KEYWORDS,
     "add_compute_permissions($self, compute)\n--\n\nAdd compute permissions to the :py:class:`Permissions` "
     "instance for the\nuser IDs provided.\n\nArguments\n---------\ncompute : dict of set of str\n"
     "  Dict keyed by the user_id of the targets where the value is a set of str\n"
     "  specifying which program IDs to permit compute for." CORVANE_EXAMPLE CORVANE_DEFAULT
     "    program_id = client.user_id + \"/program_name\"\n"
     "    permissions.add_compute_permissions({new_user_id: set([program_id])})"},
    {"is_retrieve_allowed", python::cfunction(python::method<is_retrieve_allowed>), METH_VARARGS | METH_KEYWORDS,
     "is_retrieve_allowed($self, user_id)\n--\n\nReturns true if user has retrieve permissions.\n\n"
     "Returns\n-------\nbool" CORVANE_ALWAYS("is_retrieve_allowed")},
    {"is_update_allowed", python::cfunction(python::method<is_update_allowed>), METH_VARARGS | METH_KEYWORDS,
     "is_update_allowed($self, user_id)\n--\n\nReturns true if user has update permissions.\n\n"
     "Returns\n-------\nbool" CORVANE_ALWAYS("is_update_allowed")},
    {"is_delete_allowed", python::cfunction(python::method<is_delete_allowed>), METH_VARARGS | METH_KEYWORDS,
     "is_delete_allowed($self, user_id)\n--\n\nReturns true if user has delete permissions.\n\n"
     "Returns\n-------\nbool" CORVANE_ALWAYS("is_delete_allowed")},
    {"is_compute_allowed", python::cfunction(python::method<is_compute_allowed>), METH_VARARGS | METH_KEYWORDS,
     "is_compute_allowed($self, user_id, program)\n--\n\nReturns true if user has compute permissions for every "
     "single program.\n\nReturns\n-------\nbool" CORVANE_EXAMPLE CORVANE_DEFAULT
     "    program_id = client.user_id + \"/program_name\"\n"
     "    print(permissions.is_compute_allowed(client.user_id, program_id))"},
    {"is_retrieve_permissions_allowed", python::cfunction(python::method<is_retrieve_permissions_allowed>),
     METH_VARARGS | METH_KEYWORDS,
     "is_retrieve_permissions_allowed($self, user_id)\n--\n\nChecks if user is allowed to retrieve the "
     "permissions.\n\nReturns\n-------\nbool" CORVANE_EXAMPLE CORVANE_DEFAULT
     "    print(permissions.is_retrieve_permissions_allowed(client.user_id))"},
    {"is_update_permissions_allowed", python::cfunction(python::method<is_update_permissions_allowed>),
     METH_VARARGS | METH_KEYWORDS,
     "is_update_permissions_allowed($self, user_id)\n--\n\nChecks if user is allowed to update the "
     "permissions.\n\nReturns\n-------\nbool" CORVANE_EXAMPLE CORVANE_DEFAULT
     "    print(permissions.is_update_permissions_allowed(client.user_id))"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The instance size comes from `N::Holder`, the same layout that `N::holder` reads and
// `N::dealloc` tears down, so these have to stay in step. Filling `Py_tp_new` with
// `no_constructor` keeps Python from inheriting `object`'s constructor, which would hand out an
// instance whose holder was never set up.
python::Result<python::Object> PermissionsClass::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.Permissions", sizeof(N::Holder))
      .doc(kDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::no_constructor))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
      .slot(Py_tp_methods, g_methods)
      .build();
}

python::Result<python::Object> into_py(record::Permissions p) { return N::create(std::move(p)); }

// Gives C++ callers a copy, made while the shared borrow is still held. Later `add_*` calls on the
// Python object do not reach that copy. An object of another type yields the conversion error, and
// a refused borrow yields its own error.
python::Result<record::Permissions> permissions_of(PyObject* o) {
  if (!N::is_instance(o)) {
    return std::unexpected(python::conversion_error(o, "Permissions"));
  }
  auto& h = N::holder(o);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  return h.value;
}

// Copies each field into the runtime's type, wrapping plain strings as `UserId`; the record's
// `remove` corresponds to the runtime's `delete_`. A new kind of permission has to be added here
// and in `from_runtime`, otherwise it is silently lost in one direction.
cvm_runtime::permissions::Permissions to_runtime(const record::Permissions& p) {
  using cvm_runtime::users::UserId;
  cvm_runtime::permissions::Permissions r;
  r.owner = UserId(p.owner);
  // The inner braces build the set's element around the ID; `from_runtime` reads it back as
  // `user_id`. So `retrieve` holding `u1` and `u2` becomes two such elements.
  for (const auto& u : p.retrieve) r.retrieve.insert({UserId(u)});
  for (const auto& u : p.update) r.update.insert({UserId(u)});
  for (const auto& u : p.remove) r.delete_.insert({UserId(u)});
  // Program IDs need no wrapping: the set of strings is copied across as it is, and a user with an
  // empty set keeps an entry.
  for (const auto& [u, c] : p.compute)
    r.compute.emplace(UserId(u), cvm_runtime::permissions::ComputePermission{c.programs});
  return r;
}

// The reverse of `to_runtime`, unwrapping every ID through `text()`. The source is only read, and
// the result is an independent copy.
record::Permissions from_runtime(const cvm_runtime::permissions::Permissions& r) {
  record::Permissions p;
  p.owner = r.owner.text();
  for (const auto& e : r.retrieve) p.retrieve.insert(e.user_id.text());
  for (const auto& e : r.update) p.update.insert(e.user_id.text());
  for (const auto& e : r.delete_) p.remove.insert(e.user_id.text());
  // `emplace` does not overwrite, so if two runtime IDs gave the same text, the first one's
  // programs would stay.
  for (const auto& [u, c] : r.compute) p.compute.emplace(u.text(), record::ComputePermission{c.programs});
  return p;
}

}  // namespace py_corvane_client::permissions
