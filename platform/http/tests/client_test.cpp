// The HTTP client against loopback servers: the request it sends, the status texts, the answer
// size cap and the deadline; and the endpoint URL parser.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/client.hpp"

namespace client_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Accepts one connection, records the request and answers with `status` and `body` (or stays
// silent when `answer` is false).
struct OneShotServer {
  // Port 0 lets the system choose a free port, which url() reads back from the acceptor. The
  // acceptor is already listening when the constructor returns, so a client can connect before
  // serve has had its first turn. serve works on the members through this, so the server must live
  // until io has run it.
  OneShotServer(asio::io_context& io, unsigned status, std::string body, bool answer = true)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io, serve(status, std::move(body), answer), asio::detached);
  }
  asio::awaitable<void> serve(unsigned status, std::string body, bool answer) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    beast::flat_buffer buffer;
    auto [rec, n] = co_await bhttp::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (rec || !answer) {
      // Keeping the socket open after the coroutine ends is what makes the client wait; a closed
      // socket would give it a connection error in place of a timeout.
      held = std::move(socket);
      co_return;
    }
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    // Sets Content-Length, which tells the client where the body ends without waiting for a close.
    res.prepare_payload();
    // The result is dropped on purpose: in the size cap test the client may hang up before the
    // whole body is written.
    co_await bhttp::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
  }
  http::Url url(std::string target = "/") const {
    return *http::Url::parse("http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + target);
  }
  tcp::acceptor acceptor;
  // Filled by serve, so it is meaningful only after the context has run.
  bhttp::request<bhttp::string_body> request;
  std::optional<tcp::socket> held;
};

// Drives client and server on the calling thread. run returns once neither has work left, so get
// finds the result ready and does not block; restart lets the same context run again.
std::expected<http::Response, http::HttpError> send(asio::io_context& io, const http::Client& client,
                                                    http::Request request) {
  auto fut = asio::co_spawn(io, client.send(std::move(request)), asio::use_future);
  io.run();
  io.restart();
  return fut.get();
}

TEST(HttpClient, SendsTheRequestAsAskedAndReturnsStatusTypeAndBody) {
  asio::io_context io;
  OneShotServer server(io, 404, "no such thing");
  http::Options options;
  options.user_agent = "probe/0.1";
  http::Client client(server.url(), options);
  // The plus sign, ampersand and %2F show that the target is sent as given, neither decoded nor
  // encoded again. The 404 must come back as a value, since a status is not a transport failure.
  auto r = send(io, client, {http::Method::Get, "/ppms.php?a=b+c&d=%2F", "", "", ""});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->status, 404u);
  EXPECT_EQ(r->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(r->body, "no such thing");
  EXPECT_EQ(server.request.method(), bhttp::verb::get);
  EXPECT_EQ(server.request.target(), "/ppms.php?a=b+c&d=%2F");
  EXPECT_EQ(server.request[bhttp::field::user_agent], "probe/0.1");
  EXPECT_EQ(server.request[bhttp::field::host], "127.0.0.1:" + std::to_string(server.url().port));
}

TEST(HttpClient, CapsTheAnswerAndBoundsTheWholeExchangeByOneDeadline) {
  {
    asio::io_context io;
    OneShotServer server(io, 200, std::string(5000, 'x'));
    http::Options options;
    options.max_response_bytes = 1000;
    // The temporary Client lives until the end of this full expression, by which time the helper
    // has run the coroutine to its end. The body of 5000 bytes is announced in Content-Length,
    // five times the cap.
    auto r = send(io, http::Client(server.url(), options), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), http::HttpError::Kind::TooLarge);
  }
  {
    asio::io_context io;
    OneShotServer server(io, 200, "", /*answer=*/false);
    http::Options options;
    options.timeout = 200ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = send(io, http::Client(server.url(), options), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), http::HttpError::Kind::Timeout);
    // The phase in the text shows that connecting and sending succeeded and that the deadline
    // struck during the read.
    EXPECT_EQ(r.error().display(),
              "request timed out: no answer from " + server.url().display() + " within 200 ms (reading the answer)");
    // Generous for a slow machine, yet well below the default timeout of 30 s, so a client that
    // ignored options.timeout would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(HttpStatus, TextsWithStandardReasonsOrUnknown) {
  // 199 and 299 fall into valid classes but have no standard reason phrase, so the lookup has to
  // go by the full code and not by its first digit.
  const std::vector<std::pair<unsigned, std::string>> cases = {{200, "200 OK"},
                                                               {404, "404 Not Found"},
                                                               {500, "500 Internal Server Error"},
                                                               {300, "300 Multiple Choices"},
                                                               {199, "199 <unknown status code>"},
                                                               {299, "299 <unknown status code>"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text);
}

TEST(Url, ParsesEndpointsAndRejectsOthers) {
  // No port is given, so 443 comes from the scheme; the query stays in the target while the
  // fragment goes.
  auto u = http::Url::parse("https://rpc.example.org/v1/key?x=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->tls);
  EXPECT_EQ(u->host, "rpc.example.org");
  EXPECT_EQ(u->port, 443);
  EXPECT_EQ(u->target, "/v1/key?x=1");
  EXPECT_EQ(u->display(), "https://rpc.example.org:443");  // the path may hold an access key

  // The brackets only mark off the address and are not stored, and the target falls back to its
  // default slash.
  auto v6 = http::Url::parse("http://[::1]:8545");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 8545);
  EXPECT_EQ(v6->target, "/");

  // The inputs reach different checks: a foreign or absent scheme, an empty host, a port of 0, one
  // above 65535, a colon without digits, credentials, and a space in the host. "user:pw@host" is
  // refused for its @ sign before the colon is ever taken for a port separator.
  for (const char* bad : {"ftp://host", "localhost:8545", "http://", "http://host:0", "http://host:70000",
                          "http://host:", "http://user:pw@host", "http://ho st/"}) {
    auto r = http::Url::parse(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    // EXPECT_FALSE does not stop the test, so error() is read only when there is one.
    if (!r) {
      EXPECT_TRUE(r.error().display().starts_with("invalid URL: ")) << r.error().display();
    }
  }
}

}  // namespace client_test
