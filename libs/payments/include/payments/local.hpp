// The payer's worker thread and its job queue.
//
// All of the payer's chain work runs on one operating-system thread with its own single-threaded
// Asio event loop; the chain client's connections and timers live there. The payer actor reaches
// it only through a bounded queue of 1024 jobs. The worker takes jobs in order and runs each as a
// task of its own; bookings interleave on that one thread and meet only at the transaction lock.
//
// The worker ends when its `PayerRunner` goes (with the actor's state): the queue closes, the
// worker's loop is stopped, and the thread is joined without waiting on the chain. Bookings still
// in progress then end without their booking (their requests are answered "Reply channel was
// dropped"); a job still queued is answered with an error. A worker whose queue has ended on its
// own finishes the bookings in progress first, each answering its request.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "actask/task_sender.hpp"
#include "payments/context.hpp"
#include "payments/job_queue.hpp"
#include "payments/msg.hpp"

namespace payments::local {

inline constexpr std::size_t kJobQueueCapacity = 1024;

struct PayerJob {
  msg::BookService message;
  actask::Reply<msg::BookService::Response> reply;
};

using JobSender = queue::Sender<PayerJob>;
using JobReceiver = queue::Receiver<PayerJob>;
using SubmitError = queue::SendError<PayerJob>;

// The worker thread's shared handle; the last one stops the worker's loop and joins the thread.
struct WorkerThread {
  std::shared_future<void> done;  // ready once the thread has finished its last job
  std::shared_ptr<boost::asio::io_context> loop;
  std::thread thread;
  WorkerThread(std::shared_future<void> d, std::shared_ptr<boost::asio::io_context> l)
      : done(std::move(d)), loop(std::move(l)) {}
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();
};

class PayerRunner {
 public:
  PayerRunner(std::shared_ptr<WorkerThread> thread, JobSender jobs)
      : thread_(std::move(thread)), jobs_(std::move(jobs)) {}
  PayerRunner(PayerRunner&&) noexcept = default;

  // Puts the job in the queue, waiting for room (first come, first served). Fails with the job
  // handed back when the worker has ended.
  boost::asio::awaitable<std::expected<void, SubmitError>> submit(PayerJob job) {
    auto sent = co_await jobs_.send(std::move(job));
    co_return sent;
  }

  const std::shared_ptr<WorkerThread>& thread() const { return thread_; }

 private:
  std::shared_ptr<WorkerThread> thread_;
  JobSender jobs_;
};

// The worker's event loop. It exists before the thread starts, so that the chain client built for
// the worker can be bound to it; only the worker thread runs it.
using WorkerLoop = std::shared_ptr<boost::asio::io_context>;
inline WorkerLoop make_worker_loop() { return std::make_shared<boost::asio::io_context>(1); }

// Creates the queue, starts the thread running `loop` and returns at once. Jobs queued before the
// thread's loop runs wait in the queue. Fails only when the system refuses to start a thread.
std::expected<PayerRunner, actask::GeneralError> spawn_runner(PayerContext context, WorkerLoop loop,
                                                              std::size_t capacity = kJobQueueCapacity);

// The thread's body: runs `job_loop` and every job task on `loop` to their end.
void run_worker(PayerContext context, JobReceiver jobs, WorkerLoop loop);

// Takes jobs until the queue ends and starts each as a task of the worker's loop.
boost::asio::awaitable<void> job_loop(JobReceiver& jobs, std::shared_ptr<PayerContext> context);

// True once the worker has finished; waits up to `timeout`.
bool wait_finished(const WorkerThread& thread, std::chrono::milliseconds timeout);

}  // namespace payments::local
