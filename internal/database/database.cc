/*
 * Turns the fixed constants, the password variable and the usable CPU count into connection
 * parameters, limits and a pool size, and hands them to a Store whose pools are picked by the
 * calling loop's executor. The free Connect() and OpenCount() share one process-wide Store, built
 * when the first of them runs. The loop count given to SizeStoreFor() is read only at that moment,
 * so it has to be set earlier. Changes in the database's state come back from the pools through a
 * callback that logs them.
 */
#include "database/database.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "database/error_text.h"
#include "errors/errors.h"
#include "logging/logging.h"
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

constexpr std::string_view kUnreachableLabel = "Database unreachable: ";
constexpr std::string_view kReachableLine = "Database reachable again\n";

// The one place the store's state lines are written: each a whole line at
// once, so that lines of concurrent loops do not mix.
void logDatabaseState(std::ostream* log, const pg::Error& failure) {
  // An error that tests false is the signal that logins work again, not a call with nothing to
  // report.
  std::string line;
  if (failure) {
    line = kUnreachableLabel;
    line += ErrorText(failure);
    line += '\n';
  } else {
    line = kReachableLine;
  }
  if (log == nullptr) {
    logging::Stdout().Write(line);
  } else {
    *log << line << std::flush;
  }
}

}  // namespace

size_t ConnectionsPerLoop(size_t loops) {
  // With 8 usable CPUs the total is 32, so 4 loops get 8 each; with 32 CPUs, 128 is cut to 64.
  const size_t total = std::clamp(kConnectionsPerCpu * cpu::Usable(), kMinConnections, kMaxConnections);
  // The inner max keeps zero loops from dividing by zero. The outer one leaves each loop a
  // connection when loops outnumber the total, so 100 loops may then hold 100 together, above
  // kMaxConnections.
  return std::max<size_t>(total / std::max<size_t>(loops, 1), 1);
}

Settings FixedSettings() {
  Settings settings;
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
  limits.login_retry_first = kLoginRetryFirst;
  limits.request = kQueryDeadline;
  return limits;
}

// The callback keeps the bare `log` pointer, so a stream passed here must outlive the store.
Store::Store(const Settings& settings, size_t connectionsPerLoop, const pg::Limits& limits, std::ostream* log)
    : pools_(ConnectParams(settings), limits, connectionsPerLoop,
             [log](const pg::Error& failure) { logDatabaseState(log, failure); }) {}

boost::asio::awaitable<StoreHandle> Store::Connect() const {
  const auto loop = co_await boost::asio::this_coro::executor;
  co_return pools_.Get(loop);
}

boost::asio::awaitable<size_t> Store::OpenCount() const {
  const auto loop = co_await boost::asio::this_coro::executor;
  co_return pools_.OpenCount(loop);
}

namespace {
// 0 until SizeStoreFor: the default share.
std::atomic<size_t> storeLoops{0};

// Initialization of a function-local static runs once even when several loops arrive together; the
// others wait for it. A later change of storeLoops has no effect.
const Store& processStore() {
  static const Store store(FixedSettings(),
                           ConnectionsPerLoop(storeLoops.load() == 0 ? cpu::Usable() : storeLoops.load()));
  return store;
}

}  // namespace

void SizeStoreFor(size_t loops) { storeLoops.store(loops); }

// An awaitable starts only when awaited, so the store is created then and not at the plain call.
boost::asio::awaitable<StoreHandle> Connect() { co_return co_await processStore().Connect(); }

boost::asio::awaitable<size_t> OpenCount() { co_return co_await processStore().OpenCount(); }

}  // namespace database
