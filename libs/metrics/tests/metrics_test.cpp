/*
 * Checks the optional metric handles, guards and timers by installing a recording backend and
 * reading back what reached it, together with the captured log lines. The backend is process-wide
 * state, so each test that installs one puts the default back with set_backend(nullptr). One test
 * swaps backends while four threads record through them; the last runs on the default backend.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/maybe.hpp"
#include "metrics/testing/recording_backend.hpp"
#include "metrics/timing.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using metrics::maybe::GaugeGuard;
using metrics::maybe::MaybeMetric;
using metrics::testing::RecordingBackend;
using metrics::timing::Timer;

// GoogleTest builds a new fixture for each test, so recorded values start empty every time.
struct MetricsTest : ::testing::Test {
  std::shared_ptr<RecordingBackend> fake = std::make_shared<RecordingBackend>();
  runtime::testing::LogCapture logs;
  void SetUp() override { metrics::set_backend(fake); }
  void TearDown() override { metrics::set_backend(nullptr); }
};

TEST_F(MetricsTest, FailedCreationLogsOnceAndStaysInert) {
  // Must be set before the registration below, which is where the refusal is decided.
  fake->refuse_families = {"broken"};
  auto fam = MaybeMetric<metrics::CounterFamily>::from_result(metrics::register_counter_family("broken", "h", {"a"}));
  EXPECT_FALSE(fam.is_present());
  auto child = fam.with_labels(std::array<std::pair<std::string_view, std::string_view>, 1>{{{"a", "x"}}});
  EXPECT_FALSE(child.is_present());
  child.inc();  // does nothing, fails in no way
  EXPECT_EQ(logs.find(spdlog::level::err, "Failed to initialize metric: refused broken").size(), 1u);
  // The failed creation has already been reported; looking up a child on the absent family adds no
  // second message.
  EXPECT_TRUE(logs.find(spdlog::level::warn, "Failed to set metric labels").empty());
}

TEST_F(MetricsTest, FailedLookupWarnsEveryTime) {
  auto fam = MaybeMetric<metrics::GaugeFamily>::from_result(metrics::register_gauge_family("g", "h", {}));
  fake->refuse_labels = true;
  EXPECT_FALSE(fam.with_labels().is_present());
  EXPECT_FALSE(fam.with_labels().is_present());
  EXPECT_EQ(logs.find(spdlog::level::warn, "Failed to set metric labels: bad labels").size(), 2u);
  fake->refuse_labels = false;
  EXPECT_TRUE(fam.with_labels().is_present());  // the next lookup tries again
}

TEST_F(MetricsTest, GaugeGuardsAndTimers) {
  auto fam = MaybeMetric<metrics::GaugeFamily>::from_result(metrics::register_gauge_family("g", "h", {"t"}));
  auto gauge = fam.with_labels(std::array<std::pair<std::string_view, std::string_view>, 1>{{{"t", "x"}}});
  {
    // One guard is built from the gauge, the other from a pointer to it; both raise the same
    // count, giving 2.
    GaugeGuard a(gauge);
    GaugeGuard b(&gauge);
    EXPECT_EQ(fake->value("g{t=x}"), 2);
    { GaugeGuard moved(std::move(a)); }  // moving did not count; ending the moved guard lowers once
    EXPECT_EQ(fake->value("g{t=x}"), 1);
  }
  // Ending b takes the last 1 away. Had the moved-from a lowered the count too, this would read
  // -1.
  EXPECT_EQ(fake->value("g{t=x}"), 0);
  { GaugeGuard inert(metrics::maybe::MaybeGauge{}); }

  auto hfam = MaybeMetric<metrics::HistogramFamily<metrics::Seconds>>::from_result(
      metrics::register_histogram_family("d", "h", {}, metrics::timing::default_duration_buckets()));
  auto hist = hfam.with_labels();
  {
    Timer t = Timer::start(hist);
    // Locals end in reverse order: moved records first, then t ends inactive and records nothing.
    Timer moved(std::move(t));
  }
  auto obs = fake->observations("d{}");
  ASSERT_EQ(obs.size(), 1u);  // a moved timer records once
  EXPECT_GE(obs[0], 0.0);
  { Timer inert = Timer::start(metrics::maybe::MaybeHistogram<metrics::Seconds>{}); }
}

TEST_F(MetricsTest, DefaultBucketsAreRegisteredInSeconds) {
  (void)metrics::register_histogram_family("d", "h", {"t"}, metrics::timing::default_duration_buckets());
  EXPECT_EQ(fake->families()["d"].buckets, (std::vector<double>{0.001, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 45, 60}));
  EXPECT_EQ(fake->families()["d"].kind, "duration_histogram");
}

// Replacing the backend while other threads create families and record through them is safe: a
// replaced backend lives on while its handles are used (run under ASan and TSan).
TEST(Backend, ReplacedWhileInUse) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&stop] {
      while (!stop.load()) {
        auto fam = MaybeMetric<metrics::CounterFamily>::from_result(metrics::register_counter_family("c", "h", {}));
        auto child = fam.with_labels();
        for (int i = 0; i < 10; ++i) child.inc();
      }
    });
  }
  // Weak, so that the test itself does not keep the first backend alive.
  std::weak_ptr<RecordingBackend> first;
  for (int i = 0; i < 200; ++i) {
    auto b = std::make_shared<RecordingBackend>();
    if (i == 0) first = b;
    metrics::set_backend(std::move(b));
  }
  stop = true;
  // The threads' families and children may still own an old backend; joining makes sure they are
  // destroyed before the expiry check.
  for (auto& u : users) u.join();
  metrics::set_backend(nullptr);
  EXPECT_TRUE(first.expired());  // released once nobody used it any more
  const auto generation = metrics::backend_generation();
  metrics::set_backend(nullptr);
  // Swapping one do-nothing backend for another still counts as a replacement.
  EXPECT_NE(metrics::backend_generation(), generation);
}

TEST(NoopBackend, NeverFailsAndLogsNothing) {
  runtime::testing::LogCapture logs;
  auto fam = MaybeMetric<metrics::CounterFamily>::from_result(metrics::register_counter_family("c", "h", {"x"}));
  auto c = fam.with_labels(std::array<std::pair<std::string_view, std::string_view>, 1>{{{"x", "1"}}});
  // Present although nothing is recorded: the default backend succeeds with an empty family rather
  // than failing.
  EXPECT_TRUE(c.is_present());
  c.inc();
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
