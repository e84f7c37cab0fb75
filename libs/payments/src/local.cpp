#include "payments/local.hpp"

#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "payments/payer.hpp"
#include "runtime/log.hpp"

namespace payments::local {

namespace asio = boost::asio;

namespace {

std::shared_ptr<spdlog::logger> log() { return runtime::log::get("payments::local"); }

void answer_left_over(JobReceiver& jobs) {
  jobs.close();
  while (auto job = jobs.try_receive()) {
    std::move(job->reply).send(std::unexpected(actask::GeneralError("the payer's worker has ended")));
  }
}

}  // namespace

WorkerThread::~WorkerThread() {
  if (loop) loop->stop();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // the worker itself let go of the last handle: it is ending already
    return;
  }
  thread.join();
}

std::expected<PayerRunner, actask::GeneralError> spawn_runner(PayerContext context, WorkerLoop loop,
                                                              std::size_t capacity) {
  auto [tx, rx] = queue::channel<PayerJob>(capacity);
  auto done = std::make_shared<std::promise<void>>();
  auto thread = std::make_shared<WorkerThread>(done->get_future().share(), loop);
  try {
    thread->thread =
        std::thread([context = std::move(context), rx = std::move(rx), loop = std::move(loop), done]() mutable {
          run_worker(std::move(context), std::move(rx), std::move(loop));
          done->set_value();
        });
  } catch (const std::system_error& e) {
    return std::unexpected(actask::GeneralError(std::string("starting the payer's worker thread: ") + e.what()));
  }
  return PayerRunner(std::move(thread), std::move(tx));
}

void run_worker(PayerContext context, JobReceiver jobs, WorkerLoop loop) {
  {
    asio::io_context& io = *loop;
    auto shared = std::make_shared<PayerContext>(std::move(context));
    asio::co_spawn(io, job_loop(jobs, std::move(shared)), [](std::exception_ptr e) {
      if (e) log()->error("The payer's job loop ended abnormally");
    });
    // Runs the loop and every job to their end; a failure escaping a handler does not end the
    // jobs still in progress.
    for (;;) {
      try {
        io.run();
        break;
      } catch (const std::exception& e) {
        log()->error("Error in the payer's worker: {}", e.what());
      } catch (...) {
        log()->error("Error in the payer's worker");
      }
    }
  }
  // The context (with the chain client bound to the loop) went with the block above, before the
  // loop itself.
  answer_left_over(jobs);
}

asio::awaitable<void> job_loop(JobReceiver& jobs, std::shared_ptr<PayerContext> context) {
  auto ex = co_await asio::this_coro::executor;
  while (auto job = co_await jobs.recv()) {
    asio::co_spawn(ex, payer::run_job(std::move(*job), context), asio::detached);
  }
}

bool wait_finished(const WorkerThread& thread, std::chrono::milliseconds timeout) {
  return thread.done.wait_for(timeout) == std::future_status::ready;
}

}  // namespace payments::local
