// The query of a usage event: parameter order, the form encoding and the forms of numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client_metrics/client_metrics.hpp"
#include "client_metrics/track_event.hpp"

#include <nlohmann/json.hpp>

namespace {

using client_metrics::TrackEvent;

// Compares whole query strings, so a change in parameter order, escaping or number format each
// shows up as a failure.
TEST(TrackEvent, QueryGoldens) {
  struct Case {
    const char* name;
    TrackEvent event;
    const char* query;
  };
  // Fields are set in another order than the expected query has them: dimensionID comes first here
  // but third there. That shows the order comes from the field list and not from assignment.
  TrackEvent all_kinds;
  all_kinds.dimensionID = "d";
  all_kinds._cvar = "";
  all_kinds.rec = -3;
  all_kinds.revenue = 1.0;
  all_kinds.lat = 1e20;
  all_kinds.lon = -0.000001;
  all_kinds.e_v = std::numeric_limits<double>::quiet_NaN();
  all_kinds.ec_st = -std::numeric_limits<double>::infinity();
  // The sum is not the double nearest to 0.3, so its shortest round-trip form needs all 17 digits,
  // 0.30000000000000004.
  all_kinds.ec_tx = 0.1 + 0.2;
  all_kinds.ec_sh = 1e16;
  all_kinds.ec_dt = 123456789.125;
  all_kinds.rmip = 0;
  // with_cvar fills `cvar`, a different parameter from the `_cvar` set above. Its JSON goes
  // through the form encoding like any other text, so quotes, braces and commas are escaped.
  TrackEvent tracker_order = TrackEvent::make()
                                 .with_id("vis")
                                 .with_url("corsdk://python-client/abc/store-secrets")
                                 .with_ua("Corvane Client Metrics (linux x86_64)")
                                 .with_action_name("python-client/store-secrets")
                                 .with_cvar(R"({"2":["arch","x86_64"]})");
  tracker_order.idsite = "site";
  tracker_order.rec = 1;
  tracker_order.r = "1700000000.5";
  const std::vector<Case> cases = {
      {"empty", TrackEvent::make(), ""},
      {"form encoding", TrackEvent::make().with_action_name("a b&c=d/é+%"), "action_name=a+b%26c%3Dd%2F%C3%A9%2B%25"},
      {"kept characters", TrackEvent::make().with_id("AZaz09*-._:~"), "_id=AZaz09*-._%3A%7E"},
      {"empty text still sent", TrackEvent::make().with_id(""), "_id="},
      {"every kind, in declaration order", all_kinds,
       "rec=-3&_cvar=&dimensionID=d&revenue=1.0&ec_st=-inf&ec_tx=0.30000000000000004&ec_sh=1e16&"
       "ec_dt=123456789.125&e_v=NaN&lat=1e20&lon=-1e-6&rmip=0"},
      {"the tracker's parameters", tracker_order,
       "idsite=site&rec=1&url=corsdk%3A%2F%2Fpython-client%2Fabc%2Fstore-secrets&action_name=python-client%2Fstore-"
       "secrets&_id=vis&r=1700000000.5&cvar=%7B%222%22%3A%5B%22arch%22%2C%22x86_64%22%5D%7D&ua=Corvane+Client+"
       "Metrics+%28linux+x86_64%29"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.to_query(), c.query) << c.name;
}

// The pairs 1e-5 with 9.99e-6 and 1e15 with 1e16 sit on either side of the switch to exponent
// form. 5e-324 is the smallest positive double and needs a single digit.
TEST(TrackEvent, RealsInShortestRoundTripForm) {
  const std::vector<std::pair<double, const char*>> cases = {
      {1.0, "1.0"},   {0.5, "0.5"},         {1e-5, "0.00001"}, {9.99e-6, "9.99e-6"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"}, {1.5e300, "1.5e300"}, {-2.25, "-2.25"},  {5e-324, "5e-324"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(client_metrics::real_text(v), text) << v;
  // The same digits without a forced ".0", and a negative value is clamped to "0".
  EXPECT_EQ(client_metrics::plain_real_text(1700000000.0), "1700000000");
  EXPECT_EQ(client_metrics::plain_real_text(1700000000.25), "1700000000.25");
  EXPECT_EQ(client_metrics::plain_real_text(-1.0), "0");
}

// Builds events directly from a state, without a tracker or a server. The expected values name
// linux and x86_64, so the test holds on that platform only.
TEST(UsageEvent, SlotsUrlAndActionName) {
  client_metrics::ClientMetrics::State state{"vis", "python-client", "c0ffee", std::nullopt, nullptr};
  auto plain = client_metrics::ClientMetrics::build_event(state, "retrieve-secret", std::nullopt, std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain->url, "corsdk://python-client/c0ffee/retrieve-secret");
  EXPECT_EQ(*plain->action_name, "python-client/retrieve-secret");
  EXPECT_EQ(*plain->ua, "Corvane Client Metrics (linux x86_64)");
  EXPECT_EQ(*plain->_id, "vis");
  // Both sides are parsed, so key order and white space in the JSON do not matter. Slots 7 and 8
  // must be absent when there is neither a wallet nor an error.
  EXPECT_EQ(nlohmann::json::parse(*plain->cvar),
            nlohmann::json::parse(R"({"1":["os_family","unix"],"2":["arch","x86_64"],"3":["os","linux"],
              "4":["bin_name","python-client"],"5":["commit_version","c0ffee"],"6":["command","retrieve-secret"]})"));

  // The error text also goes into the URL, where it replaces the caller's own `error` parameter:
  // "old" is gone and only "went wrong" is left, form-encoded as went+wrong.
  state.wallet_address = "0xabc";
  auto failed = client_metrics::ClientMetrics::build_event(state, "compute", "went wrong",
                                                           client_metrics::ExtraParams{{"error", "old"}, {"k", "v"}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed->url, "corsdk://python-client/c0ffee/compute?error=went+wrong&k=v");
  const auto cvar = nlohmann::json::parse(*failed->cvar);
  EXPECT_EQ(cvar["7"], nlohmann::json::parse(R"(["wallet_addr","0xabc"])"));
  // The slot only flags that there was an error, as the text "true"; the message itself is in the
  // URL.
  EXPECT_EQ(cvar["8"], nlohmann::json::parse(R"(["error","true"])"));
}

}  // namespace
