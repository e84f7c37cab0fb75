/*
 * Implements the Python class around a wiped byte buffer. Construction and the setter both turn a
 * bytearray into core::WipedBytes, and the getter turns the buffer back into a new bytearray. The
 * getter and setter first take a borrow from the object's holder, shared for reading and exclusive
 * for writing, and return the borrow's error if it is refused.
 */
#include "secrets/blob.hpp"

#include <array>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/native.hpp"

namespace py_corvane_client::secrets {

namespace {

using N = python::Native<SecretBlob>;

// Each step returns its error before an object exists. The converted bytes are moved into the new
// object, so no second copy of the secret is made here.
python::Result<python::Object> construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "SecretBlob", std::array{"value"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto v = python::argument("value", (*a)[0], python::bytearray_to_bytes<core::WipedBytes>);
  if (!v) return std::unexpected(std::move(v.error()));
  // Creates an instance of the type Python passed in, which need not be the base class itself.
  return N::create_as(type, std::move(*v));
}

// The borrow is held in b until the function returns, so it covers the whole copy into the
// bytearray.
python::Result<python::Object> get(PyObject* self) {
  auto& h = N::holder(self);
  auto b = h.borrow.shared();
  if (!b) return std::unexpected(std::move(b.error()));
  return python::bytes_to_bytearray(h.value);
}

python::Result<void> set(PyObject* self, PyObject* value) {
  auto& h = N::holder(self);
  auto b = h.borrow.exclusive();
  if (!b) return std::unexpected(std::move(b.error()));
  // Converts into a local first: when the new value is refused, the blob keeps its old bytes.
  auto v = python::bytearray_to_bytes<core::WipedBytes>(value);
  if (!v) return std::unexpected(std::move(v.error()));
  h.value = std::move(*v);
  return {};
}

// Compares contents, not identity: two separate blobs made from equal bytearrays are equal.
python::Result<bool> equal(PyObject* a, PyObject* b) { return N::value(a) == N::value(b); }

constexpr const char* kSecretBlobDoc =
    "SecretBlob(value)\n--\n\n"
    "This is a :py:class:`SecretBlob` class used to\nencode a secret as a blob.\n\n"
    "Note: `__eq__` method is implemented to allow to compare two blobs.\n\n"
    "Arguments\n---------\nvalue : bytearray\n  Value of the secret blob as a `bytearray` type.\n\n"
    "Returns\n-------\nSecretBlob\n  Instance of the :py:class:`SecretBlob` class.\n\n"
    "Raises\n------\nTypeError: argument 'value'\n  When a non-bytearray object is given.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    import py_corvane_client as corvane\n\n"
    "    gm_blob_ba = bytearray(\"gm, builder!\", \"utf-8\")\n    gm_blob = corvane.SecretBlob(gm_blob_ba)\n"
    "    ready_blob_ba = bytearray(\"ready to build!\", \"utf-8\")\n"
    "    ready_blob = corvane.SecretBlob(ready_blob_ba)\n\n"
    "    print(\"Are these blobs the same?\", gm_blob == ready_blob)\n\n"
    ".. code-block:: text\n\n    >>> Are these blobs the same?  False";

constexpr const char* kValueDoc =
    "Getter and setter for the `value` inside a \n:py:class:`SecretBlob` instance.\n\n"
    "Returns\n-------\nbytearray\n  The value of the secret blob.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    gm_blob_ba = bytearray(\"gm, builder!\", \"utf-8\")\n    blob = corvane.SecretBlob(gm_blob_ba)\n"
    "    print(\"Blob is: \", blob.value)\n"
    "    ready_blob_ba = bytearray(\"ready to build!\", \"utf-8\")\n    blob.value = ready_blob_ba\n"
    "    print(\"Blob is now: \", blob.value)\n\n"
    ".. code-block:: text\n\n    >>> Blob is:  gm, builder!\n    >>> Blob is now:  ready to build!";

// The all-null entry ends the table for CPython. The type keeps pointers into this array, so it
// must have static storage.
PyGetSetDef g_getset[] = {
    {"value", python::getter<get>, python::setter<set>, kValueDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The instance size is that of the Holder, because N::holder reads the borrow state and the value
// out of the object itself. Hashing is turned off since equality depends on a value that the
// setter can change; a blob therefore cannot be a dict key or a set member.
python::Result<python::Object> SecretBlob::build_type() {
  return python::TypeSpecBuilder("py_corvane_client.SecretBlob", sizeof(N::Holder))
      .doc(kSecretBlobDoc)
      .slot(Py_tp_new, reinterpret_cast<void*>(python::constructor<construct>))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(N::dealloc))
      .slot(Py_tp_getset, g_getset)
      .slot(Py_tp_richcompare, reinterpret_cast<void*>(python::equality_only<SecretBlob, equal>))
      .slot(Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented))
      .build();
}

}  // namespace py_corvane_client::secrets
