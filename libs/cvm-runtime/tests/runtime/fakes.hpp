// Stand-ins for the runtime's tests: a process runtime, a recording transport service, a fake
// transport task speaking the transport records, and small helpers to wait with a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>

#include "actask/rt.hpp"
#include "cvm_runtime/services/transport/provider/send_transport_message.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace cvm_runtime_test {

using namespace cvm_runtime;
using basic_types::PartyId;
using services::transport::PartyTransportMessage;
using services::transport::SendResult;
using services::transport::TransportError;

// Built on the first call and kept until the process exits. Tests in one binary share it, so a
// task left running by one test stays alive during the next.
inline ::runtime::Runtime& test_runtime() {
  static ::runtime::Runtime rt(4);
  return rt;
}

// Blocks the calling thread until the coroutine ends, so call it from the test's own thread. A
// missing result becomes an exception, which fails the test instead of dereferencing an empty
// value.
template <class T>
T run(boost::asio::awaitable<T> body) {
  auto r = ::runtime::block_on(test_runtime(), std::move(body));
  if (!r) throw std::runtime_error("test body did not finish");
  return std::move(*r);
}

// Polls `done` for up to 20 s (tests run loaded and under sanitizers).
inline bool eventually(const std::function<bool()>& done) {
  // 4000 rounds of 5 ms give the 20 s. A true condition returns at once, so the long bound costs
  // time just in failing tests.
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return done();
}

// Equal numbers give equal ids and different numbers different ones, since n is the last byte:
// party(2) is 00 24 08 02.
inline PartyId party(std::uint8_t n) { return PartyId(std::vector<std::uint8_t>{0x00, 0x24, 0x08, n}); }
inline Uuid fresh_id() {
  // Boost's generator must not be used from several threads at once, so each thread gets its own.
  static thread_local boost::uuids::random_generator gen;
  return gen();
}

// A transport service that records what it is asked to send; it can fail every send.
class RecordingTransport final : public services::transport::TransportService {
 public:
  // Guards both fields below. The send coroutines run on runtime threads while the test reads from
  // its own, so use snapshot() or take this lock.
  std::mutex mutex;
  std::vector<PartyTransportMessage> sent;
  std::optional<std::string> fail_with;

  boost::asio::awaitable<SendResult> send_messages(std::vector<PartyTransportMessage> messages) override {
    // Held to the end of the coroutine, which works because nothing is awaited in between. A
    // co_await added here could suspend with the mutex locked and resume on another thread.
    std::lock_guard lock(mutex);
    // Checked before anything is recorded, so a failed batch leaves `sent` as it was.
    if (fail_with) co_return std::unexpected(TransportError{*fail_with});
    for (auto& m : messages) sent.push_back(std::move(m));
    co_return SendResult{};
  }
  boost::asio::awaitable<SendResult> send(PartyId party, const messages::TransportMessage& message) override {
    std::lock_guard lock(mutex);
    if (fail_with) co_return std::unexpected(TransportError{*fail_with});
    sent.push_back({std::move(party), message});
    co_return SendResult{};
  }
  std::vector<PartyTransportMessage> snapshot() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

// A transport task: answers every `SendTransportMessage` at its first attempt, with success, or
// with a failure for the receivers listed in `refuse`; `hold` keeps requests unanswered.
struct FakeTransportState {
  // Guards every other field. Tests that change `hold` or answer `held` while requests may be
  // arriving need it too.
  std::mutex mutex;
  std::vector<services::transport::provider::SendTransportMessage> received;
  std::vector<PartyId> refuse;
  bool hold = false;
  // Replies parked while `hold` is set, in arrival order. The test answers them by index, or drops
  // them by clearing the vector.
  std::vector<actask::Reply<services::transport::provider::SendTransportMessage::Response>> held;
  std::vector<services::transport::provider::SendTransportMessage> snapshot() {
    std::lock_guard lock(mutex);
    return received;
  }
};

struct FakeTransportTask {
  using Error = actask::GeneralError;
  using Msg = services::transport::provider::SendTransportMessage;
  using Answer = Msg::Response;
  std::shared_ptr<FakeTransportState> state;
  actask::TaskSender<FakeTransportTask> self;

  boost::asio::awaitable<std::expected<actask::task_sender::RetryOutcome<Msg, Answer>, Error>>
  handle_with_response_and_retry(Msg m, std::uint64_t, actask::Reply<Answer> reply) {
    std::lock_guard lock(state->mutex);
    // Decided before the next line moves `m` away, because the receiver is read from it.
    const bool refused = std::find(state->refuse.begin(), state->refuse.end(), m.receiver) != state->refuse.end();
    // Recorded whatever the answer will be, so snapshot() also counts refused and held requests.
    state->received.push_back(std::move(m));
    // `hold` wins over `refuse`: a listed receiver gets no refusal while requests are being held.
    if (state->hold) {
      state->held.push_back(std::move(reply));
    } else if (refused) {
      std::move(reply).send(std::unexpected(actask::GeneralError("peer refused")));
    } else {
      std::move(reply).send(Answer{});
    }
    // Finished in all three branches, held requests included, so this handler asks for no further
    // attempt.
    co_return actask::task_sender::RetryOutcome<Msg, Answer>{actask::task_sender::Finished{}};
  }
  boost::asio::awaitable<std::expected<void, Error>> on_retries_exhausted(Msg, actask::Reply<Answer> reply) {
    std::move(reply).send(std::unexpected(actask::GeneralError("exhausted")));
    co_return std::expected<void, Error>{};
  }
  actask::TaskSender<FakeTransportTask>& task_sender() { return self; }
};

inline actask::TaskSender<FakeTransportTask> spawn_fake_transport(std::shared_ptr<FakeTransportState> state,
                                                                  std::size_t capacity = 1024) {
  // The lambda captures `state` by reference but copies the pointer into the task, so the caller
  // and the task share one state.
  return actask::rt::spawn<FakeTransportTask>(test_runtime(), capacity, [&](actask::TaskSender<FakeTransportTask>& s) {
    return FakeTransportTask{state, s};
  });
}

}  // namespace cvm_runtime_test
