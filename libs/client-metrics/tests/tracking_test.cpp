// Usage tracking end to end: the tracking configuration under a temporary HOME, and analytics
// requests over HTTPS to a local server whose certificate is made by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "client_metrics/client_metrics.hpp"
#include "client_metrics/configuration.hpp"
#include "runtime/log.hpp"
#include "testkit/certificate.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// An HTTPS analytics stand-in on its own thread: answers each request with `status` and `body`
// (or never, when `hang`), and records the request targets and user agents.
class AnalyticsServer {
 public:
  // Port 0 lets the system pick a free port, which is read back from the acceptor. The acceptor
  // already listens once constructed, so a client may connect before the thread has begun to run.
  AnalyticsServer(unsigned status, std::string body, bool hang = false)
      : tls_(asio::ssl::context::tls_server),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        status_(status),
        body_(std::move(body)),
        hang_(hang) {
    const auto certificate = testkit::make_self_signed_certificate("analytics");
    const std::string& cert = certificate.cert_pem;
    tls_.use_certificate_chain(asio::buffer(cert));
    tls_.use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
    // Process id and port together keep the files of servers living at the same time apart.
    ca_path_ = std::filesystem::temp_directory_path() / ("analytics-ca-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(acceptor_.local_endpoint().port()) + ".pem");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // client can load it.
    std::ofstream(ca_path_) << cert;
    // The coroutine is only queued here and runs once the thread calls run(). All setup is done by
    // then, so it needs no lock.
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return even though an accept is still pending. The join must follow before
  // any member is destroyed, since the coroutines use them on that thread.
  ~AnalyticsServer() {
    io_.stop();
    thread_.join();
    std::filesystem::remove(ca_path_);
  }
  // Builds the client through its constructor and not through TrackClient::make, which allows a
  // local address, a chosen timeout and the test's own certificate as CA file.
  std::shared_ptr<client_metrics::TrackClient> client(std::chrono::milliseconds timeout = 10s) const {
    http::Options options;
    options.timeout = timeout;
    options.ca_file = ca_path_.string();
    options.user_agent = client_metrics::kTrackUserAgent;
    auto url =
        *http::Url::parse("https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ppms.php");
    return std::make_shared<client_metrics::TrackClient>(url, "site-uuid", options);
  }
  // Returns a copy made under the lock, because the server thread may append at the same time.
  std::vector<std::pair<std::string, std::string>> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Each connection gets its own coroutine, so one that hangs does not keep later ones from being
  // accepted. as_tuple hands errors back as values, and a failed accept ends the loop.
  asio::awaitable<void> accept() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  // Serves one request per connection; the connection closes when the last reference to the stream
  // goes. A failed handshake or read ends it with nothing recorded.
  asio::awaitable<void> serve(tcp::socket socket) {
    auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls_);
    auto [hec] = co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    auto [rec, n] = co_await bhttp::async_read(*stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return;
    {
      // Recorded before the answer is written, so a caller that has its answer will find its
      // request in requests().
      std::lock_guard lock(mutex_);
      requests_.emplace_back(std::string(req.target()), std::string(req[bhttp::field::user_agent]));
    }
    if (hang_) {
      // Keeping the stream alive keeps the socket open. Without it the connection would close on
      // return, and the client would see a broken connection where the tests want a timeout.
      held_.push_back(stream);
      co_return;
    }
    // 11 is HTTP/1.1. The cast lets through codes without a named constant, such as 299.
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status_), 11};
    res.body() = body_;
    // Sets Content-Length from the body, so the body has to be assigned first.
    res.prepare_payload();
    co_await bhttp::async_write(*stream, res, asio::as_tuple(asio::use_awaitable));
  }

  // Declared first and so destroyed last: the acceptor and the held streams need their io_context
  // while they are being destroyed.
  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  unsigned status_;
  std::string body_;
  bool hang_;
  std::filesystem::path ca_path_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> requests_;
  // Filled only on the server thread and released after the join, so it needs no lock.
  std::vector<std::shared_ptr<asio::ssl::stream<tcp::socket>>> held_;
  std::thread thread_;
};

// Runs the coroutine to its end on a private io_context. run() returns once no work is left, so
// get() has its result at once; an exception from the coroutine would be rethrown there. The
// client is used by reference and must live until this returns.
std::expected<void, client_metrics::TrackError> track(const client_metrics::TrackClient& client,
                                                      client_metrics::TrackEvent event) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, client.track(std::move(event)), asio::use_future);
  io.run();
  return fut.get();
}

// Splits a target's query into names and values without decoding them, so callers compare with the
// encoded text, such as "visitor+1". A repeated name keeps its last value, and a part without '='
// maps to an empty one.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  // Without a '?', npos + 1 wraps to 0 and the whole target is taken as the query.
  std::string q = target.substr(target.find('?') + 1);
  std::size_t start = 0;
  while (start <= q.size()) {
    const std::size_t amp = q.find('&', start);
    const std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    const std::size_t eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

TEST(TrackClient, StatusesFromTwoHundredToTwoNinetyNineSucceedOthersFailWithTheBody) {
  struct Case {
    unsigned status;
    std::string body;
    std::string error;  // empty: success
  };
  // In the last case the 5000 x's are cut to 1024 and "..." is added; the escape sequence after
  // them lies beyond the cut. A body that comes with a success status is ignored.
  const std::vector<Case> cases = {
      {200, "", ""},
      {204, "", ""},
      {299, "ignored", ""},
      // A 1xx answer has no body in HTTP/1.1.
      {199, "", "Failed to track: Status: 199 <unknown status code> Body: \n "},
      {300, "choose", "Failed to track: Status: 300 Multiple Choices Body: \n choose"},
      {404, "no such site", "Failed to track: Status: 404 Not Found Body: \n no such site"},
      {500, std::string(5000, 'x') + "\x1b[2J",
       "Failed to track: Status: 500 Internal Server Error Body: \n " + std::string(1024, 'x') + "..."},
  };
  // A new server for each case means that the single request expected below also shows that a
  // failed status is not retried.
  for (const auto& c : cases) {
    AnalyticsServer server(c.status, c.body);
    auto client = server.client();
    auto r = track(*client, client_metrics::TrackEvent::make().with_action_name("a"));
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(r.has_value()) << c.status << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.status;
      EXPECT_EQ(r.error().display(), c.error);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].second, "corvane-client-metrics/0.1");
    const auto q = query_of(requests[0].first);
    EXPECT_EQ(q.at("idsite"), "site-uuid");
    EXPECT_EQ(q.at("rec"), "1");
    // The event sets only action_name; track() adds idsite, rec and r. r is the current time, so
    // only the text up to its value can be fixed.
    EXPECT_TRUE(requests[0].first.starts_with("/ppms.php?idsite=site-uuid&rec=1&action_name=a&r="))
        << requests[0].first;
    // Seconds since the epoch must be sent as plain digits, with no exponent.
    EXPECT_EQ(q.at("r").find('e'), std::string::npos);
  }
}

// track() fills in only fields that are unset. rec = 0 matters here: a test of the value instead
// of its presence would turn it into 1.
TEST(TrackClient, PresentParametersAreKept) {
  AnalyticsServer server(200, "");
  client_metrics::TrackEvent event;
  event.idsite = "mine";
  event.rec = 0;
  event.r = "12.5";
  ASSERT_TRUE(track(*server.client(), event).has_value());
  EXPECT_EQ(server.requests().at(0).first, "/ppms.php?idsite=mine&rec=0&r=12.5");
}

TEST(TrackClient, AHangingServerIsCutOffAtTheTimeout) {
  AnalyticsServer server(200, "", /*hang=*/true);
  const auto start = std::chrono::steady_clock::now();
  auto r = track(*server.client(300ms), client_metrics::TrackEvent::make());
  ASSERT_FALSE(r.has_value());
  // A transport failure carries the HTTP error as its cause, whereas a bad status gives only text.
  // That lets callers tell a timeout apart without reading the message.
  ASSERT_TRUE(r.error().cause().has_value());
  EXPECT_EQ(r.error().cause()->kind(), http::HttpError::Kind::Timeout);
  EXPECT_TRUE(r.error().display().starts_with("request timed out: no answer from https://127.0.0.1:"))
      << r.error().display();
  // Far above the 300 ms limit to allow for slow machines, yet low enough to show that the short
  // limit was the one used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Records what the "client_metrics" target logs.
class Logs : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines;

 protected:
  // Called with the base class's mutex held. The tests read `lines` without that mutex, so they
  // must first make sure that no tracker is still logging. The payload is only a view into the
  // message, hence the copy.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) == "client_metrics")
      lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

// Points HOME at a fresh directory for the whole process. The destructor removes the directory but
// does not put the old HOME back, so a test that depends on HOME has to set it itself.
struct TempHome {
  TempHome() {
    // The name depends on the process id alone, so only one instance may exist at a time.
    // remove_all clears what an earlier run may have left.
    dir = std::filesystem::temp_directory_path() / ("metrics-home-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / ".corvane" / "tracking");
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~TempHome() { std::filesystem::remove_all(dir); }
  // The temporary stream closes before this returns, so a tracker made next reads the full text.
  // Binary mode keeps the bytes as given.
  void write(const std::string& text) const {
    std::ofstream(dir / ".corvane" / "tracking" / "configuration.toml", std::ios::binary) << text;
  }
  std::filesystem::path dir;
};

TEST(ClientMetrics, EachConfigurationGivesTheInertOrEnabledTrackerWithItsLogs) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool enabled;
    std::vector<std::string> logs;  // after "Reading configuration from: <dir>"
    std::optional<std::string> wallet;
  };
  // Every unusable file ends like an absent one, with "Configuration not found" and an inert
  // tracker. Malformed text and a doubled key fail in the TOML parser, the wrong type fails the
  // boolean check, and the byte 0xff fails the UTF-8 check. A valid file with enabled = false
  // skips the "not found" line. An unknown key is accepted, and so is an empty tracking id.
  const std::vector<Case> cases = {
      {"absent",
       std::nullopt,
       false,
       {"Configuration not found", "Client metrics disabled", "Not sending event because client metrics are disabled"},
       std::nullopt},
      {"disabled",
       "enabled = false\ntracking_id = \"v\"\n",
       false,
       {"Client metrics disabled", "Not sending event because client metrics are disabled"},
       std::nullopt},
      {"enabled without tracking id",
       "enabled = true\n",
       false,
       {"Configuration not found", "Client metrics disabled", "Not sending event because client metrics are disabled"},
       std::nullopt},
      {"malformed",
       "enabled = = true\n",
       false,
       {"Configuration not found", "Client metrics disabled", "Not sending event because client metrics are disabled"},
       std::nullopt},
      {"doubled key",
       "enabled = true\nenabled = true\ntracking_id = \"v\"\n",
       false,
       {"Configuration not found", "Client metrics disabled", "Not sending event because client metrics are disabled"},
       std::nullopt},
      {"wrong type",
       "enabled = \"yes\"\ntracking_id = \"v\"\n",
       false,
       {"Configuration not found", "Client metrics disabled", "Not sending event because client metrics are disabled"},
       std::nullopt},
      {"not UTF-8",
       "enabled = true\ntracking_id = \"\xff\"\n",
       false,
       {"Configuration not found", "Client metrics disabled", "Not sending event because client metrics are disabled"},
       std::nullopt},
      {"enabled without wallet",
       "enabled = true\ntracking_id = \"visitor 1\"\nother = 3\n",
       true,
       {"Client metrics enabled", "Sending client metric event"},
       std::nullopt},
      {"enabled with wallet",
       "enabled = true\ntracking_id = \"\"\nwallet_address = \"0xabc\"\n",
       true,
       {"Client metrics enabled", "Sending client metric event"},
       "0xabc"},
  };
  auto logs = std::make_shared<Logs>();
  // The sink is shared by the process's loggers, so the recorder is added once for all cases and
  // removed at the end.
  runtime::log::sink()->add_sink(logs);
  runtime::log::set_level(spdlog::level::debug);
  for (const auto& c : cases) {
    // The order of these locals matters: the tracker, declared last, is destroyed first, while its
    // server and home still exist.
    TempHome home;
    if (c.file) home.write(*c.file);
    AnalyticsServer server(200, "");
    // The previous case's tracker is gone by now, so nothing is writing to `lines` while it is
    // cleared.
    logs->lines.clear();
    auto metrics = client_metrics::ClientMetrics::make("python-client", "c0ffee", server.client());
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->enabled(), c.enabled) << c.name;
    metrics->send_named_event("store-secrets");
    // The lines and requests are read right after this, so the event must have been sent and
    // logged by the time flush() returns.
    metrics->flush();
    std::vector<std::string> want{"Reading configuration from: \"" + (home.dir / ".corvane" / "tracking").string() +
                                  "\""};
    want.insert(want.end(), c.logs.begin(), c.logs.end());
    EXPECT_EQ(logs->lines, want) << c.name;
    const auto requests = server.requests();
    // An inert tracker must not contact the server at all, not merely log that it is disabled.
    ASSERT_EQ(requests.size(), c.enabled ? 1u : 0u) << c.name;
    if (!c.enabled) continue;
    const auto q = query_of(requests[0].first);
    EXPECT_EQ(q.at("url"), "corsdk%3A%2F%2Fpython-client%2Fc0ffee%2Fstore-secrets") << c.name;
    EXPECT_EQ(q.at("action_name"), "python-client%2Fstore-secrets");
    EXPECT_EQ(q.at("ua"), "Corvane+Client+Metrics+%28linux+x86_64%29");
    // The wallet case is the one with an empty tracking id, which is still sent as an empty `_id`.
    EXPECT_EQ(q.at("_id"), c.wallet ? "" : "visitor+1");
    EXPECT_EQ(q.at("cvar").find("wallet_addr") != std::string::npos, c.wallet.has_value()) << c.name;
  }
  runtime::log::sink()->remove_sink(logs);
}

// An empty HOME counts as unset, so configuration_dir() falls back to the user database. The
// result depends on the machine, which is why both outcomes are accepted.
TEST(ClientMetrics, WithoutAnyHomeOnlyNotFoundIsLogged) {
  ::setenv("HOME", "", 1);
  auto dir = client_metrics::configuration_dir();
  // The user database may still give a home; when it does, the directory is under it.
  if (dir) {
    EXPECT_TRUE(dir->string().ends_with(".corvane/tracking"));
  } else {
    EXPECT_EQ(dir.error().display(), "HOME dir not found");
  }
}

// An enabled tracking configuration under a temporary HOME, an analytics service that never
// answers, and what the tracker logs (from debug up) recorded.
class UnansweredService : public ::testing::Test {
 protected:
  // home_ has already set HOME when this body runs, so a tracker made in a test finds the file
  // written here.
  UnansweredService() {
    home_.write("enabled = true\ntracking_id = \"v\"\n");
    runtime::log::sink()->add_sink(logs_);
    runtime::log::set_level(spdlog::level::debug);
  }
  ~UnansweredService() override { runtime::log::sink()->remove_sink(logs_); }

  // The request timeout is the client's limit for one request. It is separate from kShutdownWait,
  // which bounds how long a tracker being destroyed waits for its queue.
  std::unique_ptr<client_metrics::ClientMetrics> tracker(std::chrono::milliseconds request_timeout) {
    return client_metrics::ClientMetrics::make("python-client", "c0ffee", server_.client(request_timeout));
  }
  // The lines logged so far that start with `prefix`; read once the tracker is gone.
  std::vector<std::string> logged(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : logs_->lines)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

 private:
  // Members go in reverse order, so the server's thread is joined before the home is removed. A
  // test must let its tracker go before the fixture does.
  TempHome home_;
  AnalyticsServer server_{200, "", /*hang=*/true};
  std::shared_ptr<Logs> logs_ = std::make_shared<Logs>();
};

// The inner block ends the tracker before the log is read. Each of the three events times out by
// itself after 200 ms and leaves its own error line, so one failure does not stop those queued
// behind it.
TEST_F(UnansweredService, AFailingAnalyticsServiceNeverFailsTheCaller) {
  {
    auto metrics = tracker(200ms);
    ASSERT_TRUE(metrics->enabled());
    for (int i = 0; i < 3; ++i) metrics->send_named_event("compute");  // returns at once, never throws
    metrics->flush();
  }
  EXPECT_EQ(logged("Error sending client metric: request timed out").size(), 3u);
}

// A tracker that goes while the analytics service does not answer gives its queue about a second,
// then drops what is left (the request in progress included) with one WARN naming how many.
TEST_F(UnansweredService, EndingWithAnUnansweredQueueTakesAboutASecondAndSaysWhatItDropped) {
  // 10 s is well above the shutdown wait, so the first request is still in progress when the wait
  // ends and all 20 events are left to be dropped.
  auto metrics = tracker(10s);
  ASSERT_TRUE(metrics->enabled());
  for (int i = 0; i < 20; ++i) metrics->send_named_event("compute");
  const auto start = std::chrono::steady_clock::now();
  metrics.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the queue gets its full wait. The upper one, with 2 s to spare for
  // slow machines, shows that shutdown does not sit out the 10 s request timeout.
  EXPECT_GE(took, client_metrics::kShutdownWait);
  EXPECT_LT(took, client_metrics::kShutdownWait + 2s);
  // Comparing the whole list also checks that there is exactly one such line, not one for each
  // event.
  EXPECT_EQ(logged("Dropped "),
            std::vector<std::string>{
                "Dropped 20 usage events at shutdown: the analytics service did not take them within 1000 ms"});
}

}  // namespace
