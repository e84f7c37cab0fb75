// The payer's construction errors, its job queue (room, order, closing, cancelling) and its
// transaction lock (order, hand-over, cancelled waiters), without a chain.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "payments/job_queue.hpp"
#include "payments/payer.hpp"
#include "payments/transaction_lock.hpp"

namespace worker_test {

using namespace payments;
namespace asio = boost::asio;

// Exercises payer construction, the bounded job queue and the coroutine lock on a local io_context
// that the tests step by hand. Coroutines are spawned detached and report through references to
// locals of the test. poll() or a bounded run lets them advance to their next wait, and restart()
// makes the context usable again after it has run out of work. Cancellation goes through a signal
// whose slot is bound to one coroutine, so its neighbours keep waiting.
constexpr const char* kKey = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
// The mixed case matters: a built context has to return this exact text as its checksum form.
constexpr const char* kAddress = "0x5FbDB2315678afecb367f032d93F642f64180aa3";

TEST(PayerConstruction, RefusesBadSettingsWithoutShowingTheKey) {
  asio::io_context io;
  struct Case {
    std::string key, endpoint, address, error;
  };
  // Replaces "0x" and the first two digits, which leaves 64 characters of which two are not hex.
  const std::string not_hex = "zz" + std::string(kKey).substr(4);
  // Each row spoils one setting and keeps the others valid, so the error's prefix shows which
  // check refused it.
  const Case cases[] = {
      {not_hex, "http://127.0.0.1:1", kAddress, "parsing private key"},
      {"0x1234", "http://127.0.0.1:1", kAddress, "parsing private key"},
      {kKey, "ftp://127.0.0.1:1", kAddress, "invalid RPC endpoint URL"},
      {kKey, "http://127.0.0.1:1", "0x1234", "invalid address"},
  };
  for (const auto& c : cases) {
    // A copy, because take() clears its argument while c.key is still needed for the search below.
    std::string key = c.key;
    auto ctx = payer::make_context(io.get_executor(), PrivateKeyText::take(key), 31337, c.endpoint, c.address);
    EXPECT_TRUE(key.empty());  // the caller's copy of the key text is wiped and cleared
    ASSERT_FALSE(ctx.has_value()) << c.endpoint;
    EXPECT_TRUE(ctx.error().display().starts_with(c.error)) << ctx.error().display();
    // Searches without the first four characters, so a key printed without its prefix is found
    // too; for "0x1234" the text looked for is "34".
    EXPECT_EQ(ctx.error().debug().find(c.key.substr(4)), std::string::npos) << ctx.error().debug();
  }
  // The parser's error is the cause under "parsing private key".
  std::string key = not_hex;
  auto bad = payer::make_context(io.get_executor(), PrivateKeyText::take(key), 31337, "http://127.0.0.1:1", kAddress);
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_TRUE(bad.error().source()->display().starts_with("invalid private key"));

  // Any well-formed endpoint builds: nothing is sent; the estimator holds the oracle predeploy.
  key = kKey;
  auto ok = payer::make_context(io.get_executor(), PrivateKeyText::take(key), 31337, "http://127.0.0.1:1", kAddress);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(ok->gas_estimator.oracle().address().to_hex(), "0x420000000000000000000000000000000000000f");
  EXPECT_EQ(ok->signing_client->wallet().chain_id(), 31337u);
  // The chain id goes to the signing client's wallet; the inner client's wallet has none.
  EXPECT_FALSE(ok->inner_client->wallet().chain_id().has_value());
  EXPECT_EQ(ok->payments_contract.address().to_checksum(), kAddress);
  EXPECT_EQ(io.poll(), 0u);  // nothing was started on the loop
}

// Records v only once the send has succeeded, so done shows the order in which places were
// granted.
asio::awaitable<void> send_one(queue::Sender<int>& tx, std::vector<int>& done, int v) {
  auto r = co_await tx.send(v);
  if (r) done.push_back(v);
}

// Moves the whole error out, because it carries the unsent item as well as the reason.
asio::awaitable<void> send_failing(queue::Sender<int>& tx, std::optional<queue::SendError<int>>& failed, int v) {
  auto r = co_await tx.send(v);
  if (!r) failed.emplace(std::move(r.error()));
}

TEST(JobQueue, WaitsForRoomInOrderAndHandsItemsBackWhenClosed) {
  asio::io_context io;
  auto [tx, rx] = queue::channel<int>(1024);
  std::vector<int> done;
  for (int i = 0; i < 1024; ++i) asio::co_spawn(io, send_one(tx, done, i), asio::detached);
  io.run();
  // run() leaves the context stopped when no work remains, and later calls would return at once
  // without this.
  io.restart();
  EXPECT_EQ(rx.queued(), 1024u);
  // The next two senders wait, in order, one place each.
  done.clear();
  asio::co_spawn(io, send_one(tx, done, 2000), asio::detached);
  asio::co_spawn(io, send_one(tx, done, 2001), asio::detached);
  io.poll();
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(rx.try_receive(), 0);
  // Time-limited, since the sender of 2001 is still without a place.
  io.run_for(std::chrono::milliseconds(50));
  io.restart();
  // One freed place admits one sender, the one that has waited longest, and the queue is full
  // again.
  EXPECT_EQ(done, std::vector<int>{2000});
  EXPECT_EQ(rx.try_receive(), 1);
  io.run_for(std::chrono::milliseconds(50));
  io.restart();
  EXPECT_EQ(done, (std::vector<int>{2000, 2001}));

  // A waiting sender gets its item back when the receiver closes, and so does a cancelled one.
  std::optional<queue::SendError<int>> closed, cancelled;
  asio::cancellation_signal cancel;
  // The queue holds 2 to 1023, 2000 and 2001, again 1024 items, so both new senders have to wait.
  asio::co_spawn(io, send_failing(tx, closed, 7), asio::detached);
  asio::co_spawn(io, send_failing(tx, cancelled, 8), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  // Brings both senders to their wait first, so that the signal meets a pending send.
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run_for(std::chrono::milliseconds(50));
  io.restart();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->kind, queue::SendError<int>::Kind::Cancelled);
  EXPECT_EQ(cancelled->value, 8);
  rx.close();
  io.run_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->kind, queue::SendError<int>::Kind::Closed);
  EXPECT_EQ(closed->value, 7);
  EXPECT_EQ(closed->display(), "send failed because receiver is gone");
}

// Moves the guard out of the coroutine, so the lock stays taken after the coroutine ends, until
// the test resets held.
asio::awaitable<void> hold(TransactionLock& lock, std::optional<TransactionLock::Guard>& held) {
  held.emplace(co_await lock.lock());
}

// The guard lives until the coroutine's block ends, and its release passes the lock on. A
// cancelled wait arrives as an exception, so i is not recorded.
asio::awaitable<void> take_turn(TransactionLock& lock, std::vector<int>& order, bool& cancelled, int i) {
  try {
    auto g = co_await lock.lock();
    order.push_back(i);
  } catch (const boost::system::system_error&) {
    cancelled = true;
  }
}

TEST(TransactionLock, ServesInOrderAndSkipsCancelledWaiters) {
  asio::io_context io;
  TransactionLock lock;
  std::vector<int> order;
  std::optional<TransactionLock::Guard> held;
  asio::co_spawn(io, hold(lock, held), asio::detached);
  io.poll();
  io.restart();
  ASSERT_TRUE(held.has_value());
  asio::cancellation_signal cancel;
  bool cancelled = false;
  asio::co_spawn(io, take_turn(lock, order, cancelled, 0), asio::detached);
  asio::co_spawn(io, take_turn(lock, order, cancelled, 1), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, take_turn(lock, order, cancelled, 2), asio::detached);
  io.poll();
  io.restart();
  // Counts the waiters only, not the holder.
  EXPECT_EQ(lock.waiting(), 3u);
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  io.restart();
  EXPECT_TRUE(cancelled);
  // The cancelled waiter leaves the line at once, not when its turn would have come.
  EXPECT_EQ(lock.waiting(), 2u);
  held.reset();  // hands over to the first waiter, which hands over to the next on release
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
  // The last guard was released with nobody waiting, which leaves the lock free.
  EXPECT_FALSE(lock.locked());
}

}  // namespace worker_test
