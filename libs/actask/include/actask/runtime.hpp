// The framework's spawn adapter over the module runtime (runtime/spawn.hpp): a dropped handle that
// was not detached cancels its task; awaiting a failed or cancelled task gives "join error".
#pragma once

#include "runtime/spawn.hpp"

namespace actask::runtime {

using ::runtime::JoinError;
using ::runtime::JoinHandle;

template <class T>
JoinHandle<T> spawn(boost::asio::awaitable<T> future) {
  return ::runtime::spawn(std::move(future));
}

}  // namespace actask::runtime
