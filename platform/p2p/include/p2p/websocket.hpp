// WebSocket transport: /ws and /wss (or /tls/ws) after a TCP address (/ip4, /ip6, /dns, /dns4, /dns6), carrying
// the byte stream of a connection in binary messages, so that the same upgrade (multistream-select,
// Noise, Yamux) runs over it as over TCP.
//
// Messages are read piece by piece into the caller's buffer, never assembled whole: a peer that
// announces a large message costs no more memory than one that sends small ones. Each write goes
// out as one binary message. No compression extension is offered or accepted. WebSocket has no
// half-close: `close_write` fails; `close` tears the connection down.
//
// Secure WebSocket (/wss) runs TLS below the WebSocket layer. A listener needs a private key and a
// certificate chain, both DER (`load_server_tls` reads them from files); a dialer checks the server's
// certificate against the system's trusted roots and any extra certificates it is given, and checks
// that it names the host dialled. Both the dial and the server side's handshakes are bounded in time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "p2p/byte_stream.hpp"
#include "p2p/multiaddr.hpp"
#include "p2p/tcp.hpp"

namespace p2p::websocket {

// Largest message accepted from a peer (read piece by piece, see above).
inline constexpr std::uint64_t kMaxMessage = 256ull * 1024 * 1024;

// TLS material of a /wss listener. Opaque; made by the functions below.
class ServerTls;
// TLS settings of a /wss dialer. Opaque; made by `client_tls`.
class ClientTls;

// DER key and certificate files of a /wss listener: the key, then the chain, leaf first.
struct TlsFiles {
  std::vector<std::filesystem::path> certificates;
  std::filesystem::path private_key;
};

// Reads the key file, then every certificate file in order (whole, as DER, no text forms). The first
// file that cannot be read fails with Io and the file-system error's text (the path is not named);
// material the TLS layer rejects fails with InvalidData and its reason.
Result<std::shared_ptr<const ServerTls>> load_server_tls(const TlsFiles& files);
Result<std::shared_ptr<const ServerTls>> server_tls_from_der(std::span<const std::uint8_t> private_key,
                                                             const std::vector<std::vector<std::uint8_t>>& chain);
// Trusts the system's roots and, in addition, these DER certificates.
Result<std::shared_ptr<const ClientTls>> client_tls(const std::vector<std::vector<std::uint8_t>>& extra_trusted = {});

// The parts of a WebSocket multiaddr: its TCP address (host and port) and whether it is secure. A
// trailing /p2p component is allowed; anything else (no /ws or /wss, more components) is Denied.
struct WsTarget {
  Multiaddr tcp;
  bool secure = false;
};
Result<WsTarget> ws_target(const Multiaddr& addr);
bool is_websocket(const Multiaddr& addr);

// Resolves, connects, runs TLS for /wss and the WebSocket handshake, bounded in time as a whole.
// `tls` is used for /wss (null: the system's roots only). With `local` set, the socket is bound to it
// first (port reuse; see tcp::dial).
Task<Result<std::unique_ptr<ByteStream>>> dial(const Multiaddr& addr, std::chrono::milliseconds timeout,
                                               std::shared_ptr<const ClientTls> tls = nullptr,
                                               std::optional<asio::ip::tcp::endpoint> local = std::nullopt);

// The server side on an accepted TCP connection: TLS when `tls` is set, then the WebSocket
// handshake, bounded in time; the connection is closed on failure.
Task<Result<std::unique_ptr<ByteStream>>> accept(std::unique_ptr<tcp::TcpStream> tcp,
                                                 std::shared_ptr<const ServerTls> tls,
                                                 std::chrono::steady_clock::duration timeout);

}  // namespace p2p::websocket
