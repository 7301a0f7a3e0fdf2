// A point in time by which something must be done, watched by one Asio
// timer that is armed lazily: moving the deadline later costs nothing (the
// timer, when it fires early, waits again for the deadline as it is then),
// only an earlier one re-arms it.
//
// Lifetime: the timer's pending wait holds the timer's state weakly, never
// its owner. Destroying the Timer (with its owner) ends the watch: the
// expiry action never runs afterwards, so it may use its owner's `this`.
// Use and destroy a Timer on its executor's thread.
#pragma once

// Boost 1.74's headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace deadline {

class Timer final {
 public:
  using Clock = std::chrono::steady_clock;

  // `expired` runs on `executor` once the deadline has passed while set.
  Timer(boost::asio::any_io_executor executor, std::function<void()> expired);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The deadline from now on; Clock::time_point::max() for none.
  void Set(Clock::time_point at);
  // No deadline any more (as Set(max)), and the timer lets go of its wait.
  void Cancel();
  Clock::time_point At() const;

 private:
  struct State;
  static void Start(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace deadline
