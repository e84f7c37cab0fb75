// `CorvaneClient`: the Python object through which an application reaches the network.
//
// Construction builds the client library's client on the module runtime and keeps two shared
// handles: the client record behind the client lock, and the receiver of compute events behind
// the event lock. The nine operation methods check and copy their arguments on the calling thread
// (argument errors are raised by the call), then return an asyncio future whose body runs on the
// asyncio bridge: it waits for the client lock (first come, first served), runs the operation and
// completes the future with the result or the operation's exception. `next_compute_event` waits
// under the event lock only, so operations and events never hold each other up.
//
// Cancelling a future: a body still waiting for the lock leaves without starting its operation.
// A body whose operation is running releases the lock at once; the operation itself (bounded in
// time by the layers below) goes on to its end in the background with nobody waiting for its
// answer, and the orphaned call is logged at WARN with its call number. A cancelled
// `next_compute_event` takes no event.
#pragma once

#include <memory>

#include "python/error.hpp"

namespace py_corvane_client::pyclient {

struct ClientHandles;  // the party and user ids and the two shared handles

struct CorvaneClientClass {
  using Value = std::shared_ptr<ClientHandles>;
  static python::Result<python::Object> build_type();
};

}  // namespace py_corvane_client::pyclient
