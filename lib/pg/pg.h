// A PostgreSQL client over libpq that never blocks its thread: connections
// are driven by Asio readiness on their sockets, statements are prepared once
// per connection and sent in pipeline mode, and a bounded pool per event loop
// hands out one lazily connected handle per request. Failures come back as
// structured values (kind, SQLSTATE, message, column); how they read to a
// user is the caller's business. Knows nothing of the application.
//
// Every asynchronous object belongs to the event loop (one thread) that
// created it, or that it was handed to: use and destroy it there. The loop
// must run on one thread.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "date/date.h"
#include "errors/errors.h"
#include "pg/detail/libpq.h"
#include "pg/detail/prepared.h"

struct pg_conn;
struct pg_result;

namespace boost::asio {
class io_context;
}

namespace pg {

// One libpq connection keyword and its value ("host", "localhost"). Values go
// to the server verbatim: no quoting, no escaping.
struct Param {
  std::string keyword;
  std::string value;
};
using Params = std::vector<Param>;

using Duration = std::chrono::milliseconds;

// Time limits of a pool's connections; zero means no limit.
struct Limits {
  // Opening a connection and logging in, as a whole.
  Duration connect{0};
  // The server cancels a statement that runs longer (its statement_timeout,
  // set at login), answering with SQLSTATE 57014; the connection stays usable.
  Duration statement{0};
  // The client waits this long per statement of a pipeline (counted from
  // sending it, and anew at each answer) before it gives up and drops the
  // connection: for a server that does not answer at all.
  Duration statement_deadline{0};
  // A handle waits this long for a connection while all are in use.
  Duration pool_wait{0};
  // After a failed login a pool starts no other login for a while; its
  // requests meanwhile get that failure at once. The first pause after a
  // success is `login_retry_first` (zero: `login_retry`), each further
  // refusal doubles it, up to `login_retry`: a server that is back after a
  // short restart is used again at once, one that stays down is asked once
  // per `login_retry`.
  Duration login_retry{0};
  Duration login_retry_first{0};
  // Everything one Handle::Run does (waiting for a connection, logging in,
  // the statements, the one repeat) ends within this, so that a request has
  // its answer, whatever the server does, before a client's limit passes.
  // A wait it cuts short reports its own kind with this limit.
  Duration request{0};
};

// A point by which a wait must end, and the limit a timeout then reports.
struct Deadline {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  Duration limit{0};
};

enum class ErrorKind : uint8_t {
  kNone,
  kConnect,     // opening or logging in failed; `sqlstate` when the server refused
  kServer,      // the server answered with an error: `sqlstate`, `message` (primary text)
  kConnection,  // the connection broke, or libpq failed, under way: libpq's first line
  kNotRun,      // an earlier statement of the same pipeline failed, so this one did not run
  kTimeout,     // `timeout` names the limit that passed, `limit` its length
  kRead,        // a value could not be read: `problem`, `column`, `column_name`, `target`, `value`
  kNoPool,      // the handle belongs to no pool
};
// What was under way when the error came.
enum class Stage : uint8_t { kConnect, kPrepare, kExecute, kRead };
enum class TimeoutKind : uint8_t { kConnect, kStatement, kPoolWait };
enum class ReadProblem : uint8_t {
  kNull,     // the value is NULL
  kSyntax,   // the text is not a number
  kType,     // the column's type cannot become the target
  kBadTime,  // the timestamp text cannot be parsed; `message` says so
};
enum class Target : uint8_t { kInt, kText, kTime };

// A failure, or nothing (kind kNone). Converts to true when it is a failure.
struct Error {
  ErrorKind kind = ErrorKind::kNone;
  Stage stage = Stage::kConnect;
  std::string sqlstate;  // five characters for server errors, else empty
  std::string message;
  // kTimeout
  TimeoutKind timeout = TimeoutKind::kConnect;
  Duration limit{0};
  // kRead
  ReadProblem problem = ReadProblem::kNull;
  Target target = Target::kText;
  int column = -1;
  std::string column_name;
  std::string value;  // kSyntax: the text that is not a number

  explicit operator bool() const { return kind != ErrorKind::kNone; }
  // A plain description for logs and tests, e.g. `server error 42P01:
  // relation "x" does not exist`; libpq's texts are kept as they are.
  std::string Text() const;
  // The server refused a login because it or the role has no connection
  // left (SQLSTATE 53300).
  bool TooManyConnections() const;
};

template <class T>
struct Result {
  T value{};
  Error error;
};

// Parses a timestamp as the server writes it in text form with DateStyle ISO:
// "2024-03-09 07:05:00[.ffffff][+hh[:mm[:ss]]][ BC]", a date alone
// ("2024-03-09[ BC]") when `with_time` is false. Without an offset the instant
// is read at offset 0; with one it keeps that offset. The zone name is empty.
// Errors: `cannot parse time "<text>"` (also for "infinity").
errors::Result<date::Time> ParseTimestamp(std::string_view text, bool with_time = true);

// A complete result set held in memory, read by row and column index. Copies
// share the same result; text read as views stays valid while one lives.
class Rows final {
 public:
  Rows() = default;

  int Count() const;
  int Columns() const;
  std::string_view ColumnName(int col) const;
  bool IsNull(int row, int col) const;
  // Raw text of a field; empty for NULL.
  std::string_view Text(int row, int col) const;

  // Typed reads. A NULL, or a value the target cannot hold, gives a kRead
  // error naming the column and leaves `out` unchanged.
  // ReadInt: int2/int4/int8 (any decimal text).
  Error ReadInt(int row, int col, int64_t& out) const;
  // A view into the result: no copy.
  Error ReadText(int row, int col, std::string_view& out) const;
  Error ReadText(int row, int col, std::string& out) const;
  // ReadTime: timestamp, timestamptz or date columns. A timestamptz carries
  // the abbreviation of the session's time zone ("CET") when that zone's
  // offset at the instant is the one the server wrote, else a bare offset;
  // the other types read at offset 0 without a name.
  Error ReadTime(int row, int col, date::Time& out) const;

  // The same reads for code that reads many rows: true with the value, or
  // false where the read above gives an error (which the caller then asks
  // it for), `out` left unspecified. They build no error on the way.
  bool GetInt(int row, int col, int64_t& out) const;
  bool GetText(int row, int col, std::string_view& out) const;
  bool GetTime(int row, int col, date::Time& out) const;

  // Keeps the result's memory alive, for values that hold views into it.
  std::shared_ptr<const void> Keeper() const { return result_; }

 private:
  friend class Connection;
  Rows(pg_result* result, std::shared_ptr<const date::Zone> session_zone);
  Error ReadError(int col, ReadProblem problem, Target target) const;
  std::shared_ptr<pg_result> result_;
  std::shared_ptr<const date::Zone> session_zone_;
};

// One statement of a pipeline. `params` are sent as text (types of $n are
// inferred by the server). It holds its own text and values, so that a
// run taking statements by value borrows nothing from its caller.
struct Statement {
  std::string sql;
  std::vector<std::string> params;
};

// What became of one statement: its rows, or why there are none. The error's
// stage tells a failed preparation from a failed execution.
struct Outcome {
  Error error;
  Rows rows;
};

// One server connection on an event loop, in non-blocking pipeline mode.
class Connection final {
 public:
  // Connects with PQconnectStartParams/PQconnectPoll on `loop` (the settings
  // are never joined into one string). Adds client_encoding UTF8, DateStyle
  // ISO and the statement limit to the settings. Error kConnect with libpq's
  // first line, e.g. `connection to server at "localhost" (127.0.0.1), port
  // 5432 failed: Connection refused`, and the SQLSTATE of a refused login;
  // or kTimeout (kConnect) when `limits.connect` passed first.
  // `outer` cuts the login short when it comes first.
  static boost::asio::awaitable<Result<std::unique_ptr<Connection>>> Open(boost::asio::any_io_executor loop,
                                                                          Params params, Limits limits,
                                                                          Deadline outer = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False once the connection broke (server gone, restarted, terminated, a
  // deadline passed) or a run of it was abandoned half-way.
  bool Ok() const;
  // Whether `sql` is prepared on this connection.
  bool IsPrepared(std::string_view sql) const;
  // Statements the server answered with their rows (or status), counted
  // over the connection's life. Preparations do not count: they deliver
  // nothing, and share their round trip with the execution.
  uint64_t Successes() const { return successes_; }

  // Sends the statements together in one pipeline, preparing those not yet
  // prepared here (each once: a statement stays prepared for reuse), then
  // takes the results in order into `outcomes` (same size). After a failure
  // the statements after it report kNotRun. A kept statement whose result
  // columns changed type is prepared anew and the pipeline sent again, once.
  // The answers are awaited until `outer` at the latest. Borrows both
  // spans until it finishes: await it where it is called.
  boost::asio::awaitable<void> Run(std::span<const Statement> statements, std::span<Outcome> outcomes,
                                   Deadline outer = {});
  // Hands an idle connection to another event loop: Leave() on its loop,
  // then Join() on the other one, which owns it from then on.
  void Leave();
  void Join(boost::asio::any_io_executor loop);
  // Prepares `sql` alone.
  boost::asio::awaitable<Error> Prepare(std::string sql);

 private:
  class Socket;
  struct Pending;
  struct Pipeline;
  Connection(pg_conn* conn, std::unique_ptr<Socket> socket, const Limits& limits);
  // Sending a pipeline, reading its answers, and settling each answer: the
  // policy over the thin libpq calls of detail/libpq.h.
  boost::asio::awaitable<bool> RunOnce(std::span<const Statement> statements, std::span<Outcome> outcomes,
                                       bool prepare_only, Deadline outer);
  bool Send(Pipeline& pipeline);
  boost::asio::awaitable<bool> Read(Pipeline& pipeline, Deadline until, Deadline outer);
  bool Take(Pipeline& pipeline, const Pending& message, Stage stage, detail::ResultPtr result);
  // Every wait is given the deadline it ends by, and the limit a timeout
  // then reports.
  Deadline AnswerDeadline(size_t unanswered, const Deadline& outer) const;
  boost::asio::awaitable<Error> Flush(Deadline until);
  boost::asio::awaitable<Error> AwaitResult(Deadline until, bool sent = false);
  boost::asio::awaitable<Error> EndOfMessage(Deadline until);
  Error WaitError(bool ready, const Deadline& until) const;
  Error LostError(Stage stage) const;
  // The zone named by the session's TimeZone parameter, which the server
  // reports at login and after every SET; null when the name is not one
  // of the system's time-zone database.
  std::shared_ptr<const date::Zone> SessionZone();

  pg_conn* conn_;
  std::unique_ptr<Socket> socket_;
  Limits limits_;
  detail::PreparedStatements prepared_;
  uint64_t successes_ = 0;
  bool broken_ = false;
  bool busy_ = false;
  std::string session_zone_name_;
  std::shared_ptr<const date::Zone> session_zone_;
};

namespace detail {
class PoolState;
struct PoolConfig;
}  // namespace detail

// A request's share of its loop's pool: takes a connection at its first
// statement and gives it back on Release() or destruction. Used on its loop
// only. Movable, not copyable, except while a Run or Query of it is pending
// (from its call until its awaitable is done or destroyed): its frame holds
// the handle's address, so moving it then ends the process.
//
// A connection that broke is thrown away. When a run fails because its
// connection broke before any statement was answered through it for this
// handle (a reused connection that the server closed meanwhile, or one
// terminated under way), the run is repeated once on a new connection
// (statements here only read). A deadline that passed is never repeated.
class Handle final {
 public:
  Handle() = default;  // no pool: every statement fails with kNoPool
  ~Handle();
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // As Connection::Run, one outcome per statement; the connection's
  // opening, login or pool-wait error comes out as every statement's error
  // when the handle has no connection yet. Waits (at most the pool-wait
  // limit) while the pool is exhausted; all of it ends within
  // `limits.request`.
  boost::asio::awaitable<std::vector<Outcome>> Run(std::vector<Statement> statements);
  // One statement.
  boost::asio::awaitable<Result<Rows>> Query(std::string sql, std::vector<std::string> params = {});
  // Gives the connection back to the pool now; the next statement takes one
  // again.
  void Release();

 private:
  friend class Pools;
  explicit Handle(std::shared_ptr<detail::PoolState> pool) : pool_(std::move(pool)) {}

  // Marks the handle as used by a pending frame for the frame's lifetime.
  class Pin final {
   public:
    explicit Pin(Handle& handle) : handle_(&handle) { ++handle.pins_; }
    Pin(Pin&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Pin& operator=(Pin&&) = delete;
    ~Pin() {
      if (handle_ != nullptr) --handle_->pins_;
    }

   private:
    Handle* handle_;
  };
  // The frames hold `pin` (and with it `handle`) by value, from the call on.
  static boost::asio::awaitable<std::vector<Outcome>> Run(Pin pin, Handle& handle, std::vector<Statement> statements);
  static boost::asio::awaitable<Result<Rows>> Query(Pin pin, Handle& handle, std::vector<Statement> statement);
  boost::asio::awaitable<void> RunPinned(std::span<const Statement> statements, std::span<Outcome> outcomes);
  void MustNotBePinned() const;

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Connection> conn_;
  bool succeeded_ = false;  // a statement was answered through conn_ for this handle
  unsigned pins_ = 0;       // pending Run or Query frames
};

// Bounded connection pools with the same settings, one per event loop (an
// Asio execution context), each made at its loop's first request and closed
// with that context. Connections open on demand up to the bound; a request
// finding all of them in use waits for one, at most `limits.pool_wait`.
// Taking and giving back a connection of the loop's own takes no lock.
//
// The loops share one budget: `connections_per_loop` for each loop, or fewer
// once the server has said it has no connection left (TooManyConnections):
// then the budget shrinks to what the process holds, for every loop, and
// grows again by one login at a time, backing off as refused logins do. A
// loop that cannot open a connection within the budget waits for one that
// another loop gives back (connections move to the loop with fewer, up to an
// even share), or takes an idle one of another loop.
//
// Logins that fail back off (limits.login_retry): a pool starts no login for
// a while, and requests that would need one get the last failure at once;
// while the server has no connection left and the process has some, they
// wait for those instead.
class Pools final {
 public:
  // Called once when logins start failing, with the failure, and once when
  // one succeeds again, with no error: on the loop that saw it, outside any
  // lock. A refusal for want of connections (TooManyConnections) is not a
  // failure here.
  using StateReport = std::function<void(const Error& failure)>;

  Pools(Params params, Limits limits, size_t connections_per_loop, StateReport report = {});
  ~Pools();
  Pools(const Pools&) = delete;
  Pools& operator=(const Pools&) = delete;

  // A handle of the pool of the loop that runs `loop`; no connection yet, so
  // this never fails. Call it on that loop.
  Handle Get(const boost::asio::any_io_executor& loop) const;
  // Connections open now (in use, idle or being opened) in `loop`'s pool.
  size_t OpenCount(const boost::asio::any_io_executor& loop) const;

 private:
  std::shared_ptr<const detail::PoolConfig> config_;
};


// A connection for plain threads (tools, test set-up): each call runs the
// asynchronous connection on a private event loop until it finishes. The
// server's requests use Pools instead.
class Conn final {
 public:
  static Result<std::unique_ptr<Conn>> Open(const Params& params, const Limits& limits = {});
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool Ok() const;
  bool IsPrepared(std::string_view sql) const;
  Error Prepare(std::string_view sql);
  // Executes `sql` (preparing it first when needed) with the parameters as
  // text and returns all its rows.
  Result<Rows> Execute(std::string_view sql, std::span<const std::string> params);

 private:
  Conn(std::unique_ptr<boost::asio::io_context> loop, std::unique_ptr<Connection> conn);
  std::unique_ptr<boost::asio::io_context> loop_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace pg
