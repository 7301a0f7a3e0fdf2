// Runs one coroutine to its end on an io_context from a test's own thread.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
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

}  // namespace testsupport
