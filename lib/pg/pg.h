// A thin PostgreSQL client over libpq: connections opened from keyword/value
// settings, server-side prepared statements with text parameters, result rows
// read into integers, text and date::Time, and a bounded pool that hands out
// one lazily connected handle per request. Knows nothing of the application.
//
// Error texts: server errors read "pq: " + the server's primary message;
// connection errors keep libpq's first line (it names host and port, never the
// password); reading a column reports "sql: Scan error on column index N,
// name "col": ...". Neither settings nor passwords appear in any error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "date/date.h"
#include "errors/errors.h"

struct pg_conn;
struct pg_result;

namespace pg {

// The error of a single-row read that found no row.
inline constexpr std::string_view kErrNoRows = "sql: no rows in result set";

// One libpq connection keyword and its value ("host", "localhost"). Values go
// to the server verbatim: no quoting, no escaping.
struct Param {
  std::string keyword;
  std::string value;
};
using Params = std::vector<Param>;

// Parses a timestamp as the server writes it in text form with DateStyle ISO:
// "2024-03-09 07:05:00[.ffffff][+hh[:mm[:ss]]][ BC]", a date alone
// ("2024-03-09[ BC]") when `with_time` is false. Without an offset the instant
// is read at offset 0; with one it keeps that offset. The zone name is empty.
// Errors: `cannot parse time "<text>"` (also for "infinity").
errors::Result<date::Time> ParseTimestamp(std::string_view text, bool with_time = true);

// A complete result set held in memory, read by row and column index.
class Rows final {
 public:
  Rows() = default;
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;

  int Count() const;
  int Columns() const;
  std::string_view ColumnName(int col) const;
  bool IsNull(int row, int col) const;
  // Raw text of a field; empty for NULL.
  std::string_view Text(int row, int col) const;

  // Typed reads. A NULL, or a value the target cannot hold, gives the
  // scan error naming the column and leaves `out` unchanged.
  // ReadInt: int2/int4/int8 (any decimal text).
  errors::Error ReadInt(int row, int col, int64_t& out) const;
  errors::Error ReadText(int row, int col, std::string& out) const;
  // ReadTime: timestamp, timestamptz or date columns.
  errors::Error ReadTime(int row, int col, date::Time& out) const;

 private:
  friend class Conn;
  struct Clear {
    void operator()(pg_result* result) const;
  };
  explicit Rows(pg_result* result) : result_(result) {}
  std::unique_ptr<pg_result, Clear> result_;
};

// One server connection. Not safe for use by two threads at once.
class Conn final {
 public:
  // Connects with PQconnectdbParams (the settings are never joined into one
  // string). Adds client_encoding UTF8 and DateStyle ISO. Error: libpq's
  // first line, e.g. `connection to server at "localhost" (127.0.0.1), port
  // 5432 failed: Connection refused`.
  static errors::Result<std::unique_ptr<Conn>> Open(const Params& params);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // False once the connection broke (server gone, restarted, network lost).
  bool Ok() const;
  // Whether `sql` is already prepared on this connection.
  bool IsPrepared(std::string_view sql) const;
  // Prepares `sql` on the server under a name of its own (types of $n are
  // inferred by the server); prepared statements stay for reuse.
  errors::Error Prepare(std::string_view sql);
  // Executes `sql` (preparing it first when needed) with the parameters as
  // text and returns all its rows in text form.
  errors::Result<Rows> Execute(std::string_view sql, std::span<const std::string> params);

 private:
  explicit Conn(pg_conn* conn) : conn_(conn) {}
  errors::Error PrepareAs(const std::string& name, std::string_view sql);

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  pg_conn* conn_;
  // SQL text -> statement name on this connection.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> prepared_;
  int next_statement_ = 0;
};

namespace detail {
class PoolState;
}

// A request's share of a Pool: takes a connection at its first statement and
// gives it back when destroyed. Movable, not copyable; one thread at a time.
//
// A connection that broke is thrown away. When a statement fails on a reused
// connection that broke before anything succeeded through this handle, it is
// retried once on a fresh connection (every statement here only reads).
class Handle final {
 public:
  Handle() = default;  // no pool: every statement fails
  ~Handle();
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // As Conn::Prepare; the connection's opening or login error comes out here
  // when this is the handle's first statement. Waits while the pool is full.
  errors::Error Prepare(std::string_view sql);
  // As Conn::Execute, with the same connection rules as Prepare.
  errors::Result<Rows> Execute(std::string_view sql, std::span<const std::string> params);
  // Gives the connection back to the pool now (the destructor does it too).
  void Release();

 private:
  friend class Pool;
  explicit Handle(std::shared_ptr<detail::PoolState> pool) : pool_(std::move(pool)) {}
  template <class Op>
  auto WithConn(Op op) -> decltype(op(std::declval<Conn&>()));

  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Conn> conn_;
  bool reused_ = false;     // conn_ came from the pool's idle list
  bool succeeded_ = false;  // a statement succeeded through this handle
};

// A bounded set of connections with the same settings, shared by threads.
// Connections open on demand up to the bound; a request finding all of them
// in use waits until one is given back.
class Pool final {
 public:
  Pool(Params params, size_t max_connections = DefaultSize());
  // clamp(2 x cores, 4, 64): room for every core, well under the server's
  // default max_connections of 100.
  static size_t DefaultSize();

  // A handle without a connection yet; never fails.
  Handle Get() const;
  size_t MaxSize() const;
  // Connections open now (in use or idle).
  size_t OpenCount() const;

 private:
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace pg
