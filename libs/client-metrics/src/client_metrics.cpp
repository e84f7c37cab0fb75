/*
 * Turns client commands into usage events and delivers them from one background thread. Creation
 * reads the configuration and either builds a state with a sender or leaves both null, which is
 * the inert tracker. Each event then goes from the caller through a mutex-guarded queue to the
 * thread, which builds the tracking request and runs it on an event loop of its own. Two counters,
 * of events queued and events finished, let flushing and shutdown know when the work is done. The
 * sender refers to the state, so it must be destroyed first.
 */
#include "client_metrics/client_metrics.hpp"

#include <deque>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "build_info/build_info.hpp"
#include "client_metrics/configuration.hpp"
#include "runtime/log.hpp"

namespace client_metrics {

namespace {

constexpr const char* kApplication = "corvane";
// The analytics account's site identifier.
constexpr const char* kSiteId = "3f0c6d2e-8b1a-4c5e-9f7d-2a6b1e4c8d90";
constexpr const char* kOs = "linux";
constexpr const char* kOsFamily = "unix";
constexpr const char* kArch = "x86_64";

std::shared_ptr<spdlog::logger> logger() { return runtime::log::get("client_metrics"); }

// Any read failure turns into a default Configuration, whose enabled is false, so make() then
// returns an inert tracker.
Configuration load_configuration() {
  auto c = read_configuration();
  if (c) return *c;
  logger()->debug("Configuration not found");
  return {};
}

}  // namespace

std::expected<Configuration, ConfigurationError> read_configuration() {
  auto dir = configuration_dir();
  if (!dir) return std::unexpected(dir.error());
  logger()->debug("Reading configuration from: {:?}", dir->string());
  return read_configuration_from(*dir);
}

// The background sender: one thread, a bounded queue of events, one delivery attempt each.
struct ClientMetrics::Sender {
  // Holds the raw arguments; the event is built on the sender thread, so callers do not pay for
  // the JSON and URL work.
  struct Job {
    std::string command;
    std::optional<std::string> error;
    std::optional<ExtraParams> extra;
  };
  explicit Sender(const State& state) : state(state), thread([this] { run(); }) {}
  // Gives the queue at most `kShutdownWait` to empty; what is left then (the delivery in progress
  // included) is dropped, with one WARN naming how many events went.
  ~Sender() {
    std::size_t dropped = 0;
    {
      std::unique_lock lock(mutex);
      stopping = true;
      wake.notify_all();
      // While the lock is held, queued - finished equals the queue length plus one for a delivery
      // in progress. With 5 queued, 2 finished and one being delivered, 2 are waiting and a
      // timeout reports 3 dropped.
      if (!done.wait_for(lock, kShutdownWait, [&] { return finished >= queued; })) {
        dropped = queue.size() + (delivering ? 1 : 0);
        queue.clear();
        abandoned = true;
        // Stopping the loop from this thread is allowed, and the loop still exists: run() clears
        // this pointer under the same mutex before its io_context is destroyed.
        if (delivering) delivering->stop();
      }
    }
    wake.notify_all();
    // The mutex must be released by now, because the thread has to take it again before it can
    // return.
    thread.join();
    if (dropped > 0)
      logger()->warn("Dropped {} usage event{} at shutdown: the analytics service did not take them within {} ms",
                     dropped, dropped == 1 ? "" : "s", kShutdownWait.count());
  }
  void push(Job job) {
    {
      std::lock_guard lock(mutex);
      // The event being delivered has already left the queue, so up to 257 events can be
      // outstanding. A full queue refuses the new event and keeps the older ones.
      if (queue.size() >= kQueuedEvents) {
        // Both counters move together, so a refused event does not leave finished behind queued
        // and keep flush() or the destructor waiting.
        ++finished;
        ++queued;
        logger()->warn("Error sending client metric: the queue of events is full");
        return;
      }
      queue.push_back(std::move(job));
      ++queued;
    }
    wake.notify_all();
  }
  void flush() {
    std::unique_lock lock(mutex);
    // The target is fixed on entry, so events pushed later do not raise it and a busy client
    // cannot prolong the wait without end.
    const auto target = queued;
    done.wait(lock, [&] { return finished >= target; });
  }
  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      // An empty queue here means stopping is set. While events remain the thread goes on
      // delivering them even after stopping, which is how shutdown drains the queue.
      if (queue.empty()) return;
      Job job = std::move(queue.front());
      queue.pop_front();
      boost::asio::io_context io;
      delivering = &io;
      // Delivery runs unlocked, so send_event() never waits for the network and the destructor can
      // take the mutex to stop the loop.
      lock.unlock();
      deliver(io, std::move(job));
      lock.lock();
      delivering = nullptr;
      // The destructor has already counted this event as dropped, and nobody is waiting on the
      // counters any more.
      if (abandoned) return;
      // Counts failed deliveries as well: deliver() only logs a failure, and there is no retry.
      ++finished;
      done.notify_all();
    }
  }
  void deliver(boost::asio::io_context& io, Job job) {
    auto event = build_event(state, job.command, std::move(job.error), std::move(job.extra));
    if (!event) {
      logger()->warn("Error sending client metric: {}", event.error().display());
      return;
    }
    auto result = boost::asio::co_spawn(io, state.client->track(std::move(*event)), boost::asio::use_future);
    // Returns when the request has completed or the destructor has stopped the loop. A stop that
    // comes before this call also holds, as run() returns at once on a stopped loop.
    io.run();
    // After a stop the future may never become ready, so calling get() without this check could
    // block the thread and with it the join.
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;  // stopped at shutdown
    try {
      // Rethrows whatever the coroutine threw; uncaught, it would leave the thread function and
      // end the program.
      auto r = result.get();
      if (!r) logger()->warn("Error sending client metric: {}", r.error().display());
    } catch (const std::exception& e) {
      logger()->warn("Error sending client metric: {}", e.what());
    }
  }

  // Owned by ClientMetrics, and read by the thread until it is joined.
  const State& state;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Job> queue;
  std::uint64_t queued = 0;
  std::uint64_t finished = 0;
  bool stopping = false;
  bool abandoned = false;                         // shutdown gave up on what was left
  boost::asio::io_context* delivering = nullptr;  // the loop of the delivery in progress
  // Must stay the last member: the thread starts in the constructor's initializer list and uses
  // the members above, which have to be constructed by then.
  std::thread thread;
};

ClientMetrics::ClientMetrics(std::unique_ptr<State> state) : state_(std::move(state)) {
  if (state_) sender_ = std::make_unique<Sender>(*state_);
}

// Defined here because Sender is incomplete in the header. Resetting it joins the thread while
// *state_ is still alive.
ClientMetrics::~ClientMetrics() { sender_.reset(); }

std::unique_ptr<ClientMetrics> ClientMetrics::create(std::string client_name) {
  const auto info = build_info::get_build_info();
  return make(std::move(client_name), std::string(info.commit_hash));
}

std::unique_ptr<ClientMetrics> ClientMetrics::make(std::string client_name, std::string commit_version,
                                                   std::optional<std::shared_ptr<TrackClient>> client) {
  const Configuration config = load_configuration();
  if (!config.enabled) {
    logger()->debug("Client metrics disabled");
    return std::unique_ptr<ClientMetrics>(new ClientMetrics(nullptr));
  }
  logger()->debug("Client metrics enabled");
  std::shared_ptr<TrackClient> track;
  if (client) {
    // A client that is passed in is used as it is, so the pointer inside the optional must not be
    // null.
    track = *client;
  } else {
    auto made = TrackClient::make(kApplication, kSiteId);
    if (!made) {
      logger()->warn("Error creating client metrics: {}", made.error().display());
      return std::unique_ptr<ClientMetrics>(new ClientMetrics(nullptr));
    }
    track = std::make_shared<TrackClient>(std::move(*made));
  }
  auto state = std::make_unique<State>(
      State{config.tracking_id, std::move(client_name), std::move(commit_version), config.wallet_address, track});
  return std::unique_ptr<ClientMetrics>(new ClientMetrics(std::move(state)));
}

void ClientMetrics::send_event(std::string command, std::optional<std::string> error,
                               std::optional<ExtraParams> extra) {
  if (!state_) {
    logger()->debug("Not sending event because client metrics are disabled");
    return;
  }
  logger()->debug("Sending client metric event");
  sender_->push({std::move(command), std::move(error), std::move(extra)});
}

void ClientMetrics::flush() {
  if (sender_) sender_->flush();
}

std::expected<TrackEvent, TrackError> ClientMetrics::build_event(const State& state, const std::string& command,
                                                                 std::optional<std::string> error,
                                                                 std::optional<ExtraParams> extra) {
  nlohmann::json cvar = nlohmann::json::object();
  cvar["1"] = nlohmann::json::array({"os_family", kOsFamily});
  cvar["2"] = nlohmann::json::array({"arch", kArch});
  cvar["3"] = nlohmann::json::array({"os", kOs});
  cvar["4"] = nlohmann::json::array({"bin_name", state.bin_name});
  cvar["5"] = nlohmann::json::array({"commit_version", state.commit_version});
  cvar["6"] = nlohmann::json::array({"command", command});
  // Slot numbers are fixed: without a wallet address slot 7 is left out, and the error flag stays
  // in slot 8.
  if (state.wallet_address) cvar["7"] = nlohmann::json::array({"wallet_addr", *state.wallet_address});
  if (error) cvar["8"] = nlohmann::json::array({"error", "true"});
  std::string cvar_text;
  try {
    // Throws when a string is not valid UTF-8; the failure becomes a TrackError, which deliver()
    // logs.
    cvar_text = cvar.dump();  // compact, standard escaping, raw UTF-8
  } catch (const std::exception& e) {
    return std::unexpected(TrackError(e.what()));
  }
  ExtraParams params = extra.value_or(ExtraParams{});
  // Replaces an extra parameter of the same name. The error's text travels only in the URL, while
  // the custom variable above just says "true".
  if (error) params["error"] = *error;
  std::string query;
  for (const auto& [k, v] : params) {
    // The map is sorted by key, so extra {"a": "1 2"} with error "x" gives "?a=1+2&error=x"; with
    // no parameters the query stays empty, without a "?".
    query += query.empty() ? "?" : "&";
    query += form_encode(k) + "=" + form_encode(v);
  }
  return TrackEvent::make()
      .with_id(state.tracking_id)
      .with_url(fmt::format("corsdk://{}/{}/{}{}", state.bin_name, state.commit_version, command, query))
      .with_ua(fmt::format("Corvane Client Metrics ({} {})", kOs, kArch))
      .with_action_name(state.bin_name + "/" + command)
      .with_cvar(std::move(cvar_text));
}

}  // namespace client_metrics
