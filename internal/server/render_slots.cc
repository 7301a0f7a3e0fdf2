#include "server/render_slots.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace server {

namespace {

// A waiting request: its timer never expires by itself; the holder that
// hands it a slot cancels it on the waiter's own executor.
struct Waiter {
  explicit Waiter(const boost::asio::any_io_executor& executor)
      : timer(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer timer;
  bool handed = false;  // under State::mutex
};

}  // namespace

struct RenderSlots::State {
  std::mutex mutex;
  size_t free;
  std::deque<std::shared_ptr<Waiter>> waiters;
};

RenderSlot::~RenderSlot() {
  if (owner_ != nullptr) owner_->give();
}

RenderSlots::RenderSlots(size_t count) : state_(new State{{}, count, {}}) {}
RenderSlots::~RenderSlots() { delete state_; }

boost::asio::awaitable<void> RenderSlots::Take(RenderSlot& slot) {
  auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->free > 0 && state_->waiters.empty()) {
      --state_->free;
      slot.owner_ = this;
      co_return;
    }
    state_->waiters.push_back(waiter);
  }
  // A wait abandoned with its coroutine (the loop stopping) leaves no slot
  // taken nor a place in the queue.
  struct Abandon {
    RenderSlots& slots;
    const std::shared_ptr<Waiter>& waiter;
    RenderSlot& slot;
    ~Abandon() {
      if (slot.owner_ != nullptr) return;
      bool handed = false;
      {
        std::lock_guard lock(slots.state_->mutex);
        handed = waiter->handed;
        if (!handed) std::erase(slots.state_->waiters, waiter);
      }
      if (handed) slots.give();
    }
  } abandon{*this, waiter, slot};
  for (;;) {
    boost::system::error_code ignored;
    co_await waiter->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    std::lock_guard lock(state_->mutex);
    if (waiter->handed) break;
  }
  slot.owner_ = this;
}

void RenderSlots::give() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) {
      ++state_->free;
      return;
    }
    next = std::move(state_->waiters.front());
    state_->waiters.pop_front();
    next->handed = true;
  }
  boost::asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

}  // namespace server
