/*
 * Runs the task-backed payments service against a scripted payer and checks what the caller gets
 * and what is logged. Each case spawns a new payer that answers with a proof, refuses, or keeps
 * the reply unanswered until the service's 50 ms limit ends the wait. The payer parks unanswered
 * replies in a vector owned by the test, which must therefore outlive the payer.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include "cvm_runtime/services/payments/payments_service.hpp"
#include "fakes.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace cvm_runtime_test;
using services::payments::Proof;

// This text appears word for word in the expected info line, so change both together.
struct Requirements {
  std::string display() const { return "requirements(PREP-COMPARE: 3)"; }
};
struct Book {
  using Response = std::expected<Proof, actask::GeneralError>;
  boost::multiprecision::cpp_int price;
  Uuid cluster_id{};
  Requirements requirements;
};

struct FakePayer {
  using Error = actask::GeneralError;
  bool fail = false;
  bool silent = false;
  std::vector<std::unique_ptr<actask::Reply<Book::Response>>>* kept;
  boost::asio::awaitable<std::expected<void, Error>> handle(Book b, actask::Reply<Book::Response> reply) {
    // The reply is kept, not dropped, so the caller faces real silence and has to run into its
    // time limit.
    if (silent) {
      kept->push_back(std::make_unique<actask::Reply<Book::Response>>(std::move(reply)));
    } else if (fail) {
      std::move(reply).send(std::unexpected(Error("insufficient funds")));
    } else {
      // The price becomes the proof's first byte, so a price of 7 reads back as "proof 7".
      std::move(reply).send(Proof{static_cast<std::uint8_t>(b.price)});
    }
    // Success even after a refusal: the failure travels in the reply, not as an error of the task.
    co_return std::expected<void, Error>{};
  }
};

TEST(PaymentsService, ReturnsTheProofOrTheFailureUnchanged) {
  runtime::testing::LogCapture logs;
  std::vector<std::unique_ptr<actask::Reply<Book::Response>>> kept;
  struct Case {
    bool fail, silent;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{{false, false, "proof 7"},
                                         {true, false, "insufficient funds"},
                                         {false, true, "the payer did not answer within 50 ms"}}) {
    // Cleared per case, so the counts of one line below refer to this booking alone.
    logs.clear();
    auto payer = actask::rt::spawn<FakePayer>(test_runtime(), 8, [&](auto&) {
      return FakePayer{c.fail, c.silent, &kept};
    });
    services::payments::TaskPaymentsService<FakePayer, Book> service(payer.mailbox, std::chrono::milliseconds(50));
    const Uuid cluster = fresh_id();
    auto r = run(service.book_service(Book{7, cluster, {}}));
    EXPECT_EQ(r ? "proof " + std::to_string((*r)[0]) : r.error().display(), c.expected);
    EXPECT_EQ(logs.find(spdlog::level::info, "Attempting to book service with price 7 in cluster " +
                                                 uuid_text(cluster) + " and requirements requirements(PREP-COMPARE: 3)")
                  .size(),
              1u);
    // The error line appears once when the booking fails and not at all when it succeeds.
    EXPECT_EQ(logs.find(spdlog::level::err, "Book service failed: ").size(), r ? 0u : 1u);
    (void)payer.stop();
  }
  // Answers the silent case's reply long after the service gave up on it; the other two cases park
  // nothing.
  for (auto& k : kept) std::move(*k).send(Proof{});
}

}  // namespace
