// `_corvane_bridge_test`: a small extension module over the binding layer, for its tests. Its
// asynchronous functions are C++ coroutines that sleep on a timer and then return or fail.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "python/args.hpp"
#include "python/bridge.hpp"
#include "python/convert.hpp"
#include "python/gil.hpp"
#include "python/module.hpp"
#include "python/native.hpp"
#include "runtime/oneshot.hpp"

namespace {

using python::Error;
using python::Object;
using python::Result;
namespace bridge = python::bridge;

Result<long long> to_ms(PyObject* o) {
  auto v = python::to_big_int(o);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v < 0 || *v > 60'000) return std::unexpected(Error::value_error("delay out of range"));
  return static_cast<long long>(*v);
}

boost::asio::awaitable<void> sleep_ms(long long ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::size_t this_thread_hash() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

// sleep_then_return(ms, n) -> (n, worker thread hash)
Result<Object> sleep_then_return(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "sleep_then_return", std::array{"ms", "n"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto ms = python::argument("ms", (*a)[0], to_ms);
  if (!ms) return std::unexpected(std::move(ms.error()));
  auto n = python::argument("n", (*a)[1], python::to_big_int);
  if (!n) return std::unexpected(std::move(n.error()));
  return bridge::spawn([](long long ms, python::BigInt n) -> bridge::Body {
    co_await sleep_ms(ms);
    const std::size_t worker = this_thread_hash();
    co_return [n, worker]() -> Result<Object> {
      auto v = python::from_big_int(n);
      if (!v) return v;
      return python::checked(PyTuple_Pack(2, v->get(), Object::steal(PyLong_FromSize_t(worker)).get()));
    };
  }(*ms, std::move(*n)));
}

// completion_thread(ms) -> (worker thread hash, ident of the thread that built the result)
Result<Object> completion_thread(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "completion_thread", std::array{"ms"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto ms = python::argument("ms", (*a)[0], to_ms);
  if (!ms) return std::unexpected(std::move(ms.error()));
  return bridge::spawn([](long long ms) -> bridge::Body {
    co_await sleep_ms(ms);
    const std::size_t worker = this_thread_hash();
    co_return [worker]() -> Result<Object> {
      Object built_on = Object::steal(PyLong_FromUnsignedLong(PyThread_get_thread_ident()));
      if (!built_on) return python::fetch_error();
      return python::checked(PyTuple_Pack(2, Object::steal(PyLong_FromSize_t(worker)).get(), built_on.get()));
    };
  }(*ms));
}

// sleep_then_fail(ms, message): raises ValueError(message) when awaited.
Result<Object> sleep_then_fail(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "sleep_then_fail", std::array{"ms", "message"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto ms = python::argument("ms", (*a)[0], to_ms);
  if (!ms) return std::unexpected(std::move(ms.error()));
  auto message = python::argument("message", (*a)[1], python::to_string);
  if (!message) return std::unexpected(std::move(message.error()));
  return bridge::spawn([](long long ms, std::string message) -> bridge::Body {
    co_await sleep_ms(ms);
    co_return bridge::fail(Error::value_error(std::move(message)));
  }(*ms, std::move(*message)));
}

// wait_for_release() -> int: resolves with what `release(n)` later sends from whatever thread calls
// it, as a client's operation answers from the client's own runtime rather than the bridge's.
std::mutex g_release_mutex;
std::optional<runtime::oneshot::Sender<long long>> g_release;

Result<Object> wait_for_release(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "wait_for_release", std::array<const char*, 0>{});
  if (!a) return std::unexpected(std::move(a.error()));
  auto [tx, rx] = runtime::oneshot::channel<long long>();
  {
    std::lock_guard lock(g_release_mutex);
    g_release.emplace(std::move(tx));
  }
  return bridge::spawn([](runtime::oneshot::Receiver<long long> rx) -> bridge::Body {
    auto n = co_await rx.recv();
    if (!n) co_return bridge::fail(Error::runtime_error("released without a value"));
    co_return [n = *n]() -> Result<Object> { return python::checked(PyLong_FromLongLong(n)); };
  }(std::move(rx)));
}

// release(n) -> bool: whether a waiting call took `n`.
Result<Object> release(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "release", std::array{"n"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto n = python::argument("n", (*a)[0], to_ms);
  if (!n) return std::unexpected(std::move(n.error()));
  std::optional<runtime::oneshot::Sender<long long>> tx;
  {
    std::lock_guard lock(g_release_mutex);
    tx.swap(g_release);
  }
  bool sent = false;
  if (tx) {
    python::AllowThreads allow;
    sent = tx->send(*n).has_value();
  }
  return python::checked(PyBool_FromLong(sent));
}

// live_bodies() -> int
Result<Object> live_bodies(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "live_bodies", std::array<const char*, 0>{});
  if (!a) return std::unexpected(std::move(a.error()));
  return python::checked(PyLong_FromSize_t(bridge::live_bodies()));
}

// probe(a, b, c=None) -> (a, b, c): the argument parser.
Result<Object> probe(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "probe", std::array{"a", "b", "c"}, 2);
  if (!a) return std::unexpected(std::move(a.error()));
  PyObject* c = (*a)[2] ? (*a)[2] : Py_None;
  return python::checked(PyTuple_Pack(3, (*a)[0], (*a)[1], c));
}

// Round trips through the conversions: int_round_trip(value), uint_round_trip(value),
// bytearray_round_trip(value), sequence_length(value), str_round_trip(value).
template <auto To, auto From>
Result<Object> round_trip(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "round_trip", std::array{"value"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto v = python::argument("value", (*a)[0], To);
  if (!v) return std::unexpected(std::move(v.error()));
  return From(*v);
}
Result<Object> sequence_length(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = python::parse_arguments(args, kwargs, "sequence_length", std::array{"value"});
  if (!a) return std::unexpected(std::move(a.error()));
  auto v = python::argument("value", (*a)[0], python::sequence_items);
  if (!v) return std::unexpected(std::move(v.error()));
  return python::checked(PyLong_FromSize_t(v->size()));
}

Result<Object> string_from(const std::string& s) { return python::from_string(s); }
Result<Object> bytearray_from(const std::vector<std::uint8_t>& b) { return python::bytes_to_bytearray(b); }

constexpr int kFlags = METH_VARARGS | METH_KEYWORDS;
#define FN(name, f) \
  { name, python::cfunction(python::method<f>), kFlags, nullptr }
PyMethodDef g_methods[] = {
    FN("sleep_then_return", sleep_then_return),
    FN("sleep_then_fail", sleep_then_fail),
    FN("completion_thread", completion_thread),
    FN("live_bodies", live_bodies),
    FN("wait_for_release", wait_for_release),
    FN("release", release),
    FN("probe", probe),
    FN("int_round_trip", (round_trip<python::to_big_int, python::from_big_int>)),
    FN("uint_round_trip", (round_trip<python::to_big_uint, python::from_big_int>)),
    FN("bytearray_round_trip", (round_trip<python::bytearray_to_bytes<>, bytearray_from>)),
    FN("str_round_trip", (round_trip<python::to_string, string_from>)),
    FN("sequence_length", sequence_length),
    {nullptr, nullptr, 0, nullptr},
};
#undef FN

PyModuleDef g_module{PyModuleDef_HEAD_INIT,
                     "_corvane_bridge_test",
                     "Tests of the binding layer.",
                     0,
                     g_methods,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__corvane_bridge_test() {
  return PyModule_Create(&g_module);
}
