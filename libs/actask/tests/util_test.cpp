/*
 * Checks the texts that name types and objects and those that describe errors. The empty types in
 * nested namespaces give the name helpers long qualified names to shorten, with and without
 * template arguments. The error test wraps one error in another and checks how much of the chain
 * each text shows.
 */
#include <gtest/gtest.h>

#include "actask/error.hpp"
#include "actask/util.hpp"

namespace payments::payer {
struct PayerImpl {};
}  // namespace payments::payer
namespace cvm_runtime::providers::storage::backends::memory {
template <class K, class V>
struct StorageMemory {};
}  // namespace cvm_runtime::providers::storage::backends::memory
namespace actask::watchdog {
template <class A>
struct Watchdog {};
}  // namespace actask::watchdog
namespace corvane_client::managers::result::repository {
struct ComputedResult {};
}  // namespace corvane_client::managers::result::repository
namespace corvane_client::managers::dealer::actions::store_secret::action {
struct StoreSecretDealer {};
}  // namespace corvane_client::managers::dealer::actions::store_secret::action
struct Uuid {};
// A type can state its own name: the helper uses this text instead of the C++ name, so the short
// forms come out as PartyMessage although the struct is called Declared.
struct Declared {
  static constexpr std::string_view full_type_name = "basic_types::party::PartyMessage<x::y::StoreSecretDealerMessage>";
};

namespace {

using namespace actask::util;

TEST(TaskNames, ShortNamesAndPaths) {
  using corvane_client::managers::dealer::actions::store_secret::action::StoreSecretDealer;
  using corvane_client::managers::result::repository::ComputedResult;
  using Storage = cvm_runtime::providers::storage::backends::memory::StorageMemory<Uuid, ComputedResult>;
  // The name drops the template arguments, while the path keeps them with each one shortened too:
  // a::B<c::D> gives B and B<D>.
  struct Case {
    std::string_view full;
    std::string_view name;
    std::string path;
  };
  const Case cases[] = {
      {full_type_name<payments::payer::PayerImpl>(), "PayerImpl", "PayerImpl"},
      {full_type_name<actask::watchdog::Watchdog<StoreSecretDealer>>(), "Watchdog", "Watchdog<StoreSecretDealer>"},
      {full_type_name<Storage>(), "StorageMemory", "StorageMemory<Uuid, ComputedResult>"},
      {full_type_name<Declared>(), "PartyMessage", "PartyMessage<StoreSecretDealerMessage>"},
      {"u8", "u8", "u8"},
      {"&a::b::DealerManager", "DealerManager", "DealerManager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(short_name_of(c.full), c.name);
    EXPECT_EQ(short_path_of(c.full), c.path);
  }
  EXPECT_EQ(full_type_name<actask::watchdog::Watchdog<StoreSecretDealer>>(),
            "actask::watchdog::Watchdog<corvane_client::managers::dealer::actions::store_secret::action::"
            "StoreSecretDealer>");
  EXPECT_EQ((short_type_name<std::expected<int, std::string>>()), "Result");
  // The template arguments must not take part in the search for the last `::`; otherwise the one
  // in z::E would win and the result would be E>.
  EXPECT_EQ(short_name_of("core::result::Result<(x::A, y::B), z::E>"), "Result");
}

TEST(TaskNames, AddressesAndTaskNameForm) {
  EXPECT_EQ(address_text(reinterpret_cast<const void*>(4096)), "0x1000");
  EXPECT_EQ(address_text(reinterpret_cast<const void*>(255)), "0xff");
  // Two live objects of one type have different addresses even when the type is empty, so their
  // names must differ.
  actask::watchdog::Watchdog<int> a, b;
  EXPECT_EQ(fmt_task_name(a), "Watchdog<" + address_text(&a) + ">");
  EXPECT_NE(fmt_task_name(a), fmt_task_name(b));
}

TEST(Errors, Texts) {
  using actask::GeneralError;
  auto inner = GeneralError::wrap("outer", GeneralError("root"));
  auto empty = actask::TaskSenderError::empty();
  EXPECT_EQ(empty.display(), "empty");
  EXPECT_EQ(empty.debug(), "Empty");
  EXPECT_EQ(empty.source(), nullptr);
  auto err = actask::TaskSenderError::err(inner);
  EXPECT_EQ(err.display(), "outer");
  ASSERT_NE(err.source(), nullptr);
  // The error made by err shows the text of inner as its own, so its source is what inner wrapped,
  // root, and not inner itself.
  EXPECT_EQ(err.source()->display(), "root");
  EXPECT_EQ(err.debug().rfind("Err(", 0), 0u);

  using E = actask::TaskRunnerError<GeneralError>;
  EXPECT_EQ(E(E::Start{inner}).display(), "start error: outer");
  EXPECT_EQ(E(E::HandlingMessage{inner, "run_interval"}).display(),
            "running error handling message run_interval: outer");
  EXPECT_EQ(E(E::Stop{inner}).display(), "stop error: outer");
  EXPECT_EQ(E(E::StatusChannelClosed{}).display(), "status channel closed");
  EXPECT_EQ(E(E::Running{actask::RunnerError{}}).display(), "running error: runner error");
  using EC = actask::TaskRunnerError<GeneralError, actask::ErrorChannelClosed>;
  // The second template argument sets the error type that Running carries here, and its text
  // follows the same prefix.
  EXPECT_EQ(EC(EC::Running{actask::ErrorChannelClosed{}}).display(), "running error: error channel is closed");
}

}  // namespace
