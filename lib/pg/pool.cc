#include "pg/pg.h"


#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pg {
namespace detail {

using Clock = std::chrono::steady_clock;

class Budget;

struct PoolConfig {
  Params params;
  Limits limits;
  size_t per_loop;
  Pools::StateReport report;
  std::shared_ptr<Budget> budget;
};

// The pause before the next login after `refusals` refused ones in a row.
Duration LoginPause(const Limits& limits, unsigned refusals) {
  const Duration most = limits.login_retry;
  Duration pause = limits.login_retry_first.count() > 0 ? limits.login_retry_first : most;
  for (unsigned i = 1; i < refusals && pause < most; ++i) pause *= 2;
  return std::min(pause, most);
}

class PoolState;

// What the loops' pools of one Pools object share: how many connections the
// process may hold and holds, which loops wait for one, and whether logins
// work. Only the slow paths lock it: opening or closing a connection, and a
// loop waiting for another loop's connection.
class Budget final {
 public:
  explicit Budget(const Limits& limits) : limits_(limits) {}

  void Join(const std::shared_ptr<PoolState>& pool) {
    std::lock_guard lock(mu_);
    pools_.push_back(pool);
  }
  void Leave(const PoolState* pool) {
    std::lock_guard lock(mu_);
    std::erase_if(pools_, [&](const std::weak_ptr<PoolState>& p) {
      const auto strong = p.lock();
      return strong == nullptr || strong.get() == pool;
    });
    std::erase_if(wanting_, [&](const std::weak_ptr<PoolState>& p) {
      const auto strong = p.lock();
      return strong == nullptr || strong.get() == pool;
    });
    wanted_ = wanting_.size();
  }

  // A place for a new connection, counted from now on; false when the
  // process holds what the server allows it. Past that limit one login at a
  // time may try whether the server has room again.
  bool Reserve() {
    std::lock_guard lock(mu_);
    if (open_ < limit_) {
      ++open_;
      return true;
    }
    if (growing_ || Clock::now() < grow_after_) return false;
    growing_ = true;
    ++open_;
    return true;
  }
  // A connection closed, or a place was not used: a loop waiting for room
  // may take it.
  void Closed(size_t count = 1);
  // A login in a reserved place succeeded: the server has room for what
  // the process holds. True when logins had been failing.
  bool Opened() {
    std::lock_guard lock(mu_);
    growing_ = false;
    too_many_ = 0;
    if (limit_ != kUnlimited && open_ > limit_) limit_ = open_;
    return std::exchange(failing_, false);
  }
  // A login in a reserved place failed. The server's want of connections
  // sets the limit to what the process holds; other failures return true
  // when logins worked until now.
  bool Failed(const Error& err) {
    std::lock_guard lock(mu_);
    --open_;
    growing_ = false;
    if (err.TooManyConnections()) {
      limit_ = std::max<size_t>(open_, 1);
      grow_after_ = Clock::now() + LoginPause(limits_, ++too_many_);
      return false;
    }
    return !std::exchange(failing_, true);
  }
  size_t Open() const { return open_.load(std::memory_order_relaxed); }

  // `pool` has requests waiting and no room to open a connection for them:
  // another loop's connection should come to it. The other loops are asked
  // for an idle one. False when `pool` holds an even share already, and
  // so waits for its own.
  bool Want(const std::shared_ptr<PoolState>& pool);
  void Unwant(const PoolState* pool) {
    std::lock_guard lock(mu_);
    Unlist(pool);
  }
  // Read without the lock on every give-back: non-zero only while some loop
  // waits for another's connection.
  size_t Wanted() const { return wanted_.load(std::memory_order_relaxed); }
  // A waiting loop that should have the connection `giver` gives back, now
  // holding `giver_open`; null when none. It is taken off the list.
  std::shared_ptr<PoolState> TakeWanting(const PoolState* giver, size_t giver_open);

 private:
  static constexpr size_t kUnlimited = static_cast<size_t>(-1);

  void Unlist(const PoolState* pool) {
    std::erase_if(wanting_, [&](const std::weak_ptr<PoolState>& p) {
      const auto strong = p.lock();
      return strong == nullptr || strong.get() == pool;
    });
    wanted_ = wanting_.size();
  }

  const Limits limits_;
  mutable std::mutex mu_;
  std::atomic<size_t> open_ = 0;      // changed under mu_
  size_t limit_ = kUnlimited;         // each loop's bound alone limits
  Clock::time_point grow_after_{};    // a login beyond the limit may try then
  unsigned too_many_ = 0;             // refusals for want of connections in a row
  bool growing_ = false;              // a login beyond the limit is under way
  bool failing_ = false;              // the last login failed (not for want of room)
  std::vector<std::weak_ptr<PoolState>> pools_;
  std::deque<std::weak_ptr<PoolState>> wanting_;
  std::atomic<size_t> wanted_ = 0;
};

// One loop's pool. Handles keep it alive, so a handle may outlive the Pools
// object and the loop's service that made it.
class PoolState final : public std::enable_shared_from_this<PoolState> {
 public:
  PoolState(boost::asio::any_io_executor loop, std::shared_ptr<const PoolConfig> config)
      : loop_(std::move(loop)), config_(std::move(config)), budget_(*config_->budget) {
    idle_.reserve(Max());  // giving a connection back allocates nothing
  }

  // An idle connection or a newly opened one; with `fresh`, always a new
  // one, closing an idle one to make room. Waits while every connection is
  // in use, and while the server refuses more of them; never past `outer`.
  boost::asio::awaitable<Result<std::unique_ptr<Connection>>> Take(bool fresh, Deadline outer);
  // Takes back a connection from a handle; one that broke is closed.
  void Give(std::unique_ptr<Connection> conn);
  size_t OpenCount() const { return open_; }
  Duration RequestLimit() const { return config_->limits.request; }
  // The loop is going away: idle connections close, given-back ones too.
  void Shutdown() {
    shut_down_ = true;
    const size_t closing = idle_.size();
    open_ -= closing;
    idle_.clear();
    budget_.Leave(this);
    if (closing > 0) budget_.Closed(closing);
  }

  // On this pool's loop: a connection another loop handed over.
  void Receive(std::unique_ptr<Connection> conn) {
    conn->Join(loop_);
    ++open_;
    wanting_ = false;  // the budget took this loop off its list
    if (shut_down_) {
      Close(std::move(conn));
      return;
    }
    if (!HandToWaiter(conn)) idle_.push_back(std::move(conn));
    if (!waiters_.empty() && open_ < Max()) wanting_ = budget_.Want(shared_from_this());
  }
  // On this pool's loop: room in the budget; the first waiter looks again.
  void Nudge() {
    wanting_ = false;  // the budget took this loop off its list
    if (!waiters_.empty()) waiters_.front()->timer.cancel();
  }
  // On this pool's loop: another loop asks for an idle connection.
  void OfferIdle() {
    if (idle_.empty() || budget_.Wanted() == 0) return;
    std::unique_ptr<Connection> conn = std::move(idle_.back());
    idle_.pop_back();
    if (conn != nullptr) HandOver(conn);
    if (conn != nullptr) idle_.push_back(std::move(conn));
  }
  boost::asio::any_io_executor Loop() const { return loop_; }

 private:
  // A request waiting for a connection; lives in its coroutine frame.
  struct Waiter {
    Waiter(PoolState& pool, Clock::time_point deadline) : pool(pool), timer(pool.loop_, deadline) {
      pool.waiters_.push_back(this);
    }
    ~Waiter() {
      auto& list = pool.waiters_;
      if (auto at = std::find(list.begin(), list.end(), this); at != list.end()) list.erase(at);
      if (list.empty() && pool.wanting_) {
        pool.wanting_ = false;
        pool.budget_.Unwant(&pool);
      }
    }
    PoolState& pool;
    boost::asio::steady_timer timer;
    std::unique_ptr<Connection> conn;  // handed over by Give
    bool slot = false;                 // a place for a new connection was kept for it
  };

  using Taken = Result<std::unique_ptr<Connection>>;

  size_t Max() const { return config_->per_loop; }
  // While the server refuses logins, one attempt per pause: the first
  // request after it tries, and the others behave as in the pause until
  // that attempt has its answer.
  bool BackingOff() const { return refusing_ && (probing_ || Clock::now() < refused_until_); }
  // The server has no connection left, but the process has some, or logins
  // under way that may give it one.
  bool ShouldWaitForOwn() const { return last_failure_.TooManyConnections() && budget_.Open() > 0; }
  // Requests waiting for a connection of the process's own, when it has none
  // left, take the server's refusal instead.
  void WakeWhenNoneOwn() {
    if (ShouldWaitForOwn()) return;
    for (Waiter* waiter : waiters_) waiter->timer.cancel();
  }
  bool HandToWaiter(std::unique_ptr<Connection>& conn) {
    if (waiters_.empty()) return false;
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->conn = std::move(conn);
    first->timer.cancel();
    return true;
  }
  // Moves `conn` to a loop that waits for one and holds fewer; leaves it
  // here when there is none.
  void HandOver(std::unique_ptr<Connection>& conn) {
    std::shared_ptr<PoolState> to = budget_.TakeWanting(this, open_);
    if (to == nullptr) return;
    --open_;
    conn->Leave();
    boost::asio::post(to->Loop(), [to, moved = std::move(conn)]() mutable { to->Receive(std::move(moved)); });
  }
  void Close(std::unique_ptr<Connection> conn) {
    conn.reset();
    --open_;
    budget_.Closed();
  }
  void Report(const Error& err) const {
    if (config_->report) config_->report(err);
  }

  boost::asio::any_io_executor loop_;
  std::shared_ptr<const PoolConfig> config_;
  Budget& budget_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently used last
  std::deque<Waiter*> waiters_;                    // first come, first served
  std::atomic<size_t> open_ = 0;                   // idle, in use and being opened; written on this loop
  Error last_failure_;                             // of the last login attempt
  Clock::time_point refused_until_{};
  unsigned refusals_ = 0;  // refused logins in a row
  bool refusing_ = false;  // the last login attempt failed
  bool probing_ = false;   // a login after a refusal is under way
  bool wanting_ = false;   // listed as waiting for another loop's connection
  bool shut_down_ = false;
};

void Budget::Closed(size_t count) {
  std::shared_ptr<PoolState> nudge;
  {
    std::lock_guard lock(mu_);
    open_ -= count;
    growing_ = false;
    while (!wanting_.empty() && nudge == nullptr) {
      nudge = wanting_.front().lock();
      wanting_.pop_front();
    }
    wanted_ = wanting_.size();
  }
  if (nudge) boost::asio::post(nudge->Loop(), [nudge] { nudge->Nudge(); });
}

bool Budget::Want(const std::shared_ptr<PoolState>& pool) {
  std::vector<std::shared_ptr<PoolState>> others;
  {
    std::lock_guard lock(mu_);
    Unlist(pool.get());
    // A loop holding an even share waits for its own.
    const size_t has = pool->OpenCount();
    if (has > 0 && limit_ != kUnlimited && has >= limit_ / std::max<size_t>(pools_.size(), 1)) return false;
    wanting_.push_back(pool);
    wanted_ = wanting_.size();
    for (const auto& weak : pools_) {
      if (auto other = weak.lock(); other && other != pool) others.push_back(std::move(other));
    }
  }
  for (const auto& other : others) boost::asio::post(other->Loop(), [other] { other->OfferIdle(); });
  return true;
}

std::shared_ptr<PoolState> Budget::TakeWanting(const PoolState* giver, size_t giver_open) {
  std::lock_guard lock(mu_);
  for (auto at = wanting_.begin(); at != wanting_.end(); ++at) {
    std::shared_ptr<PoolState> pool = at->lock();
    if (pool == nullptr || pool.get() == giver) continue;
    // Towards an even share; a loop with none gets one in any case.
    const size_t has = pool->OpenCount();
    if (has == 0 || giver_open > has + 1) {
      wanting_.erase(at);
      wanted_ = wanting_.size();
      return pool;
    }
  }
  return nullptr;
}

boost::asio::awaitable<Result<std::unique_ptr<Connection>>> PoolState::Take(bool fresh, Deadline outer) {
  const Limits& limits = config_->limits;
  Clock::time_point wait_deadline =
      limits.pool_wait.count() > 0 ? Clock::now() + limits.pool_wait : Clock::time_point::max();
  Duration wait_limit = limits.pool_wait;
  if (outer.at < wait_deadline) {
    wait_deadline = outer.at;
    wait_limit = outer.limit;
  }
  bool have_slot = false;  // open_ and the budget count a connection this request is to open
  bool room = true;        // the budget had room when this request looked
  for (;;) {
    if (shut_down_) {
      if (have_slot) Close(nullptr);
      Error err;
      err.kind = ErrorKind::kConnection;
      err.message = "pool closed";
      co_return Taken{nullptr, std::move(err)};
    }
    if (!have_slot) {
      if (!fresh && !idle_.empty()) {
        std::unique_ptr<Connection> conn = std::move(idle_.back());
        idle_.pop_back();
        co_return Taken{std::move(conn), {}};
      }
      if (open_ < Max()) {
        if (BackingOff()) {
          if (!ShouldWaitForOwn()) co_return Taken{nullptr, last_failure_};
        } else if (budget_.Reserve()) {
          ++open_;
          have_slot = true;
        }
        room = have_slot;
      } else if (fresh && !idle_.empty()) {
        idle_.erase(idle_.begin());  // the longest unused gives its place
        have_slot = true;
      }
    }
    if (have_slot && BackingOff()) {
      Close(nullptr);
      have_slot = false;
      if (!ShouldWaitForOwn()) co_return Taken{nullptr, last_failure_};
    }
    if (have_slot) {
      const bool probe = refusing_;
      if (probe) probing_ = true;
      Taken opened = co_await Connection::Open(loop_, config_->params, limits, outer);
      if (probe) probing_ = false;
      if (!opened.error) {
        refusing_ = false;
        refusals_ = 0;
        last_failure_ = Error{};
        if (budget_.Opened()) Report(Error{});
        co_return opened;
      }
      --open_;
      have_slot = false;
      refusing_ = true;
      refused_until_ = Clock::now() + LoginPause(limits, ++refusals_);
      last_failure_ = opened.error;
      if (budget_.Failed(opened.error)) Report(opened.error);
      WakeWhenNoneOwn();
      if (!ShouldWaitForOwn()) co_return opened;
      room = false;
    }

    if (Clock::now() >= wait_deadline) {
      Error err;
      err.kind = ErrorKind::kTimeout;
      err.timeout = TimeoutKind::kPoolWait;
      err.limit = wait_limit;
      co_return Taken{nullptr, std::move(err)};
    }
    Waiter waiter(*this, wait_deadline);
    // Below this loop's bound but without room in the process: another
    // loop's connection is to come here.
    if (!room && open_ < Max() && !wanting_) wanting_ = budget_.Want(shared_from_this());
    boost::system::error_code ec;
    co_await waiter.timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (waiter.conn) {
      if (!fresh) co_return Taken{std::move(waiter.conn), {}};
      waiter.conn.reset();  // its place is this request's, for a new one
      have_slot = true;
    } else if (waiter.slot) {
      have_slot = true;
    }
    // Woken without either (room in the budget, or the process has none of
    // its own left while the server refuses), or the deadline passed: look
    // again; the checks above end it.
  }
}

void PoolState::Give(std::unique_ptr<Connection> conn) {
  if (conn == nullptr) return;
  if (shut_down_ || !conn->Ok()) {
    conn.reset();
    // The place goes to this loop's first waiter, or back to the budget.
    if (!shut_down_ && !waiters_.empty()) {
      Waiter* first = waiters_.front();
      waiters_.pop_front();
      first->slot = true;
      first->timer.cancel();
      return;
    }
    Close(nullptr);
    return;
  }
  if (budget_.Wanted() > 0) {
    HandOver(conn);
    if (conn == nullptr) return;
  }
  if (HandToWaiter(conn)) return;
  idle_.push_back(std::move(conn));
}

// The pools of one loop, one per Pools object, closed with the loop's context.
class PoolService final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit PoolService(boost::asio::execution_context& context) : service(context) {}

  std::shared_ptr<PoolState> PoolFor(const std::shared_ptr<const PoolConfig>& config,
                                     const boost::asio::any_io_executor& loop) {
    std::shared_ptr<PoolState> found;
    // Pools whose owner is gone close here.
    std::erase_if(entries_, [&](Entry& entry) {
      if (entry.config.expired()) {
        entry.pool->Shutdown();
        return true;
      }
      if (entry.key == config.get()) found = entry.pool;
      return false;
    });
    if (found) return found;
    entries_.push_back({config, config.get(), std::make_shared<PoolState>(loop, config)});
    config->budget->Join(entries_.back().pool);
    return entries_.back().pool;
  }

  size_t OpenCount(const PoolConfig* key) const {
    for (const Entry& entry : entries_) {
      if (entry.key == key) return entry.pool->OpenCount();
    }
    return 0;
  }

 private:
  void shutdown() override {
    for (Entry& entry : entries_) entry.pool->Shutdown();
    entries_.clear();
  }

  struct Entry {
    std::weak_ptr<const PoolConfig> config;
    const PoolConfig* key;
    std::shared_ptr<PoolState> pool;
  };
  std::vector<Entry> entries_;
};

boost::asio::execution_context::id PoolService::id;

namespace {

PoolService& ServiceOf(const boost::asio::any_io_executor& loop) {
  boost::asio::execution_context& context =
      boost::asio::query(loop, boost::asio::execution::context_as<boost::asio::execution_context&>);
  return boost::asio::use_service<PoolService>(context);
}

}  // namespace
}  // namespace detail

namespace {

constexpr std::string_view kNoPool = "handle has no pool";

void FailAll(std::span<Outcome> outcomes, const Error& err) {
  for (Outcome& outcome : outcomes) {
    outcome = Outcome{};
    outcome.error = err;
  }
}

bool AnyTimeout(std::span<const Outcome> outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const Outcome& o) { return o.error.kind == ErrorKind::kTimeout; });
}

}  // namespace

Pools::Pools(Params params, Limits limits, size_t connections_per_loop, StateReport report)
    : config_(std::make_shared<const detail::PoolConfig>(
          detail::PoolConfig{std::move(params), limits, std::max<size_t>(connections_per_loop, 1),
                             std::move(report), std::make_shared<detail::Budget>(limits)})) {}

Pools::~Pools() = default;

Handle Pools::Get(const boost::asio::any_io_executor& loop) const {
  return Handle(detail::ServiceOf(loop).PoolFor(config_, loop));
}

size_t Pools::OpenCount(const boost::asio::any_io_executor& loop) const {
  return detail::ServiceOf(loop).OpenCount(config_.get());
}

Handle::~Handle() {
  MustNotBePinned();
  // Giving back takes no allocation on this loop's own path (the idle list
  // has room for every connection of the loop); handing the connection to
  // another loop may, and running out of memory there must not end the
  // process from a destructor: the connection then closes uncounted.
  try {
    Release();
  } catch (...) {
  }
}

Handle::Handle(Handle&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), succeeded_(other.succeeded_) {
  other.MustNotBePinned();
}

Handle& Handle::operator=(Handle&& other) noexcept {
  MustNotBePinned();
  other.MustNotBePinned();
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    succeeded_ = other.succeeded_;
  }
  return *this;
}

void Handle::MustNotBePinned() const {
  if (pins_ == 0) return;
  std::fputs("pg: a Handle moved or destroyed while a Run of it is pending\n", stderr);
  std::abort();
}

void Handle::Release() {
  if (pool_ && conn_) pool_->Give(std::move(conn_));
  conn_.reset();
  succeeded_ = false;
}

boost::asio::awaitable<std::vector<Outcome>> Handle::Run(std::vector<Statement> statements) {
  return Run(Pin(*this), *this, std::move(statements));
}

boost::asio::awaitable<Result<Rows>> Handle::Query(std::string sql, std::vector<std::string> params) {
  std::vector<Statement> statement;
  statement.push_back(Statement{std::move(sql), std::move(params)});
  return Query(Pin(*this), *this, std::move(statement));
}

boost::asio::awaitable<Result<Rows>> Handle::Query(Pin pin, Handle& handle, std::vector<Statement> statement) {
  std::vector<Outcome> outcomes = co_await Run(std::move(pin), handle, std::move(statement));
  co_return Result<Rows>{std::move(outcomes[0].rows), std::move(outcomes[0].error)};
}

boost::asio::awaitable<std::vector<Outcome>> Handle::Run([[maybe_unused]] Pin pin, Handle& handle,
                                                         std::vector<Statement> statements) {
  std::vector<Outcome> outcomes(statements.size());
  co_await handle.RunPinned(statements, outcomes);
  co_return outcomes;
}

boost::asio::awaitable<void> Handle::RunPinned(std::span<const Statement> statements, std::span<Outcome> outcomes) {
  if (!pool_) {
    Error err;
    err.kind = ErrorKind::kNoPool;
    err.message = std::string(kNoPool);
    FailAll(outcomes, err);
    co_return;
  }
  const Duration whole = pool_->RequestLimit();
  Deadline outer;
  if (whole.count() > 0) outer = Deadline{std::chrono::steady_clock::now() + whole, whole};
  bool fresh = false;
  for (;;) {
    if (!conn_) {
      auto [conn, err] = co_await pool_->Take(fresh, outer);
      if (err) {
        FailAll(outcomes, err);
        co_return;
      }
      conn_ = std::move(conn);
      succeeded_ = false;
    }
    const uint64_t before = conn_->Successes();
    co_await conn_->Run(statements, outcomes, outer);
    succeeded_ = succeeded_ || conn_->Successes() != before;
    if (conn_->Ok()) co_return;
    // The server closed this connection before it answered anything for
    // this handle: perhaps long before this request (a restart, a backend
    // terminated while idle), perhaps just now. The statements only read, so
    // asking again on a new connection is safe; only once, so that a server
    // that keeps failing is reported, and never after a deadline.
    const bool retry = !succeeded_ && !fresh && !AnyTimeout(outcomes);
    pool_->Give(std::move(conn_));
    succeeded_ = false;
    if (!retry) co_return;
    fresh = true;
  }
}

}  // namespace pg
