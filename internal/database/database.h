// The connection to the article database: fixed settings (only the password
// comes from the deployment), the time limits of every database wait, and the
// store whose pools (one per event loop) give each request a store handle.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cpu/cpu.h"
#include "errors/errors.h"
#include "pg/pg.h"

namespace database {

inline constexpr int port = 5432;
// Holds the database password; unset means none is passed, and libpq's
// password file applies.
inline constexpr std::string_view kPasswordVariable = "TABLOTEKA_DB_PASSWORD";

// The limits of every wait on the database, and why. A request meets each at
// most once; a locked table, a database that is down or a full pool shows as
// a page naming what timed out, well within the 15 s the HTTP server gives a
// client, rather than as a cut connection.
//
// Opening a connection and logging in: a local server does it in a few
// milliseconds; after 3 s it is down or swamped.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};
// The server cancels a statement that runs longer (statement_timeout, set at
// login), which keeps the connection usable: the largest page of a large
// archive (a 20,000-article day) needs well under a second, so a statement
// still running after 5 s is waiting on a lock or a stuck server.
inline constexpr std::chrono::milliseconds kStatementTimeout{5000};
// The client waits this long per statement of a pipeline before it gives up
// and drops the connection: the server's own cancellation normally answers
// first (it limits each statement of a pipeline on its own, and sends a
// pipeline's answers together); this covers a server that does not answer
// at all.
inline constexpr std::chrono::milliseconds kStatementDeadline =
    kStatementTimeout + std::chrono::milliseconds{1000};
// A query's database work as a whole (the wait for a connection, logging in,
// its statements, pipelined or not, and the one repeat on a new connection)
// ends within this, whichever wait it is in: a page has its answer well
// within the 15 s the HTTP server gives it, whatever the server does. The
// wait it cuts short is named with this limit.
inline constexpr std::chrono::milliseconds kQueryDeadline = kStatementDeadline;
// Waiting for a free connection of the loop's pool: under load such a wait
// lasts about one statement; after 4 s the connections are stuck.
inline constexpr std::chrono::milliseconds kPoolWaitTimeout{4000};
// After a failed login a pool starts no other login for a pause, and its
// requests meanwhile get that failure at once: a refused login costs the
// server a process and an authentication. The first pause is short, so that
// a restart of a fraction of a second (PostgreSQL's fast restart, a pooler's)
// costs little more than itself; each further refusal doubles it, up to one
// login a second while the database stays away.
inline constexpr std::chrono::milliseconds kLoginRetryFirst{20};
inline constexpr std::chrono::milliseconds kLoginRetryInterval{1000};

// Connections of the whole process: 4 per CPU it may run on (a request holds
// one only while its statements run, and pipelining keeps that short), at
// least 4, at most 64, well under the server's default max_connections of
// 100. Each event loop gets an equal share of the one budget; when the
// server has fewer to give, the budget shrinks and the loops share what the
// process holds.
inline constexpr size_t kConnectionsPerCpu = 4;
inline constexpr size_t kMinConnections = 4;
inline constexpr size_t kMaxConnections = 64;
// The share of each of `loops` event loops (at least 1); by default the
// server's default of one loop per usable CPU.
size_t ConnectionsPerLoop(size_t loops = cpu::Usable());

// A request's access to the store: takes a connection of its loop's pool at
// its first statement; each query gives it back when it is done.
using StoreHandle = pg::Handle;

// Where and as whom to connect. The defaults are the program's fixed values.
struct Settings {
  std::string host = "localhost";
  int port = database::port;
  std::string user = "tabloteka";
  std::string dbname = "tablotekaweb";
  std::string sslmode = "disable";
  std::optional<std::string> password;  // passed verbatim, as its own keyword
};

// The fixed settings with the password read from kPasswordVariable.
Settings FixedSettings();

// The limits above as the database client takes them.
pg::Limits StoreLimits();

// Pools of connections made with some settings, one per event loop. The
// program uses one, made with FixedSettings() by Connect(); tests make their
// own.
// The store writes a line on `log` when the database stops taking logins
// ("Database unreachable: " and the client's text) and when it takes them
// again ("Database reachable again"), once per change; without `log`, on
// the process's standard output through its queue, which never holds up the
// loop that notices the change.
class Store final {
 public:
  explicit Store(const Settings& settings, size_t connectionsPerLoop = ConnectionsPerLoop(),
                 const pg::Limits& limits = StoreLimits(), std::ostream* log = nullptr);
  // A handle of the pool of the loop this runs on. Connection and login
  // errors come from the handle's first statement.
  boost::asio::awaitable<StoreHandle> Connect() const;
  // Connections open now in the pool of the loop this runs on.
  boost::asio::awaitable<size_t> OpenCount() const;

 private:
  pg::Pools pools_;
};

// Sizes the process-wide store for the `loops` event loops the server runs.
// Called once, before the first Connect(); without it the store is sized by
// ConnectionsPerLoop()'s default.
void SizeStoreFor(size_t loops);

// A handle of the process-wide store, created with FixedSettings() at the
// first call. Errors come at the first statement.
boost::asio::awaitable<StoreHandle> Connect();
// Connections open now in the process-wide store's pool of the loop this
// runs on (the store is created at the first call, as by Connect()).
boost::asio::awaitable<size_t> OpenCount();

}  // namespace database
