#include "client_metrics/track_client.hpp"

#include <chrono>

#include <fmt/format.h>

namespace client_metrics {

namespace {

// The analytics service's domain; the application name is the host's first label.
constexpr const char* kAnalyticsDomain = "piwik.pro";

// The body text of an error answer: cut to a bound, control characters other than line breaks
// and tabs removed (it comes from outside and ends up in a log line).
std::string body_text(const std::string& body) {
  std::string out;
  for (char c : body.substr(0, kErrorBodyLimit)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 || c == '\n' || c == '\t') out.push_back(c);
  }
  if (body.size() > kErrorBodyLimit) out += "...";
  return out;
}

}  // namespace

std::expected<TrackClient, TrackError> TrackClient::make(const std::string& application, std::string site_id) {
  auto url = http::Url::parse(fmt::format("https://{}.{}/ppms.php", application, kAnalyticsDomain));
  if (!url) return std::unexpected(TrackError(url.error().display()));
  http::Options options;
  options.timeout = kTrackTimeout;
  options.user_agent = kTrackUserAgent;
  options.max_response_bytes = 64 * 1024;
  return TrackClient(std::move(*url), std::move(site_id), std::move(options));
}

TrackClient::TrackClient(http::Url endpoint, std::string site_id, http::Options options)
    : client_(std::move(endpoint), std::move(options)), site_id_(std::move(site_id)) {}

boost::asio::awaitable<std::expected<void, TrackError>> TrackClient::track(TrackEvent event) const {
  if (!event.idsite) event.idsite = site_id_;
  if (!event.rec) event.rec = 1;
  if (!event.r) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double seconds =
        since.count() < 0 ? 0.0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 1e9;
    event.r = plain_real_text(seconds);
  }
  std::string target = client_.url().target;
  target = target.substr(0, target.find('?')) + "?" + event.to_query();
  // A named request: g++ 12 mishandles temporaries passed into a co_await expression.
  http::Request request{http::Method::Get, std::move(target), "", "", ""};
  auto res = co_await client_.send(std::move(request));
  if (!res) co_return std::unexpected(TrackError(res.error().display(), res.error()));
  if (res->status >= 200 && res->status <= 299) co_return std::expected<void, TrackError>();
  co_return std::unexpected(TrackError(
      fmt::format("Failed to track: Status: {} Body: \n {}", http::status_text(res->status), body_text(res->body))));
}

}  // namespace client_metrics
