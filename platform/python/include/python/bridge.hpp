// The asyncio bridge: C++ coroutines awaited from Python.
//
// `spawn` runs a body (an Asio coroutine) on the bridge's runtime, or on a given io_context, and
// returns an asyncio future of the calling thread's running event loop. When the body finishes,
// its end is queued for the loop's own thread, which an eventfd watched by the loop wakes: there
// the body's `Completion` builds the result object or the exception, and the future is completed
// under the context variables that were current when `spawn` was called. The thread the body ends
// on takes no interpreter lock. A loop that cannot watch a descriptor is served as before: the
// bridge takes the lock on the body's thread, builds the outcome there and completes the future
// through `loop.call_soon_threadsafe`.
//
// Threads: `spawn` is called on a Python thread holding the interpreter lock. Bodies run on the
// bridge's own worker threads (an Asio runtime built on the first `spawn`, not at import) or on
// the io_context given, and must not touch Python objects; only their `Completion` does, and it
// runs with the lock held. No Python call is ever made without the lock.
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
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <functional>

#include "python/error.hpp"

namespace python::bridge {

// Builds the future's outcome; runs on the loop's thread (or, for a loop that cannot watch a
// descriptor, on the body's) with the interpreter lock held. An error becomes the future's
// exception.
using Completion = std::move_only_function<Result<Object>()>;
using Body = boost::asio::awaitable<Completion>;

// Starts `body` and returns its future (interpreter lock held). Fails with the RuntimeError of
// asyncio's running-loop lookup when the calling thread runs no event loop.
Result<Object> spawn(Body body);
// As `spawn`, with the body run on a strand of `where` (the bridge's runtime when null), e.g. the
// thread of the service the body calls, so that reaching it wakes no other thread. `where` must
// outlive the body.
Result<Object> spawn(Body body, boost::asio::io_context* where);

// A completion that raises `e` (a lazy error: safe to make on a worker thread).
Completion fail(Error e);

// The executor that bodies run on (builds the runtime on first use). For bodies that start
// further work of their own.
boost::asio::any_io_executor executor();

// Bodies spawned and not yet finished or dropped, and bridge records still alive (tests).
std::size_t live_bodies();

}  // namespace python::bridge
