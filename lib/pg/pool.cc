#include "pg/pg.h"

#include <sched.h>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pg {
namespace detail {

using Clock = std::chrono::steady_clock;

struct PoolConfig {
  Params params;
  Limits limits;
  size_t per_loop;
};

// One loop's pool. Handles keep it alive, so a handle may outlive the Pools
// object and the loop's service that made it.
class PoolState final {
 public:
  PoolState(boost::asio::any_io_executor loop, std::shared_ptr<const PoolConfig> config)
      : loop_(std::move(loop)), config_(std::move(config)) {}

  // An idle connection or a newly opened one; with `fresh`, always a new
  // one, closing an idle one to make room. Waits while every connection is
  // in use, and while the server refuses more of them.
  boost::asio::awaitable<Result<std::unique_ptr<Connection>>> Take(bool fresh);
  // Takes back a connection from a handle; one that broke is closed.
  void Give(std::unique_ptr<Connection> conn);
  size_t OpenCount() const { return open_; }
  // The loop is going away: idle connections close, given-back ones too.
  void Shutdown() {
    shut_down_ = true;
    open_ -= idle_.size();
    idle_.clear();
  }

 private:
  // A request waiting for a connection; lives in its coroutine frame.
  struct Waiter {
    Waiter(PoolState& pool, Clock::time_point deadline) : pool(pool), timer(pool.loop_, deadline) {
      pool.waiters_.push_back(this);
    }
    ~Waiter() {
      auto& list = pool.waiters_;
      if (auto at = std::find(list.begin(), list.end(), this); at != list.end()) list.erase(at);
    }
    PoolState& pool;
    boost::asio::steady_timer timer;
    std::unique_ptr<Connection> conn;  // handed over by Give
    bool slot = false;                 // a place for a new connection was kept for it
  };

  using Taken = Result<std::unique_ptr<Connection>>;

  size_t Max() const { return config_->per_loop; }
  // While the server refuses logins, one attempt per interval: the first
  // request after it tries, and the others behave as in the interval until
  // that attempt has its answer.
  bool BackingOff() const { return refusing_ && (probing_ || Clock::now() < refused_until_); }
  // The server has no connection left, but this pool has some of its own,
  // or logins under way that may give it one.
  bool ShouldWaitForOwn() const { return last_failure_.TooManyConnections() && open_ > 0; }
  // Requests waiting for a connection of the pool's own, when it has none
  // left, take the server's refusal instead.
  void WakeWhenNoneOwn() {
    if (ShouldWaitForOwn()) return;
    for (Waiter* waiter : waiters_) waiter->timer.cancel();
  }
  // A place became free: the first waiter may open a connection in it.
  void OfferSlot() {
    if (waiters_.empty() || open_ >= Max() || shut_down_) return;
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    ++open_;
    first->slot = true;
    first->timer.cancel();
  }

  boost::asio::any_io_executor loop_;
  std::shared_ptr<const PoolConfig> config_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently used last
  std::deque<Waiter*> waiters_;                    // first come, first served
  size_t open_ = 0;                                // idle, in use and being opened
  Error last_failure_;                             // of the last login attempt
  Clock::time_point refused_until_{};
  bool refusing_ = false;  // the last login attempt failed
  bool probing_ = false;   // a login after a refusal is under way
  bool shut_down_ = false;
};

boost::asio::awaitable<Result<std::unique_ptr<Connection>>> PoolState::Take(bool fresh) {
  const Limits& limits = config_->limits;
  const Clock::time_point wait_deadline =
      limits.pool_wait.count() > 0 ? Clock::now() + limits.pool_wait : Clock::time_point::max();
  bool have_slot = false;  // open_ counts a connection this request is to open
  for (;;) {
    if (shut_down_) {
      if (have_slot) --open_;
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
        ++open_;
        have_slot = true;
      } else if (fresh && !idle_.empty()) {
        idle_.erase(idle_.begin());  // the longest unused gives its place
        have_slot = true;
      }
    }
    if (have_slot && BackingOff()) {
      --open_;
      have_slot = false;
      if (!ShouldWaitForOwn()) co_return Taken{nullptr, last_failure_};
    }
    if (have_slot) {
      const bool probe = refusing_;
      if (probe) probing_ = true;
      Taken opened = co_await Connection::Open(loop_, config_->params, limits);
      if (probe) probing_ = false;
      if (!opened.error) {
        refusing_ = false;
        last_failure_ = Error{};
        co_return opened;
      }
      --open_;
      have_slot = false;
      refusing_ = true;
      refused_until_ = Clock::now() + limits.login_retry;
      last_failure_ = opened.error;
      WakeWhenNoneOwn();
      if (!ShouldWaitForOwn()) co_return opened;
    }

    if (Clock::now() >= wait_deadline) {
      Error err;
      err.kind = ErrorKind::kTimeout;
      err.timeout = TimeoutKind::kPoolWait;
      err.limit = limits.pool_wait;
      co_return Taken{nullptr, std::move(err)};
    }
    Waiter waiter(*this, wait_deadline);
    boost::system::error_code ec;
    co_await waiter.timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (waiter.conn) {
      if (!fresh) co_return Taken{std::move(waiter.conn), {}};
      waiter.conn.reset();  // its place is this request's, for a new one
      have_slot = true;
    } else if (waiter.slot) {
      have_slot = true;
    }
    // Woken without either (the pool has none of its own left while the
    // server refuses), or the deadline passed: look again; the checks above
    // end it.
  }
}

void PoolState::Give(std::unique_ptr<Connection> conn) {
  if (conn == nullptr) return;
  if (shut_down_ || !conn->Ok()) {
    conn.reset();
    --open_;
    OfferSlot();
    return;
  }
  if (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->conn = std::move(conn);
    first->timer.cancel();
    return;
  }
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

size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(std::thread::hardware_concurrency(), 1u);
}

Pools::Pools(Params params, Limits limits, size_t connections_per_loop)
    : config_(std::make_shared<const detail::PoolConfig>(
          detail::PoolConfig{std::move(params), limits, std::max<size_t>(connections_per_loop, 1)})) {}

Pools::~Pools() = default;

Handle Pools::Get(const boost::asio::any_io_executor& loop) const {
  return Handle(detail::ServiceOf(loop).PoolFor(config_, loop));
}

size_t Pools::PerLoop() const { return config_->per_loop; }

size_t Pools::OpenCount(const boost::asio::any_io_executor& loop) const {
  return detail::ServiceOf(loop).OpenCount(config_.get());
}

Handle::~Handle() { Release(); }

Handle::Handle(Handle&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), succeeded_(other.succeeded_) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    succeeded_ = other.succeeded_;
  }
  return *this;
}

void Handle::Release() {
  if (pool_ && conn_) pool_->Give(std::move(conn_));
  conn_.reset();
  succeeded_ = false;
}

boost::asio::awaitable<void> Handle::Run(std::span<const Statement> statements, std::span<Outcome> outcomes) {
  if (!pool_) {
    Error err;
    err.kind = ErrorKind::kNoPool;
    err.message = std::string(kNoPool);
    FailAll(outcomes, err);
    co_return;
  }
  bool fresh = false;
  for (;;) {
    if (!conn_) {
      auto [conn, err] = co_await pool_->Take(fresh);
      if (err) {
        FailAll(outcomes, err);
        co_return;
      }
      conn_ = std::move(conn);
      succeeded_ = false;
    }
    const uint64_t before = conn_->Successes();
    co_await conn_->Run(statements, outcomes);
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

boost::asio::awaitable<Result<Rows>> Handle::Query(std::string_view sql,
                                                   std::span<const std::string> params) {
  const Statement statement{sql, params};
  Outcome outcome;
  co_await Run(std::span(&statement, 1), std::span(&outcome, 1));
  co_return Result<Rows>{std::move(outcome.rows), std::move(outcome.error)};
}

}  // namespace pg
