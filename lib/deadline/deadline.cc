/*
 * Keeps the wanted deadline apart from the time the pending wait ends, so that Set often only
 * stores a value and the wait's handler decides whether to stop, wait again or run the action.
 */
#include "deadline/deadline.h"

#include <boost/asio/steady_timer.hpp>

namespace deadline {

struct Timer::State {
  State(boost::asio::any_io_executor executor, std::function<void()> on_expiry)
      : timer(std::move(executor)), expired(std::move(on_expiry)) {}
  boost::asio::steady_timer timer;
  std::function<void()> expired;
  Clock::time_point at = Clock::time_point::max();
  Clock::time_point armed_until = Clock::time_point::max();
  bool armed = false;
  // Tells the current wait from one that was cancelled or replaced.
  uint64_t generation = 0;
};

Timer::Timer(boost::asio::any_io_executor executor, std::function<void()> expired)
    : state_(std::make_shared<State>(std::move(executor), std::move(expired))) {}

Timer::~Timer() { Cancel(); }

void Timer::Set(Clock::time_point at) {
  State& s = *state_;
  s.at = at;
  // With a wait armed until 10 s, Set(15 s) returns here and the handler re-arms at 10 s; Set(5 s)
  // restarts at once.
  if (at == Clock::time_point::max() || (s.armed && s.armed_until <= at)) return;
  Start(state_);
}

void Timer::Cancel() {
  State& s = *state_;
  s.at = Clock::time_point::max();
  if (!s.armed) return;
  s.armed = false;
  // A completion already queued can't be cancelled; the new number makes its handler return.
  ++s.generation;
  s.timer.cancel();
}

Timer::Clock::time_point Timer::At() const { return state_->at; }

void Timer::Start(const std::shared_ptr<State>& state) {
  state->armed = true;
  state->armed_until = state->at;
  const uint64_t generation = ++state->generation;
  state->timer.expires_at(state->at);
  state->timer.async_wait([weak = std::weak_ptr<State>(state), generation](boost::system::error_code ec) {
    const std::shared_ptr<State> s = weak.lock();
    if (ec || s == nullptr || s->generation != generation) return;
    // Cleared before the action runs, so that a Set from inside it arms a new wait.
    s->armed = false;
    if (s->at == Clock::time_point::max()) return;
    if (Clock::now() < s->at) return Start(s);  // the deadline moved on meanwhile
    s->expired();
  });
}

}  // namespace deadline
