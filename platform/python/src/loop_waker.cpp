#include "loop_waker.hpp"

#include <cerrno>
#include <cstdint>
#include <new>

#include <sys/eventfd.h>
#include <unistd.h>

#include "python/native.hpp"

namespace python::bridge {

namespace {

constexpr const char* kWakerCapsule = "corvane.bridge.loop_waker";

// The loop has let go of its reader (it closed): nothing will run the steps any more.
void release_waker(PyObject* capsule) noexcept {
  auto* held = static_cast<std::shared_ptr<LoopWaker>*>(PyCapsule_GetPointer(capsule, kWakerCapsule));
  if (held == nullptr) return;
  (*held)->close();
  held->~shared_ptr();
  PyMem_Free(held);
}

// The loop's reader callback; self is the capsule holding the waker.
PyObject* on_readable(PyObject* self, PyObject*) noexcept {
  auto* held = static_cast<std::shared_ptr<LoopWaker>*>(PyCapsule_GetPointer(self, kWakerCapsule));
  if (held == nullptr) return nullptr;
  (*held)->drain();
  Py_RETURN_NONE;
}

PyMethodDef g_readable_def{"_corvane_bridge_wake", cfunction(on_readable), METH_NOARGS, nullptr};

}  // namespace

Result<std::shared_ptr<LoopWaker>> LoopWaker::watch(PyObject* loop) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    return fetch_error();
  }
  std::shared_ptr<LoopWaker> waker(new (std::nothrow) LoopWaker(fd));
  if (!waker) {
    ::close(fd);
    return std::unexpected(Error::lazy([] { return PyExc_MemoryError; }, "out of memory"));
  }
  // The loop's handle keeps the waker alive for as long as the loop may call it.
  void* room = PyMem_Malloc(sizeof(std::shared_ptr<LoopWaker>));
  if (room == nullptr) return std::unexpected(Error::lazy([] { return PyExc_MemoryError; }, "out of memory"));
  Object capsule =
      Object::steal(PyCapsule_New(new (room) std::shared_ptr<LoopWaker>(waker), kWakerCapsule, release_waker));
  if (!capsule) {
    static_cast<std::shared_ptr<LoopWaker>*>(room)->~shared_ptr();
    PyMem_Free(room);
    return fetch_error();
  }
  Object callback = Object::steal(PyCFunction_NewEx(&g_readable_def, capsule.get(), nullptr));
  if (!callback) return fetch_error();
  Object descriptor = Object::steal(PyLong_FromLong(fd));
  if (!descriptor) return fetch_error();
  Object added = Object::steal(PyObject_CallMethod(loop, "add_reader", "(OO)", descriptor.get(), callback.get()));
  if (!added) return fetch_error();
  return waker;
}

LoopWaker::~LoopWaker() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopWaker::post(Step& step) {
  std::lock_guard lock(mutex_);  // held over the write too: `close` may not close the descriptor under it
  if (closed_) return false;
  const bool was_empty = queue_.empty();
  queue_.push_back(std::move(step));
  if (was_empty) {
    const std::uint64_t one = 1;
    // The loop resets the counter on each wake-up, so it never nears overflow; a write that
    // fails with EAGAIN finds the counter set already, which wakes the loop just the same.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  return true;
}

void LoopWaker::close() noexcept {
  std::vector<Step> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(queue_);
    ::close(fd_);
    fd_ = -1;
  }
  dropped.clear();  // outside the lock: a dropped step may take the interpreter lock as it goes
}

void LoopWaker::drain() noexcept {
  std::vector<Step> ready;
  {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
      std::uint64_t count;
      (void)::read(fd_, &count, sizeof count);  // EAGAIN: a wake-up already taken
    }
    ready.swap(queue_);
  }
  for (auto& step : ready) step();
}

}  // namespace python::bridge
