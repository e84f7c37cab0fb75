// Calls per second of the HTTP client against a local HTTPS endpoint (a self-signed P-256
// certificate made at start), with a new connection per call and with the kept-alive connection,
// printed side by side with their ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::pair<std::string, std::string> make_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, x);
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::pair out{bio_text(cert_bio), bio_text(key_bio)};
  BIO_free(cert_bio);
  BIO_free(key_bio);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

// A JSON-RPC-like HTTPS endpoint on its own thread, answering every request of a connection.
struct Endpoint {
  Endpoint()
      : tls(asio::ssl::context::tls_server), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    auto [cert, key] = make_certificate();
    tls.use_certificate_chain(asio::buffer(cert));
    tls.use_private_key(asio::buffer(key), asio::ssl::context::pem);
    ca_path = std::filesystem::temp_directory_path() / ("http-bench-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca_path) << cert;
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Endpoint() {
    io.stop();
    thread.join();
    std::filesystem::remove(ca_path);
  }
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    socket.set_option(tcp::no_delay(true));
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [rec, n] = co_await bhttp::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (rec) co_return;
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
      res.set(bhttp::field::content_type, "application/json");
      res.body() = R"({"jsonrpc":"2.0","id":1,"result":"0x7a69"})";
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, m] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !req.keep_alive()) co_return;
    }
  }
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
    io.run();
    io.restart();
    auto r = fut.get();
    if (!r || r->status != 200) {
      state.SkipWithError(r ? "unexpected status" : r.error().display().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Calls, new_connection, false)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Calls, kept_alive, true)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::pair<std::string, double>> rates;
  struct Collect : benchmark::ConsoleReporter {
    std::vector<std::pair<std::string, double>>* out;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& r : runs) {
        auto it = r.counters.find("calls_per_s");
        if (it != r.counters.end()) out->emplace_back(r.benchmark_name(), it->second.value);
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  reporter.out = &rates;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (rates.size() == 2) {
    std::printf(
        "\nJSON-RPC calls per second over local HTTPS:\n  new connection per call %10.0f /s\n"
        "  kept-alive connection   %10.0f /s\n  ratio (kept / new)      %10.2f\n",
        rates[0].second, rates[1].second, rates[1].second / rates[0].second);
  }
  return 0;
}
