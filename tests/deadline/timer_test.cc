#include "deadline/deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using Clock = deadline::Timer::Clock;
using std::chrono::milliseconds;

// Runs `loop` until `until` has passed, then returns how often the expiry
// action ran.
struct Watch {
  boost::asio::io_context loop;
  int expired = 0;
  Clock::time_point expired_at{};
  deadline::Timer timer{loop.get_executor(), [this] {
                          ++expired;
                          expired_at = Clock::now();
                        }};

  void RunFor(milliseconds span) {
    loop.restart();
    loop.run_for(span);
  }
};

TEST(DeadlineTimer, ExpiresOnceWhenItsDeadlinePasses) {
  Watch w;
  const auto start = Clock::now();
  w.timer.Set(start + milliseconds(20));
  w.RunFor(milliseconds(300));
  EXPECT_EQ(w.expired, 1);
  EXPECT_GE(w.expired_at, start + milliseconds(20));
}

// A later deadline is found by the wait that ends first; an earlier one
// re-arms; none, or a cancelled one, never expires.
TEST(DeadlineTimer, FollowsTheDeadlineAsItMoves) {
  struct Case {
    const char* name;
    int first_ms;        // first deadline, from now
    std::optional<int> then_ms;  // moved to this, from now; none: cancelled
    int want_expired;
    int want_after_ms;   // the expiry comes no sooner than this
  };
  const Case cases[] = {
      {"later", 20, 80, 1, 80},
      {"earlier", 400, 20, 1, 20},
      {"cancelled", 20, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    const auto start = Clock::now();
    w.timer.Set(start + milliseconds(c.first_ms));
    if (c.then_ms) {
      w.timer.Set(start + milliseconds(*c.then_ms));
    } else {
      w.timer.Cancel();
    }
    w.RunFor(milliseconds(300));
    EXPECT_EQ(w.expired, c.want_expired);
    if (c.want_expired > 0) {
      EXPECT_GE(w.expired_at, start + milliseconds(c.want_after_ms));
    }
  }
  Watch none;
  none.timer.Set(Clock::time_point::max());
  none.RunFor(milliseconds(50));
  EXPECT_EQ(none.expired, 0);
}

// The pending wait does not keep the owner alive, nor act for it once gone.
TEST(DeadlineTimer, DestroyedWithAWaitPendingNeverActs) {
  boost::asio::io_context loop;
  int expired = 0;
  auto timer = std::make_unique<deadline::Timer>(loop.get_executor(), [&] { ++expired; });
  timer->Set(Clock::now() + milliseconds(10));
  timer.reset();
  loop.run_for(milliseconds(100));
  EXPECT_EQ(expired, 0);
}

}  // namespace
