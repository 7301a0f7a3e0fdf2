/*
 * Turns the fixed settings and limits into per-loop connection pools and hands out handles to
 * them. Connecting only picks the pool of the loop the coroutine runs on, so a handle belongs to
 * the loop that asked for it.
 */
#include "database/database.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "errors/errors.h"
#include "pg/pg.h"

namespace database {
namespace {

pg::Params ConnectParams(const Settings& settings) {
  pg::Params params = {
      {"host", settings.host},     {"port", std::to_string(settings.port)}, {"user", settings.user},
      {"dbname", settings.dbname}, {"sslmode", settings.sslmode},
  };
  if (settings.password) params.push_back({"password", *settings.password});
  return params;
}

}  // namespace

size_t ConnectionsPerLoop(size_t loops) {
  // With 8 CPUs and 8 loops, 32 connections give 4 each; with 32 and 32, 128 is cut to 64, giving
  // 2 each. The last max keeps a share from rounding down to 0.
  const size_t total = std::clamp(kConnectionsPerCpu * pg::UsableCpus(), kMinConnections, kMaxConnections);
  return std::max<size_t>(total / std::max<size_t>(loops, 1), 1);
}

Settings FixedSettings() {
  Settings settings;
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  if (const char* password = std::getenv(std::string(kPasswordVariable).c_str())) {
    settings.password = password;
  }
  return settings;
}

pg::Limits StoreLimits() {
  pg::Limits limits;
  limits.connect = kConnectTimeout;
  limits.statement = kStatementTimeout;
  limits.statement_deadline = kStatementDeadline;
  limits.pool_wait = kPoolWaitTimeout;
  limits.login_retry = kLoginRetryInterval;
  return limits;
}

Store::Store(const Settings& settings, size_t connectionsPerLoop, const pg::Limits& limits)
    : pools_(ConnectParams(settings), limits, connectionsPerLoop) {}

boost::asio::awaitable<errors::Result<StoreHandle>> Store::Connect() const {
  const auto loop = co_await boost::asio::this_coro::executor;
  co_return errors::Result<StoreHandle>{pools_.Get(loop), {}};
}

boost::asio::awaitable<size_t> Store::OpenCount() const {
  const auto loop = co_await boost::asio::this_coro::executor;
  co_return pools_.OpenCount(loop);
}

boost::asio::awaitable<errors::Result<StoreHandle>> Connect() {
  // Built once, even when several loops arrive together; the password variable is read only then.
  static const Store store(FixedSettings());
  co_return co_await store.Connect();
}

}  // namespace database
