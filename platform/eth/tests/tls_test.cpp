// https endpoints: the server's certificate is verified (trust anchor and host name) before any
// request is sent. The loopback server uses a certificate made by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "eth/provider.hpp"
#include "testkit/certificate.hpp"

namespace tls_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testkit::TestCertificate;

// Answers one JSON-RPC request over TLS with the chain id 0x7a69.
class TlsServer {
 public:
  // Port 0 lets the system choose a free port, which url() reads back. The acceptor listens as
  // soon as it is built, so a client may connect before serve() first runs. The coroutine uses
  // this object's members, so the server must stay alive while io runs.
  TlsServer(asio::io_context& io, const TestCertificate& cert)
      : tls_(asio::ssl::context::tls_server), acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls_.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    asio::co_spawn(io, serve(), asio::detached);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  // Serves a single connection and then ends. When the client refuses the certificate, the
  // handshake fails and the coroutine returns before reading a request.
  asio::awaitable<void> serve() {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    auto [rec, n] = co_await bhttp::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return;
    const auto body = nlohmann::json::parse(req.body());
    bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
    // The id is copied from the request so that the reply matches the call. 0x7a69 is 31337, the
    // number the accepting test expects.
    res.body() = nlohmann::json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", "0x7a69"}}.dump();
    res.prepare_payload();
    co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  }

  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
};

// Runs one chain_id() call against a fresh server that presents the served certificate. With
// trusted_pem the client gets that certificate as its CA file; without it the options name no CA
// file.
std::expected<std::uint64_t, eth::ChainError> chain_id_over_tls(const TestCertificate& served,
                                                                std::optional<std::string> trusted_pem) {
  asio::io_context io;
  TlsServer server(io, served);
  eth::ProviderOptions options;
  options.http.timeout = 10s;
  std::filesystem::path ca_path;
  if (trusted_pem) {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    ca_path = std::filesystem::temp_directory_path() / ("eth-tls-test-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the provider can read it.
    std::ofstream(ca_path) << *trusted_pem;
    options.http.ca_file = ca_path.string();
  }
  auto provider = *eth::Provider::http(io.get_executor(), server.url(), options);
  std::optional<std::expected<std::uint64_t, eth::ChainError>> out;
  // The callback stores the result before it stops io, and stopping is what ends run() even if the
  // server is still waiting for a connection.
  asio::co_spawn(io, provider->chain_id(), [&](std::exception_ptr, std::expected<std::uint64_t, eth::ChainError> r) {
    out.emplace(std::move(r));
    io.stop();
  });
  io.run();
  // The file may go only after run() has returned, since a CA file is read during the call and not
  // when the provider is made, as the last case of the refusal test shows.
  if (!ca_path.empty()) std::filesystem::remove(ca_path);
  return std::move(*out);
}

TEST(Https, TrustedCertificateForTheHostIsAccepted) {
  // A self-signed certificate is its own trust anchor, so the same PEM is both served and trusted.
  // The IP entry must match the address in the server's URL.
  const auto cert = testkit::make_self_signed_certificate("test endpoint", "IP:127.0.0.1");
  auto r = chain_id_over_tls(cert, cert.cert_pem);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, 31337u);
}

TEST(Https, UntrustedOrForeignCertificatesAreRefused) {
  const auto local = testkit::make_self_signed_certificate("test endpoint", "IP:127.0.0.1");
  const auto foreign = testkit::make_self_signed_certificate("test endpoint", "DNS:other.example");
  struct Case {
    const char* name;
    // This is a reference, so the certificates must outlive the table; both are locals declared
    // before it.
    const TestCertificate& served;
    std::optional<std::string> trusted;
  };
  // Each row breaks one condition and keeps the other: the first certificate names the right host
  // but is not trusted, the second is trusted but names another host.
  const Case cases[] = {
      {"not in any trust store", local, std::nullopt},
      {"trusted but issued for another host", foreign, foreign.cert_pem},
  };
  for (const auto& c : cases) {
    auto r = chain_id_over_tls(c.served, c.trusted);
    ASSERT_FALSE(r.has_value()) << c.name;
    ASSERT_TRUE(r.error().http_error().has_value()) << c.name;
    // The kind separates a refused certificate from a timeout or a failed connection, which would
    // also leave r without a value.
    EXPECT_EQ(r.error().http_error()->kind(), eth::HttpError::Kind::Tls) << c.name << ": " << r.error().display();
    EXPECT_NE(r.error().display().find("certificate verify failed"), std::string::npos) << r.error().display();
  }
  eth::ProviderOptions options;
  options.http.ca_file = "/nonexistent/ca.pem";
  asio::io_context io;
  // Making the provider succeeds even though the CA file does not exist; the error appears only
  // when a call is made.
  auto p = *eth::Provider::http(io.get_executor(), "https://127.0.0.1:1", options);
  auto fut = asio::co_spawn(io, p->chain_id(), asio::use_future);
  // io must run before get() is called: both are on this thread, so waiting on the future first
  // would block for good.
  io.run();
  auto r = fut.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(
      r.error().display().starts_with("chain request failed (eth_chainId): TLS handshake failed: cannot load "
                                      "the CA file"))
      << r.error().display();
}

}  // namespace tls_test
