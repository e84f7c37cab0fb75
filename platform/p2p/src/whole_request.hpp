// An inbound stream whose dialer sent everything at once: the protocol's proposal, one
// length-prefixed request and the end of its side. Such a dialer waits for nothing from us before
// the response, so the answer to its proposal may go out together with the response: one write
// and one wake-up of the dialer less. Any other stream is answered at once (a dialer that waits
// for the answer before it sends the request would wait for ever otherwise).
#pragma once

#include <optional>

#include "p2p/multistream.hpp"
#include "p2p/yamux.hpp"

namespace p2p::detail {

// The stream's opening when what has arrived is exactly the header, one proposal and one whole
// length-prefixed message, and the dialer has ended its side; nothing is read.
std::optional<multistream::Opening> whole_request_opening(const yamux::Stream& s);

}  // namespace p2p::detail
