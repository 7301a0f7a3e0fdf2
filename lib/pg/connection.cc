#include "pg/pg.h"

#include <libpq-fe.h>
#include <poll.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deadline/deadline.h"
#include "pg/detail/texts.h"

namespace pg {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEncodingKeyword = "client_encoding";
constexpr std::string_view kEncoding = "UTF8";
constexpr std::string_view kOptionsKeyword = "options";
// Timestamps are parsed from the ISO text form whatever the server's default.
constexpr std::string_view kDateStyleOption = "-c DateStyle=ISO";
constexpr std::string_view kStatementTimeoutOption = "-c statement_timeout=";
// Prepared statements kept per connection; past this, statements are prepared
// unnamed for each use. The application has a handful of fixed texts.
constexpr size_t kMaxPrepared = 64;
// feature_not_supported: "cached plan must not change result type".
constexpr std::string_view kPlanChangedState = "0A000";
constexpr std::string_view kNoConnection = "out of memory allocating a connection";
constexpr std::string_view kLost = "connection lost";
constexpr std::string_view kOutOfStep = "pipeline results out of step";

Clock::time_point DeadlineAfter(Duration limit) {
  return limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
}

Error TimeoutError(TimeoutKind kind, Duration limit, Stage stage) {
  Error err;
  err.kind = ErrorKind::kTimeout;
  err.stage = stage;
  err.timeout = kind;
  err.limit = limit;
  return err;
}

Error Failure(ErrorKind kind, Stage stage, std::string message) {
  Error err;
  err.kind = kind;
  err.stage = stage;
  err.message = std::move(message);
  return err;
}

// libpq's message for a failed connection, with the SQLSTATE that verbose
// error reporting put after the severity taken out again: the text reads as
// libpq's default, the code is kept apart.
Error ConnectError(const PGconn* conn) {
  std::string text = detail::FirstLine(conn ? PQerrorMessage(conn) : "");
  Error err = Failure(ErrorKind::kConnect, Stage::kConnect, std::string(kNoConnection));
  if (conn == nullptr) return err;
  err.sqlstate = detail::TakeSqlState(text);
  err.message = text.empty() ? std::string(kLost) : std::move(text);
  return err;
}

// A server's error names its SQLSTATE; libpq's own errors (lost connection)
// do not, and keep libpq's text.
Error ResultError(const PGconn* conn, const PGresult* result, Stage stage) {
  if (result != nullptr) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (primary != nullptr && state != nullptr) {
      Error err = Failure(ErrorKind::kServer, stage, primary);
      err.sqlstate = state;
      return err;
    }
    std::string text = detail::FirstLine(PQresultErrorMessage(result));
    if (!text.empty()) return Failure(ErrorKind::kConnection, stage, std::move(text));
  }
  std::string text = detail::FirstLine(PQerrorMessage(conn));
  return Failure(ErrorKind::kConnection, stage, text.empty() ? std::string(kLost) : std::move(text));
}

// The server ends the session after a FATAL or PANIC error.
bool EndsSession(const PGresult* result) {
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) return false;
  const std::string_view text(severity);
  return text == "FATAL" || text == "PANIC";
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

// The connection's socket as Asio sees it (non-owning: libpq owns the
// descriptor), and the deadline of what waits on it; moving the deadline
// on costs nothing per statement (deadline::Timer).
class Connection::Socket final {
 public:
  explicit Socket(boost::asio::any_io_executor loop)
      : descriptor_(loop), timer_(loop, [this] {
          timed_out_ = true;
          boost::system::error_code ignored;
          descriptor_.cancel(ignored);
        }) {}
  ~Socket() { Detach(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Watches `fd` from now on. Always anew: libpq may have closed the old
  // descriptor and opened another one under the same number.
  void Attach(int fd) {
    Detach();
    boost::system::error_code ec;
    descriptor_.assign(fd, ec);
    fd_ = ec ? -1 : fd;
  }
  void Detach() {
    if (descriptor_.is_open()) descriptor_.release();
    fd_ = -1;
  }

  void SetDeadline(Clock::time_point when) {
    deadline_ = when;
    timed_out_ = false;
    timer_.Set(when);
  }
  bool TimedOut() const { return timed_out_; }

  // Until the socket is readable (or writable), false when the deadline
  // passed first or the socket is gone. Looks with poll() first: readiness
  // that epoll reported while nothing waited would not be reported again.
  boost::asio::awaitable<bool> Wait(bool write) {
    if (fd_ < 0) co_return false;
    if (Clock::now() >= deadline_) {
      timed_out_ = true;
      co_return false;
    }
    pollfd probe{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    if (::poll(&probe, 1, 0) > 0) co_return true;
    boost::system::error_code ec;
    co_await descriptor_.async_wait(write ? boost::asio::posix::descriptor_base::wait_write
                                          : boost::asio::posix::descriptor_base::wait_read,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return !ec && !timed_out_;
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;
  deadline::Timer timer_;  // declared after the descriptor: goes first
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timed_out_ = false;
  int fd_ = -1;
};

boost::asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::Open(
    boost::asio::any_io_executor loop, Params params, Limits limits, Deadline outer) {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  std::string options;
  bool has_encoding = false;
  for (const Param& param : params) {
    if (param.keyword == kOptionsKeyword) {
      options = param.value;
      continue;
    }
    has_encoding = has_encoding || param.keyword == kEncodingKeyword;
    keywords.push_back(param.keyword.c_str());
    values.push_back(param.value.c_str());
  }
  if (!has_encoding) {
    keywords.push_back(kEncodingKeyword.data());
    values.push_back(kEncoding.data());
  }
  if (!options.empty()) options += ' ';
  options += kDateStyleOption;
  if (limits.statement.count() > 0) {
    options += ' ';
    options += kStatementTimeoutOption;
    options += std::to_string(limits.statement.count());
  }
  keywords.push_back(kOptionsKeyword.data());
  values.push_back(options.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  // expand_dbname = 0: a dbname holding "=" stays a name, not settings.
  PGconn* conn = PQconnectStartParams(keywords.data(), values.data(), 0);
  if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) {
    Error err = ConnectError(conn);
    PQfinish(conn);
    co_return Result<std::unique_ptr<Connection>>{nullptr, std::move(err)};
  }
  // Verbose reports carry the SQLSTATE of a refused login; it is split off
  // the text again (ConnectError).
  PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
  PQsetNoticeProcessor(conn, &IgnoreNotice, nullptr);

  auto socket = std::make_unique<Socket>(loop);
  const Clock::time_point own_deadline = DeadlineAfter(limits.connect);
  const bool outer_first = outer.at < own_deadline;
  socket->SetDeadline(outer_first ? outer.at : own_deadline);
  Error failure;
  for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;) {
    if (state == PGRES_POLLING_FAILED || PQsocket(conn) < 0) {
      failure = ConnectError(conn);
      break;
    }
    socket->Attach(PQsocket(conn));
    const bool ready = co_await socket->Wait(state == PGRES_POLLING_WRITING);
    if (!ready) {
      failure = socket->TimedOut() ? TimeoutError(TimeoutKind::kConnect,
                                                  outer_first ? outer.limit : limits.connect, Stage::kConnect)
                                   : ConnectError(conn);
      break;
    }
    state = PQconnectPoll(conn);
  }
  if (!failure && (PQsetnonblocking(conn, 1) != 0 || PQenterPipelineMode(conn) != 1)) {
    failure = ConnectError(conn);
  }
  if (failure) {
    socket.reset();  // Asio lets go of the descriptor before libpq closes it
    PQfinish(conn);
    co_return Result<std::unique_ptr<Connection>>{nullptr, std::move(failure)};
  }
  PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  socket->SetDeadline(Clock::time_point::max());
  co_return Result<std::unique_ptr<Connection>>{
      std::unique_ptr<Connection>(new Connection(conn, std::move(socket), limits)), {}};
}

Connection::Connection(pg_conn* conn, std::unique_ptr<Socket> socket, const Limits& limits)
    : conn_(conn), socket_(std::move(socket)), limits_(limits) {}

Connection::~Connection() {
  socket_.reset();
  PQfinish(conn_);
}

bool Connection::Ok() const { return !broken_ && !busy_ && PQstatus(conn_) == CONNECTION_OK; }

bool Connection::IsPrepared(std::string_view sql) const { return prepared_.find(sql) != prepared_.end(); }

void Connection::Leave() { socket_.reset(); }

void Connection::Join(boost::asio::any_io_executor loop) {
  socket_ = std::make_unique<Socket>(std::move(loop));
  socket_->Attach(PQsocket(conn_));
}

void Connection::SetDeadline(Clock::time_point own, Duration own_limit, const Deadline& outer) {
  const bool outer_first = outer.at < own;
  socket_->SetDeadline(outer_first ? outer.at : own);
  deadline_limit_ = outer_first ? outer.limit : own_limit;
}

Error Connection::LostError(Stage stage) const { return ResultError(conn_, nullptr, stage); }

boost::asio::awaitable<Error> Connection::Flush() {
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) co_return Error{};
    if (flushed < 0) co_return LostError(Stage::kExecute);
    // The server may be waiting for us to read before it reads on.
    if (PQconsumeInput(conn_) == 0) co_return LostError(Stage::kExecute);
    const bool ready = co_await socket_->Wait(true);
    if (!ready) {
      co_return socket_->TimedOut()
          ? TimeoutError(TimeoutKind::kStatement, deadline_limit_, Stage::kExecute)
          : LostError(Stage::kExecute);
    }
  }
}

// Until PQgetResult can answer without blocking. A broken connection counts
// as ready: libpq then reports the failure as a result.
boost::asio::awaitable<Error> Connection::AwaitResult() {
  for (;;) {
    if (PQconsumeInput(conn_) == 0 || PQisBusy(conn_) == 0) co_return Error{};
    const bool ready = co_await socket_->Wait(false);
    if (!ready) {
      co_return socket_->TimedOut()
          ? TimeoutError(TimeoutKind::kStatement, deadline_limit_, Stage::kExecute)
          : LostError(Stage::kExecute);
    }
  }
}

// What one message of the pipeline was.
struct Connection::Pending {
  enum class Kind : uint8_t { kDeallocate, kPrepare, kExecute };
  Kind kind;
  size_t statement;
  std::string name;  // prepare: the name it is prepared under
};

boost::asio::awaitable<void> Connection::Run(std::span<const Statement> statements,
                                             std::span<Outcome> outcomes, Deadline outer) {
  for (bool replanned = false;; replanned = true) {
    const bool replan = co_await RunOnce(statements, outcomes, false, outer);
    if (!replan || replanned) co_return;
  }
}

boost::asio::awaitable<Error> Connection::Prepare(std::string_view sql) {
  if (IsPrepared(sql)) co_return Error{};
  const Statement statement{sql, {}};
  Outcome outcome;
  co_await RunOnce(std::span(&statement, 1), std::span(&outcome, 1), true, Deadline{});
  co_return std::move(outcome.error);
}

// One pass of Run; true when a kept statement must be prepared anew.
boost::asio::awaitable<bool> Connection::RunOnce(std::span<const Statement> statements,
                                                 std::span<Outcome> outcomes, bool prepare_only,
                                                 const Deadline& outer) {
  for (Outcome& outcome : outcomes) outcome = Outcome{};
  if (statements.empty()) co_return false;
  // An outcome is settled once its last message was answered.
  std::vector<char> settled(statements.size(), 0);
  const auto fail_unsettled = [&](const Error& err) {
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if (!settled[i] && !outcomes[i].error) outcomes[i].error = err;
    }
  };
  if (!Ok()) {
    fail_unsettled(LostError(Stage::kPrepare));
    co_return false;
  }
  busy_ = true;

  // Send everything, then one Sync: one round trip for the lot.
  std::vector<Pending> pending;
  pending.reserve(to_deallocate_.size() + 2 * statements.size());
  std::vector<const char*> values;
  bool sent = true;
  for (const std::string& name : to_deallocate_) {
    const std::string command = "DEALLOCATE " + name;
    sent = sent && PQsendQueryParams(conn_, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    pending.push_back({Pending::Kind::kDeallocate, 0, {}});
  }
  to_deallocate_.clear();
  size_t new_names = 0;
  for (size_t i = 0; i < statements.size() && sent; ++i) {
    const Statement& statement = statements[i];
    std::string name;
    bool prepare = true;
    if (auto found = prepared_.find(statement.sql); found != prepared_.end()) {
      name = found->second;
      prepare = false;
    } else {
      // Two statements of one pipeline with the same text share one name.
      for (const Pending& p : pending) {
        if (p.kind == Pending::Kind::kPrepare && !p.name.empty() &&
            statements[p.statement].sql == statement.sql) {
          name = p.name;
          prepare = false;
        }
      }
    }
    if (prepare) {
      if (prepared_.size() + new_names < kMaxPrepared) {
        name = "s" + std::to_string(++next_statement_);
        ++new_names;
      }
      const std::string sql(statement.sql);
      // No parameter types given: the server infers them.
      sent = PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr) == 1;
      pending.push_back({Pending::Kind::kPrepare, i, name});
    }
    if (prepare_only) {
      if (!prepare) settled[i] = 1;
      continue;
    }
    if (!sent) break;
    values.clear();
    for (const std::string& param : statement.params) values.push_back(param.c_str());
    sent = PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                               nullptr, 0) == 1;
    pending.push_back({Pending::Kind::kExecute, i, {}});
  }
  sent = sent && PQpipelineSync(conn_) == 1;
  if (!sent) {
    broken_ = true;
    busy_ = false;
    fail_unsettled(LostError(Stage::kPrepare));
    co_return false;
  }
  // The server sends a pipeline's answers together at its end, and limits
  // each statement on its own: the client waits one statement deadline for
  // each statement still to be answered.
  size_t unanswered = prepare_only ? statements.size() : 0;
  for (const Pending& message : pending) unanswered += message.kind == Pending::Kind::kExecute ? 1 : 0;
  const auto set_answer_deadline = [&] {
    SetDeadline(DeadlineAfter(limits_.statement_deadline * static_cast<int>(std::max<size_t>(unanswered, 1))),
                limits_.statement_deadline, outer);
  };
  set_answer_deadline();
  Error flush_err = co_await Flush();
  if (flush_err) {
    broken_ = true;
    busy_ = false;
    fail_unsettled(flush_err);
    co_return false;
  }

  // Each message's result, then the NULL that ends it; the Sync's result last.
  bool replan = false;
  for (const Pending& message : pending) {
    const Stage stage = message.kind == Pending::Kind::kExecute ? Stage::kExecute : Stage::kPrepare;
    Error wait_err = co_await AwaitResult();
    PGresult* result = wait_err ? nullptr : PQgetResult(conn_);
    if (result == nullptr) {
      broken_ = true;
      Error err = wait_err ? std::move(wait_err)
                  : PQstatus(conn_) == CONNECTION_OK
                      ? Failure(ErrorKind::kConnection, stage, std::string(kOutOfStep))
                      : LostError(stage);
      err.stage = stage;
      fail_unsettled(err);
      break;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_FATAL_ERROR && EndsSession(result)) broken_ = true;
    Outcome& outcome = outcomes[message.statement];
    const auto settle_error = [&] {
      if (!outcome.error) {
        outcome.error = status == PGRES_PIPELINE_ABORTED ? Failure(ErrorKind::kNotRun, stage, {})
                                                         : ResultError(conn_, result, stage);
      }
    };
    switch (message.kind) {
      case Pending::Kind::kDeallocate:
        PQclear(result);
        break;
      case Pending::Kind::kPrepare:
        if (status == PGRES_COMMAND_OK) {
          if (!message.name.empty())
            prepared_.emplace(std::string(statements[message.statement].sql), message.name);
        } else {
          settle_error();
        }
        if (prepare_only) settled[message.statement] = 1;
        PQclear(result);
        break;
      case Pending::Kind::kExecute:
        settled[message.statement] = 1;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
          ++successes_;
          outcome.rows = Rows(result, SessionZone());
          break;
        }
        settle_error();
        if (outcome.error.kind == ErrorKind::kServer && outcome.error.sqlstate == kPlanChangedState) {
          // The kept statement's result columns changed type (ALTER TABLE
          // since it was prepared): it is prepared anew, once.
          if (auto found = prepared_.find(statements[message.statement].sql); found != prepared_.end()) {
            to_deallocate_.push_back(found->second);
            prepared_.erase(found);
            replan = true;
          }
        }
        PQclear(result);
        break;
    }
    // The NULL that ends this message's results.
    Error end_err;
    for (;;) {
      end_err = co_await AwaitResult();
      if (end_err) break;
      PGresult* extra = PQgetResult(conn_);
      if (extra == nullptr) break;
      PQclear(extra);
    }
    if (end_err) {
      broken_ = true;
      fail_unsettled(end_err);
      break;
    }
    if (message.kind == Pending::Kind::kExecute && unanswered > 0) --unanswered;
    set_answer_deadline();
  }

  if (!broken_) {
    Error wait_err = co_await AwaitResult();
    PGresult* sync = wait_err ? nullptr : PQgetResult(conn_);
    if (sync == nullptr || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) broken_ = true;
    PQclear(sync);
  }
  if (broken_) fail_unsettled(LostError(Stage::kExecute));
  socket_->SetDeadline(Clock::time_point::max());
  busy_ = false;
  co_return replan;
}

std::shared_ptr<const date::Zone> Connection::SessionZone() {
  const char* reported = PQparameterStatus(conn_, "TimeZone");
  const std::string_view name = reported ? reported : "";
  if (name != session_zone_name_) {
    session_zone_name_ = name;
    auto [zone, err] = date::LoadZone(name);
    session_zone_ = err ? nullptr : std::move(zone);
  }
  return session_zone_;
}

}  // namespace pg
