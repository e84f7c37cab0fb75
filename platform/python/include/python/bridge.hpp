// The asyncio bridge: C++ coroutines awaited from Python.
//
// `spawn` runs a body (an Asio coroutine) on the bridge's runtime and returns an asyncio future of
// the calling thread's running event loop. When the body finishes, the bridge takes the
// interpreter lock on its worker thread, lets the body's `Completion` build the result object or
// the exception, and completes the future on its own loop through `loop.call_soon_threadsafe`,
// under the context variables that were current when `spawn` was called.
//
// Threads: `spawn` is called on a Python thread holding the interpreter lock. Bodies run on the
// bridge's own worker threads (an Asio runtime built on the first `spawn`, not at import) and must
// not touch Python objects; only their `Completion` does, and it runs with the lock held. No
// Python call is ever made without the lock.
//
// Cancellation: cancelling the future emits a terminal cancellation into the body, which stops at
// its next suspension point that supports cancellation (timers, channels, locks) and is dropped;
// its result, if one still arrives, is discarded. A body that completes after its future was
// cancelled, or after its loop was closed, is discarded too: nothing raises, nothing crashes.
//
// Exit: at interpreter exit (an `atexit` hook registered on the first `spawn`) the bridge stops
// its workers with the lock released and joins them; later `spawn` calls raise RuntimeError.
// Bodies that had not finished are dropped and their futures stay pending.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>

#include "python/error.hpp"

namespace python::bridge {

// Builds the future's outcome; runs on a bridge worker with the interpreter lock held. An error
// becomes the future's exception.
using Completion = std::move_only_function<Result<Object>()>;
using Body = boost::asio::awaitable<Completion>;

// Starts `body` and returns its future (interpreter lock held). Fails with the RuntimeError of
// asyncio's running-loop lookup when the calling thread runs no event loop.
Result<Object> spawn(Body body);

// A completion that raises `e` (a lazy error: safe to make on a worker thread).
Completion fail(Error e);

// The executor that bodies run on (builds the runtime on first use). For bodies that start
// further work of their own.
boost::asio::any_io_executor executor();

// Bodies spawned and not yet finished or dropped, and bridge records still alive (tests).
std::size_t live_bodies();

}  // namespace python::bridge
