// The URL of a JSON-RPC endpoint: the HTTP client's URL.
#pragma once

#include "http/url.hpp"

namespace eth {

using Url = http::Url;

}  // namespace eth
