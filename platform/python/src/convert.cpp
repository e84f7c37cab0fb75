#include "python/convert.hpp"

#include <iterator>
#include <limits>

namespace python {

Result<std::string> to_string(PyObject* o) {
  if (!PyUnicode_Check(o)) {
    return std::unexpected(conversion_error(o, "str"));
  }
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(o, &n);
  if (p == nullptr) return fetch_error();
  return std::string(p, static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> to_optional_string(PyObject* o) {
  if (o == nullptr || o == Py_None) return std::optional<std::string>();
  auto s = to_string(o);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

Result<Object> from_string(std::string_view s) {
  return checked(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

Result<BigInt> to_big_int(PyObject* o) {
  auto index = checked(PyNumber_Index(o));
  if (!index) return std::unexpected(std::move(index.error()));
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(index->get(), &overflow);
  if (overflow == 0) {
    if (small == -1 && PyErr_Occurred()) return fetch_error();
    return BigInt(small);
  }
  auto magnitude = checked(PyNumber_Absolute(index->get()));
  if (!magnitude) return std::unexpected(std::move(magnitude.error()));
  auto bits = checked(PyObject_CallMethod(magnitude->get(), "bit_length", nullptr));
  if (!bits) return std::unexpected(std::move(bits.error()));
  const Py_ssize_t nbits = PyLong_AsSsize_t(bits->get());
  if (nbits < 0) return fetch_error();
  const Py_ssize_t nbytes = (nbits + 7) / 8;
  auto bytes = checked(PyObject_CallMethod(magnitude->get(), "to_bytes", "ns", nbytes, "little"));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(bytes->get(), &p, &n) != 0) return fetch_error();
  BigInt v;
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  boost::multiprecision::import_bits(v, b, b + n, 8, false);
  if (overflow < 0) v = -v;
  return v;
}

Result<BigInt> to_big_uint(PyObject* o) {
  auto v = to_big_int(o);
  if (v && v->sign() < 0) return std::unexpected(Error::overflow_error("can't convert negative int to unsigned"));
  return v;
}

Result<Object> from_big_int(const BigInt& v) {
  if (v >= std::numeric_limits<long long>::min() && v <= std::numeric_limits<long long>::max()) {
    return checked(PyLong_FromLongLong(static_cast<long long>(v)));
  }
  if (v.sign() > 0 && v <= std::numeric_limits<unsigned long long>::max()) {
    return checked(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
  }
  std::vector<unsigned char> bytes;
  const BigInt magnitude_value = boost::multiprecision::abs(v);
  boost::multiprecision::export_bits(magnitude_value, std::back_inserter(bytes), 8, false);
  auto magnitude = checked(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type), "from_bytes", "y#s",
                                               reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size()), "little"));
  if (!magnitude || v.sign() > 0) return magnitude;
  return checked(PyNumber_Negative(magnitude->get()));
}

namespace detail {
Result<std::span<const std::uint8_t>> bytearray_view(PyObject* o) {
  if (!PyByteArray_Check(o)) {
    return std::unexpected(conversion_error(o, "bytearray"));
  }
  const Py_ssize_t n = PyByteArray_Size(o);
  const char* p = PyByteArray_AsString(o);
  if (n < 0 || p == nullptr) return fetch_error();
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n));
}
}  // namespace detail

Result<Object> bytes_to_bytearray(std::span<const std::uint8_t> b) {
  return checked(
      PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size())));
}

Result<std::vector<Object>> sequence_items(PyObject* o) {
  if (PyUnicode_Check(o)) return std::unexpected(Error::type_error("Can't extract `str` to `Vec`"));
  if (!PySequence_Check(o)) {
    return std::unexpected(conversion_error(o, "Sequence"));
  }
  auto list = checked(PySequence_List(o));
  if (!list) return std::unexpected(std::move(list.error()));
  const Py_ssize_t n = PyList_Size(list->get());
  if (n < 0) return fetch_error();
  std::vector<Object> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) items.push_back(Object::borrow(PyList_GetItem(list->get(), i)));
  return items;
}

Object from_bool(bool b) { return Object::borrow(b ? Py_True : Py_False); }
Object none() { return Object::borrow(Py_None); }
Object not_implemented() { return Object::borrow(Py_NotImplemented); }

}  // namespace python
