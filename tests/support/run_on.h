// Runs coroutines to their end on an io_context from a test's own thread.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace testsupport {

// Runs `task` on `loop` until it finishes and returns its value. Other work
// (such as a deadline's timer) may stay queued, so the loop is not run until
// it is empty; an exception of the task is thrown here.
template <class T>
T RunOn(boost::asio::io_context& loop, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(loop, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    out.emplace(std::move(value));
  });
  loop.restart();
  while (!out && loop.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Starts `count` coroutines `worker(0)` ... `worker(count - 1)` together on
// `loop`, runs it until all have finished or `limit` has passed, and returns
// how many finished. The count outlives this call, so workers left running
// may still end if the loop runs again.
template <class Worker>
int RunTogether(boost::asio::io_context& loop, int count, Worker worker,
                std::chrono::steady_clock::duration limit) {
  auto finished = std::make_shared<int>(0);
  for (int w = 0; w < count; ++w) {
    boost::asio::co_spawn(
        loop,
        [finished, worker, w]() -> boost::asio::awaitable<void> {
          co_await worker(w);
          ++*finished;
        },
        boost::asio::detached);
  }
  loop.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (*finished < count && std::chrono::steady_clock::now() < deadline) {
    loop.run_one_for(std::chrono::milliseconds(100));
  }
  return *finished;
}

}  // namespace testsupport
