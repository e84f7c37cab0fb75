// Calls per second of the HTTP client against a local HTTPS endpoint (a self-signed P-256
// certificate made at start), with a new connection per call and with the kept-alive connection,
// printed side by side with their ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/client.hpp"
#include "testkit/certificate.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// A JSON-RPC-like HTTPS endpoint on its own thread, answering every request of a connection.
struct Endpoint {
  // Port 0 lets the system pick a free port. The acceptor already listens when it is constructed,
  // so a client can connect even before the thread runs.
  Endpoint()
      : tls(asio::ssl::context::tls_server), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    const auto certificate = testkit::make_self_signed_certificate("bench");
    const std::string& cert = certificate.cert_pem;
    tls.use_certificate_chain(asio::buffer(cert));
    tls.use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
    // The process id keeps the files of parallel runs apart. The certificate signs itself, so this
    // one file is also what the client takes as its CA file.
    ca_path = std::filesystem::temp_directory_path() / ("http-bench-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a client reads it.
    std::ofstream(ca_path) << cert;
    // Must be spawned before the thread starts: run() returns at once when the context has no
    // work, and nothing would then be served.
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Endpoint() {
    // The accept loop always has a pending operation, so run() does not end by itself; without
    // stop() first, join() would block forever.
    io.stop();
    thread.join();
    std::filesystem::remove(ca_path);
  }
  asio::awaitable<void> accept() {
    for (;;) {
      // as_tuple returns errors as values, so a failed accept ends the loop without an exception.
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Each connection gets its own coroutine, so accepting goes on while others are served. All
      // of them run on the one thread.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    // Without this, Nagle's algorithm could hold back small writes and the delay would show up in
    // the measured rate.
    socket.set_option(tcp::no_delay(true));
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    // Lives as long as the connection, since a read may take in bytes of the next request, which
    // the next round then needs.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [rec, n] = co_await bhttp::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (rec) co_return;
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
      res.set(bhttp::field::content_type, "application/json");
      res.body() = R"({"jsonrpc":"2.0","id":1,"result":"0x7a69"})";
      res.keep_alive(req.keep_alive());
      // Has to follow the setting of the body, because it derives Content-Length from it.
      res.prepare_payload();
      auto [wec, m] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !req.keep_alive()) co_return;
    }
  }
  // Declared before the acceptor, which is built on it; members are destroyed in reverse order, so
  // the context outlives the acceptor.
  asio::io_context io;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  std::filesystem::path ca_path;
  std::thread thread;
};

Endpoint& endpoint() {
  static Endpoint e;
  return e;
}

void BM_Calls(benchmark::State& state, bool keep_alive) {
  auto& e = endpoint();
  http::Options options;
  options.ca_file = e.ca_path.string();
  options.keep_alive = keep_alive ? std::chrono::milliseconds(15'000) : std::chrono::milliseconds(0);
  http::Client client(*http::Url::parse("https://127.0.0.1:" + std::to_string(e.acceptor.local_endpoint().port())),
                      options);
  asio::io_context io;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})";
  for (auto _ : state) {
    auto fut = asio::co_spawn(io, client.post_json(body), asio::use_future);
    // Runs the call to completion on this thread, so the future is ready at get() below. Calling
    // get() first would wait forever, as nothing else drives this context.
    io.run();
    // run() leaves the context stopped once it is out of work; without a restart the next round's
    // run() would return immediately.
    io.restart();
    auto r = fut.get();
    if (!r || r->status != 200) {
      state.SkipWithError(r ? "unexpected status" : r.error().display().c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is used because this thread mostly waits for the endpoint's thread, which its CPU time
// would not show. The order of the two registrations matters: main() takes the first rate as the
// new-connection one.
BENCHMARK_CAPTURE(BM_Calls, new_connection, false)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Calls, kept_alive, true)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::pair<std::string, double>> rates;
  struct Collect : benchmark::ConsoleReporter {
    // A local class cannot use main()'s automatic variables, so it reaches the list through this
    // pointer, which must be set before the run.
    std::vector<std::pair<std::string, double>>* out;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& r : runs) {
        auto it = r.counters.find("calls_per_s");
        // Rate counters are already divided by the elapsed time when they are reported, so this
        // value is calls per second.
        if (it != r.counters.end()) out->emplace_back(r.benchmark_name(), it->second.value);
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  reporter.out = &rates;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A filter that leaves one benchmark, or repetitions that add entries, gives another count, and
  // the summary is left out. Rates of 500 and 5,000 would print a ratio of 10.00.
  if (rates.size() == 2) {
    std::printf(
        "\nJSON-RPC calls per second over local HTTPS:\n  new connection per call %10.0f /s\n"
        "  kept-alive connection   %10.0f /s\n  ratio (kept / new)      %10.2f\n",
        rates[0].second, rates[1].second, rates[1].second / rates[0].second);
  }
  return 0;
}
