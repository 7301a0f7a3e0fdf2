#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "pg/pg.h"

namespace pg {
namespace detail {

// What the handles of one pool share. Handles keep it alive, so a handle may
// outlive the Pool object it came from.
class PoolState final {
 public:
  PoolState(Params params, size_t max_connections)
      : params_(std::move(params)), max_(std::max<size_t>(max_connections, 1)) {}

  // An idle connection (reused = true) or a newly opened one; with `fresh`,
  // always a new one, closing an idle one to make room. Waits while every
  // connection is in use. Opening happens outside the lock.
  errors::Result<std::unique_ptr<Conn>> Take(bool fresh, bool& reused) {
    std::unique_ptr<Conn> retired;
    {
      std::unique_lock lock(mutex_);
      given_back_.wait(lock, [&] { return !idle_.empty() || open_ < max_; });
      if (!fresh && !idle_.empty()) {
        std::unique_ptr<Conn> conn = std::move(idle_.back());
        idle_.pop_back();
        reused = true;
        return {std::move(conn), {}};
      }
      if (open_ == max_) {
        retired = std::move(idle_.back());
        idle_.pop_back();
      } else {
        ++open_;
      }
    }
    retired.reset();
    reused = false;
    auto opened = Conn::Open(params_);
    if (opened.error) Forget();
    return opened;
  }

  // Takes back a connection from a handle; one that broke is closed.
  void Give(std::unique_ptr<Conn> conn) {
    if (conn == nullptr) return;
    if (!conn->Ok()) {
      conn.reset();
      Forget();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(conn));
    }
    given_back_.notify_one();
  }

  size_t MaxSize() const { return max_; }
  size_t OpenCount() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  // A connection that is gone frees its place.
  void Forget() {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    given_back_.notify_one();
  }

  const Params params_;
  const size_t max_;
  mutable std::mutex mutex_;
  std::condition_variable given_back_;
  std::vector<std::unique_ptr<Conn>> idle_;  // most recently used last
  size_t open_ = 0;                          // idle and in use
};

}  // namespace detail

namespace {

constexpr size_t kConnectionsPerCore = 2;
constexpr size_t kMinPoolSize = 4;
constexpr size_t kMaxPoolSize = 64;
constexpr std::string_view kNoPool = "pg: handle has no pool";

const errors::Error& ErrorOf(const errors::Error& err) { return err; }
const errors::Error& ErrorOf(const errors::Result<Rows>& result) { return result.error; }

template <class R>
R Failed(errors::Error err) {
  if constexpr (std::is_same_v<R, errors::Error>) {
    return err;
  } else {
    return R{{}, std::move(err)};
  }
}

}  // namespace

Pool::Pool(Params params, size_t max_connections)
    : state_(std::make_shared<detail::PoolState>(std::move(params), max_connections)) {}

size_t Pool::DefaultSize() {
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp(kConnectionsPerCore * cores, kMinPoolSize, kMaxPoolSize);
}

Handle Pool::Get() const { return Handle(state_); }

size_t Pool::MaxSize() const { return state_->MaxSize(); }

size_t Pool::OpenCount() const { return state_->OpenCount(); }

Handle::~Handle() { Release(); }

Handle::Handle(Handle&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::move(other.conn_)),
      reused_(other.reused_),
      succeeded_(other.succeeded_) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    reused_ = other.reused_;
    succeeded_ = other.succeeded_;
  }
  return *this;
}

void Handle::Release() {
  if (pool_ && conn_) pool_->Give(std::move(conn_));
  conn_.reset();
  reused_ = false;
  succeeded_ = false;
}

template <class Op>
auto Handle::WithConn(Op op) -> decltype(op(std::declval<Conn&>())) {
  using R = decltype(op(std::declval<Conn&>()));
  if (!pool_) return Failed<R>(errors::Error::New(std::string(kNoPool)));
  bool fresh = false;
  for (;;) {
    if (!conn_) {
      auto [conn, err] = pool_->Take(fresh, reused_);
      if (err) return Failed<R>(std::move(err));
      conn_ = std::move(conn);
    }
    R result = op(*conn_);
    if (!ErrorOf(result)) {
      succeeded_ = true;
      return result;
    }
    if (conn_->Ok()) return result;
    // The server closed this connection, perhaps long before this request
    // (a restart). Nothing has been read through it, so asking again on a
    // new connection is safe; only once, so a server that keeps failing
    // is reported.
    const bool retry = reused_ && !succeeded_ && !fresh;
    pool_->Give(std::move(conn_));
    if (!retry) return result;
    fresh = true;
  }
}

errors::Error Handle::Prepare(std::string_view sql) {
  if (conn_ && conn_->IsPrepared(sql)) return {};
  return WithConn([sql](Conn& conn) { return conn.Prepare(sql); });
}

errors::Result<Rows> Handle::Execute(std::string_view sql, std::span<const std::string> params) {
  return WithConn([sql, params](Conn& conn) { return conn.Execute(sql, params); });
}

}  // namespace pg
