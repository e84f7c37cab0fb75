#include "python/bridge.hpp"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loop_waker.hpp"
#include "python/gil.hpp"
#include "python/native.hpp"
#include "runtime/cores.hpp"
#include "runtime/runtime.hpp"

namespace python::bridge {

namespace {

// Cleared by the interpreter's exit hook: from then on no bridge thread touches Python.
std::atomic<bool> g_open{true};
std::atomic<std::size_t> g_live{0};
// The following are set under the interpreter lock, on the first `spawn`.
runtime::Runtime* g_runtime = nullptr;  // stopped at exit, kept until the process ends
PyObject* g_get_running_loop = nullptr;
PyObject* g_copy_context = nullptr;
PyObject* g_resolve = nullptr;

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// One spawned body. Its Python references are dropped under the interpreter lock, or abandoned
// once the interpreter is exiting.
struct Pending {
  explicit Pending(Strand s) : strand(std::move(s)) { g_live.fetch_add(1, std::memory_order_relaxed); }
  ~Pending() {
    if (loop || future || context) {
      if (g_open.load()) {
        GilGuard gil;
        loop = {};
        future = {};
        context = {};
      } else {
        loop.abandon();
        future.abandon();
        context.abandon();
      }
    }
    g_live.fetch_sub(1, std::memory_order_relaxed);
  }
  Object loop, future, context;
  Strand strand;
  boost::asio::cancellation_signal signal;  // emitted on `strand` only
  std::shared_ptr<LoopWaker> waker;         // none: the loop cannot watch a descriptor
};

// The loops seen by `spawn` and their wakers (interpreter lock held). A loop whose `add_reader`
// failed is kept with no waker; its futures are resolved through `call_soon_threadsafe`.
struct Watched {
  Object loop;
  std::shared_ptr<LoopWaker> waker;
};
std::vector<Watched>* g_watched = nullptr;  // kept until the process ends

// The waker of `loop`, made on its first call. A new loop first sweeps out the closed ones: their
// wakers are closed, dropping what they still held.
std::shared_ptr<LoopWaker> waker_for(PyObject* loop) {
  if (g_watched == nullptr) g_watched = new std::vector<Watched>();
  for (const auto& w : *g_watched)
    if (w.loop.get() == loop) return w.waker;
  std::erase_if(*g_watched, [](Watched& w) {
    Object closed = Object::steal(PyObject_CallMethod(w.loop.get(), "is_closed", nullptr));
    if (!closed) {
      PyErr_Clear();
      return false;
    }
    if (closed.get() != Py_True) return false;
    if (w.waker) w.waker->close();
    return true;
  });
  auto watched = LoopWaker::watch(loop);
  if (!watched) PyErr_Clear();
  std::shared_ptr<LoopWaker> waker = watched ? std::move(*watched) : nullptr;
  g_watched->push_back(Watched{Object::borrow(loop), waker});
  return waker;
}

constexpr const char* kCapsuleName = "corvane.bridge.pending";

// future.add_done_callback target; self is a capsule holding a weak reference to the Pending.
PyObject* on_future_done(PyObject* self, PyObject* future) noexcept {
  Object cancelled = Object::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) return nullptr;
  if (cancelled.get() == Py_True) {
    auto* weak = static_cast<std::weak_ptr<Pending>*>(PyCapsule_GetPointer(self, kCapsuleName));
    if (weak == nullptr) return nullptr;
    if (auto p = weak->lock()) {
      try {
        boost::asio::post(p->strand, [p] { p->signal.emit(boost::asio::cancellation_type::terminal); });
      } catch (...) {
        // The runtime is gone (exit): nothing left to cancel.
      }
    }
  }
  Py_RETURN_NONE;
}

// The capsule's weak reference lives in the interpreter's memory, as the capsule itself does: a
// capsule still referenced when the interpreter exits (a call never answered) is left with it.
std::weak_ptr<Pending>* new_weak(const std::shared_ptr<Pending>& p) noexcept {
  void* room = PyMem_Malloc(sizeof(std::weak_ptr<Pending>));
  return room != nullptr ? new (room) std::weak_ptr<Pending>(p) : nullptr;
}

void delete_weak(std::weak_ptr<Pending>* weak) noexcept {
  if (weak == nullptr) return;
  weak->~weak_ptr();
  PyMem_Free(weak);
}

void release_weak(PyObject* capsule) noexcept {
  delete_weak(static_cast<std::weak_ptr<Pending>*>(PyCapsule_GetPointer(capsule, kCapsuleName)));
}

// Scheduled on the future's loop: resolve(future, ok, value).
PyObject* resolve(PyObject*, PyObject* args) noexcept {
  PyObject* future = PyTuple_GetItem(args, 0);
  PyObject* ok = PyTuple_GetItem(args, 1);
  PyObject* value = PyTuple_GetItem(args, 2);
  if (future == nullptr || ok == nullptr || value == nullptr) return nullptr;
  Object done = Object::steal(PyObject_CallMethod(future, "done", nullptr));
  if (!done) return nullptr;
  if (done.get() == Py_True) Py_RETURN_NONE;  // cancelled meanwhile: the outcome is discarded
  Object method = Object::steal(PyUnicode_FromString(ok == Py_True ? "set_result" : "set_exception"));
  if (!method) return nullptr;
  Object r = Object::steal(PyObject_CallMethodObjArgs(future, method.get(), value, nullptr));
  if (!r) {
    // Never leave the awaiting side pending: the failure to resolve becomes the outcome.
    Error failure = Error::fetch();
    Object exception = std::move(failure).into_exception();
    Object again = Object::steal(PyObject_CallMethod(future, "set_exception", "(O)", exception.get()));
    if (!again) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* at_exit(PyObject*, PyObject*) noexcept {
  g_open.store(false);
  if (g_runtime != nullptr) {
    // Workers may be waiting for the interpreter lock: release it while they are joined. The
    // runtime itself stays until the process ends: an operation still running on another runtime
    // (a client's) may yet wake a body that waits on one of its strands, and that must find the
    // strand where it was, not freed memory.
    AllowThreads allow;
    g_runtime->stop();
  }
  Py_RETURN_NONE;
}

PyMethodDef g_on_done_def{"_corvane_bridge_cancel", cfunction(on_future_done), METH_O, nullptr};
PyMethodDef g_resolve_def{"_corvane_bridge_resolve", cfunction(resolve), METH_VARARGS, nullptr};
PyMethodDef g_at_exit_def{"_corvane_bridge_exit", cfunction(at_exit), METH_NOARGS, nullptr};

Result<PyObject*> attribute_of(const char* module, const char* name) {
  Object m = Object::steal(PyImport_ImportModule(module));
  if (!m) return fetch_error();
  PyObject* a = PyObject_GetAttrString(m.get(), name);
  if (a == nullptr) return fetch_error();
  return a;
}

// First use, under the interpreter lock: the runtime, the exit hook and the Python helpers.
Result<void> start() {
  if (g_runtime != nullptr) return {};
  if (g_get_running_loop == nullptr) {
    auto f = attribute_of("asyncio", "get_running_loop");
    if (!f) return std::unexpected(std::move(f.error()));
    g_get_running_loop = *f;
  }
  if (g_copy_context == nullptr) {
    auto f = attribute_of("contextvars", "copy_context");
    if (!f) return std::unexpected(std::move(f.error()));
    g_copy_context = *f;
  }
  if (g_resolve == nullptr) {
    g_resolve = PyCFunction_NewEx(&g_resolve_def, nullptr, nullptr);
    if (g_resolve == nullptr) return fetch_error();
  }
  auto reg = attribute_of("atexit", "register");
  if (!reg) return std::unexpected(std::move(reg.error()));
  Object registrar = Object::steal(*reg);
  Object hook = Object::steal(PyCFunction_NewEx(&g_at_exit_def, nullptr, nullptr));
  if (!hook) return fetch_error();
  Object r = Object::steal(PyObject_CallFunctionObjArgs(registrar.get(), hook.get(), nullptr));
  if (!r) return fetch_error();
  g_runtime = new runtime::Runtime(std::clamp<std::size_t>(runtime::usable_cores(), 2, 4));
  return {};
}

// The future's outcome from the body's end (interpreter lock held): true with the result, or
// false with the exception.
std::pair<bool, Object> outcome_of(std::exception_ptr failure, Completion completion) {
  if (failure) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    return {false, Error::runtime_error("asynchronous operation failed: " + what).into_exception()};
  }
  if (!completion)
    return {false, Error::runtime_error("asynchronous operation ended without a result").into_exception()};
  Result<Object> r = [&]() -> Result<Object> {
    try {
      return completion();
    } catch (...) {
      return std::unexpected(Error::runtime_error("internal error while completing an asynchronous operation"));
    }
  }();
  if (r && *r) return {true, std::move(*r)};
  if (r) return {true, Object::borrow(Py_None)};
  return {false, std::move(r.error()).into_exception()};
}

bool future_done(const Pending& p) {
  Object done = Object::steal(PyObject_CallMethod(p.future.get(), "done", nullptr));
  if (!done) PyErr_Clear();
  return done.get() == Py_True;
}

void drop_references(Pending& p) noexcept {
  p.loop = {};
  p.future = {};
  p.context = {};
}

// On the future's loop, through its waker: builds the outcome and resolves the future under the
// context of the call.
void settle_on_loop(Pending& p, std::exception_ptr failure, Completion completion) noexcept {
  if (!future_done(p)) {
    auto [ok, outcome] = outcome_of(std::move(failure), std::move(completion));
    Object r = Object::steal(PyObject_CallMethod(p.context.get(), "run", "(OOOO)", g_resolve, p.future.get(),
                                                 ok ? Py_True : Py_False, outcome.get()));
    if (!r) PyErr_Clear();
  }
  drop_references(p);
}

void finish(const std::shared_ptr<Pending>& p, std::exception_ptr failure, Completion completion) noexcept {
  if (!g_open.load()) return;  // the interpreter is exiting: `p` abandons its references
  if (p->waker) {
    // No interpreter lock here: the loop's own thread takes the outcome from here on. A refused
    // step (the loop is closed, nobody waits for the future) drops its references as it goes.
    LoopWaker::Step step = [p, failure, c = std::move(completion)]() mutable {
      settle_on_loop(*p, std::move(failure), std::move(c));
    };
    (void)p->waker->post(step);
    return;
  }
  GilGuard gil;
  if (!future_done(*p)) {
    auto [ok, outcome] = outcome_of(std::move(failure), std::move(completion));
    Object call = Object::steal(PyObject_GetAttrString(p->loop.get(), "call_soon_threadsafe"));
    Object args = Object::steal(PyTuple_Pack(4, g_resolve, p->future.get(), ok ? Py_True : Py_False, outcome.get()));
    Object kwargs = Object::steal(PyDict_New());
    if (call && args && kwargs && PyDict_SetItemString(kwargs.get(), "context", p->context.get()) == 0) {
      Object handle = Object::steal(PyObject_Call(call.get(), args.get(), kwargs.get()));
      if (!handle) PyErr_Clear();  // the loop is closed: nobody waits for this future any more
    } else {
      PyErr_Clear();
    }
  }
  drop_references(*p);
}

}  // namespace

Result<Object> spawn(Body body) { return spawn(std::move(body), nullptr); }

Result<Object> spawn(Body body, boost::asio::io_context* where) {
  if (!g_open.load()) return std::unexpected(Error::runtime_error("the asyncio bridge has shut down"));
  if (auto s = start(); !s) return std::unexpected(std::move(s.error()));
  auto loop = checked(PyObject_CallNoArgs(g_get_running_loop));
  if (!loop) return std::unexpected(std::move(loop.error()));
  auto future = checked(PyObject_CallMethod(loop->get(), "create_future", nullptr));
  if (!future) return std::unexpected(std::move(future.error()));
  auto context = checked(PyObject_CallNoArgs(g_copy_context));
  if (!context) return std::unexpected(std::move(context.error()));

  auto p = std::make_shared<Pending>(boost::asio::make_strand(where ? *where : g_runtime->context_for_task()));
  p->waker = waker_for(loop->get());
  p->loop = *loop;
  p->future = *future;
  p->context = std::move(*context);

  auto* weak = new_weak(p);
  if (weak == nullptr) return std::unexpected(Error::lazy([] { return PyExc_MemoryError; }, "out of memory"));
  Object capsule = Object::steal(PyCapsule_New(weak, kCapsuleName, release_weak));
  if (!capsule) {
    delete_weak(weak);
    return fetch_error();
  }
  auto callback = checked(PyCFunction_NewEx(&g_on_done_def, capsule.get(), nullptr));
  if (!callback) return std::unexpected(std::move(callback.error()));
  auto added = checked(PyObject_CallMethod(future->get(), "add_done_callback", "(O)", callback->get()));
  if (!added) return std::unexpected(std::move(added.error()));

  boost::asio::co_spawn(
      p->strand, std::move(body),
      boost::asio::bind_cancellation_slot(p->signal.slot(), [p](std::exception_ptr e, Completion c) mutable {
        finish(p, e, std::move(c));
        p.reset();
      }));
  return std::move(*future);
}

Completion fail(Error e) {
  return [e = std::move(e)]() mutable -> Result<Object> { return std::unexpected(std::move(e)); };
}

boost::asio::any_io_executor executor() {
  if (g_runtime == nullptr) {
    GilGuard gil;
    if (auto s = start(); !s) std::move(s.error()).restore(), PyErr_Clear();
  }
  return g_runtime != nullptr ? boost::asio::any_io_executor(g_runtime->executor()) : boost::asio::any_io_executor();
}

std::size_t live_bodies() { return g_live.load(); }

}  // namespace python::bridge
