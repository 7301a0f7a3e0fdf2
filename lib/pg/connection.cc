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
#include "pg/detail/libpq.h"
#include "pg/detail/prepared.h"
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
// Reads of one long result between two turns of the loop: libpq reads at
// most 16 KiB at a time, so about half a megabyte, a few hundred
// microseconds of reading and parsing.
constexpr int kReadsPerTurn = 32;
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
  std::string text = detail::FirstLine(conn ? detail::ErrorMessage(conn) : "");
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
    const char* primary = detail::ErrorPrimary(result);
    const char* state = detail::ErrorSqlState(result);
    if (primary != nullptr && state != nullptr) {
      Error err = Failure(ErrorKind::kServer, stage, primary);
      err.sqlstate = state;
      return err;
    }
    std::string text = detail::FirstLine(detail::ResultErrorMessage(result));
    if (!text.empty()) return Failure(ErrorKind::kConnection, stage, std::move(text));
  }
  std::string text = detail::FirstLine(detail::ErrorMessage(conn));
  return Failure(ErrorKind::kConnection, stage, text.empty() ? std::string(kLost) : std::move(text));
}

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

  // Whether the last wait ended because its deadline passed.
  bool TimedOut() const { return timed_out_; }

  // Until the socket is readable (or writable), false when `until` passed
  // first or the socket is gone. The wait re-arms the socket's registration,
  // which reports readiness that is already there; `look_first` asks poll()
  // before it, which spares the trip through the loop where the socket is
  // likely ready already, and costs a system call for nothing where not.
  boost::asio::awaitable<bool> Wait(bool write, Clock::time_point until, bool look_first = true) {
    timed_out_ = false;
    if (fd_ < 0) co_return false;
    if (Clock::now() >= until) {
      timed_out_ = true;
      co_return false;
    }
    pollfd probe{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    if (look_first && ::poll(&probe, 1, 0) > 0) co_return true;
    timer_.Set(until);
    boost::system::error_code ec;
    co_await descriptor_.async_wait(write ? boost::asio::posix::descriptor_base::wait_write
                                          : boost::asio::posix::descriptor_base::wait_read,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    timer_.Set(Clock::time_point::max());
    co_return !ec && !timed_out_;
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;
  deadline::Timer timer_;  // declared after the descriptor: goes first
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

  // A dbname holding "=" stays a name, not settings (StartLogin).
  PGconn* conn = detail::StartLogin(keywords.data(), values.data());
  if (conn == nullptr || detail::Failed(conn)) {
    Error err = ConnectError(conn);
    detail::Finish(conn);
    co_return Result<std::unique_ptr<Connection>>{nullptr, std::move(err)};
  }
  // Verbose reports carry the SQLSTATE of a refused login; it is split off
  // the text again (ConnectError).
  detail::VerboseErrors(conn, true);
  detail::IgnoreNotices(conn);

  auto socket = std::make_unique<Socket>(loop);
  const Clock::time_point own_deadline = DeadlineAfter(limits.connect);
  const Deadline until = outer.at < own_deadline ? outer : Deadline{own_deadline, limits.connect};
  Error failure;
  for (detail::LoginStep step = detail::LoginStep::kWrite; step != detail::LoginStep::kDone;) {
    if (step == detail::LoginStep::kFailed || detail::Socket(conn) < 0) {
      failure = ConnectError(conn);
      break;
    }
    socket->Attach(detail::Socket(conn));
    const bool ready = co_await socket->Wait(step == detail::LoginStep::kWrite, until.at);
    if (!ready) {
      failure = socket->TimedOut() ? TimeoutError(TimeoutKind::kConnect, until.limit, Stage::kConnect)
                                   : ConnectError(conn);
      break;
    }
    step = detail::PollLogin(conn);
  }
  if (!failure && (!detail::SetNonBlocking(conn) || !detail::EnterPipelineMode(conn))) {
    failure = ConnectError(conn);
  }
  if (failure) {
    socket.reset();  // Asio lets go of the descriptor before libpq closes it
    detail::Finish(conn);
    co_return Result<std::unique_ptr<Connection>>{nullptr, std::move(failure)};
  }
  detail::VerboseErrors(conn, false);
  co_return Result<std::unique_ptr<Connection>>{
      std::unique_ptr<Connection>(new Connection(conn, std::move(socket), limits)), {}};
}

Connection::Connection(pg_conn* conn, std::unique_ptr<Socket> socket, const Limits& limits)
    : conn_(conn), socket_(std::move(socket)), limits_(limits), prepared_(kMaxPrepared) {}

Connection::~Connection() {
  socket_.reset();
  detail::Finish(conn_);
}

bool Connection::Ok() const { return !broken_ && !busy_ && detail::Connected(conn_); }

bool Connection::IsPrepared(std::string_view sql) const { return prepared_.Find(sql) != nullptr; }

void Connection::Leave() { socket_.reset(); }

void Connection::Join(boost::asio::any_io_executor loop) {
  socket_ = std::make_unique<Socket>(std::move(loop));
  socket_->Attach(detail::Socket(conn_));
}

Error Connection::LostError(Stage stage) const { return ResultError(conn_, nullptr, stage); }

Error Connection::WaitError(bool ready, const Deadline& until) const {
  if (ready) return Error{};
  return socket_->TimedOut() ? TimeoutError(TimeoutKind::kStatement, until.limit, Stage::kExecute)
                             : LostError(Stage::kExecute);
}

boost::asio::awaitable<Error> Connection::Flush(Deadline until) {
  for (;;) {
    const detail::Flushed flushed = detail::Flush(conn_);
    if (flushed == detail::Flushed::kAll) co_return Error{};
    if (flushed == detail::Flushed::kFailed) co_return LostError(Stage::kExecute);
    // The server may be waiting for us to read before it reads on.
    if (!detail::ConsumeInput(conn_)) co_return LostError(Stage::kExecute);
    const bool ready = co_await socket_->Wait(true, until.at);
    if (Error err = WaitError(ready, until)) co_return err;
  }
}

// Until PQgetResult can answer without blocking. A broken connection counts
// as ready: libpq then reports the failure as a result. The socket is read
// only when what libpq holds does not answer: a pipeline's answers mostly
// come together, and a read that finds nothing is a system call for nothing.
// Right after a flush (`sent`) the answer has hardly had time to come, so
// the wait goes first. A long result arrives read after read with the
// socket never running dry, each read followed by libpq's parse: every
// kReadsPerTurn reads the wait goes through the loop, whose other requests
// get their turn meanwhile.
boost::asio::awaitable<Error> Connection::AwaitResult(Deadline until, bool sent) {
  int reads = 0;
  for (bool look = !sent;; look = true) {
    if (!detail::Busy(conn_)) co_return Error{};
    if (look && (!detail::ConsumeInput(conn_) || !detail::Busy(conn_))) co_return Error{};
    const bool turn = look && ++reads % kReadsPerTurn == 0;
    const bool ready = co_await socket_->Wait(false, until.at, look && !turn);
    if (Error err = WaitError(ready, until)) co_return err;
  }
}

// What one message of the pipeline was.
struct Connection::Pending {
  enum class Kind : uint8_t { kDeallocate, kPrepare, kExecute };
  Kind kind;
  size_t statement;
  std::string name;  // prepare: the name it is prepared under
};

// One pipeline under way: its messages, and which statements' outcomes are
// settled (their last message was answered).
struct Connection::Pipeline {
  std::span<const Statement> statements;
  std::span<Outcome> outcomes;
  bool prepare_only = false;
  std::vector<Pending> pending;
  std::vector<char> settled;
  size_t unanswered = 0;  // statements whose answer is still to come

  void FailUnsettled(const Error& err) {
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if (!settled[i] && !outcomes[i].error) outcomes[i].error = err;
    }
  }
};

boost::asio::awaitable<void> Connection::Run(std::span<const Statement> statements,
                                             std::span<Outcome> outcomes, Deadline outer) {
  for (bool replanned = false;; replanned = true) {
    const bool replan = co_await RunOnce(statements, outcomes, false, outer);
    if (!replan || replanned) co_return;
  }
}

boost::asio::awaitable<Error> Connection::Prepare(std::string sql) {
  if (IsPrepared(sql)) co_return Error{};
  const Statement statement{std::move(sql), {}};
  Outcome outcome;
  co_await RunOnce(std::span(&statement, 1), std::span(&outcome, 1), true, Deadline{});
  co_return std::move(outcome.error);
}

// One pass of Run; true when a kept statement must be prepared anew.
boost::asio::awaitable<bool> Connection::RunOnce(std::span<const Statement> statements,
                                                 std::span<Outcome> outcomes, bool prepare_only,
                                                 Deadline outer) {
  for (Outcome& outcome : outcomes) outcome = Outcome{};
  if (statements.empty()) co_return false;
  Pipeline pipeline{statements, outcomes, prepare_only, {}, std::vector<char>(statements.size(), 0), 0};
  if (!Ok()) {
    pipeline.FailUnsettled(LostError(Stage::kPrepare));
    co_return false;
  }
  busy_ = true;
  if (!Send(pipeline)) {
    broken_ = true;
    busy_ = false;
    pipeline.FailUnsettled(LostError(Stage::kPrepare));
    co_return false;
  }
  Deadline until = AnswerDeadline(pipeline.unanswered, outer);
  if (Error err = co_await Flush(until)) {
    broken_ = true;
    busy_ = false;
    pipeline.FailUnsettled(err);
    co_return false;
  }
  const bool replan = co_await Read(pipeline, until, outer);
  busy_ = false;
  co_return replan;
}

// The server sends a pipeline's answers together at its end, and limits
// each statement on its own: the client waits one statement deadline for
// each statement still to be answered, `outer` at the latest.
Deadline Connection::AnswerDeadline(size_t unanswered, const Deadline& outer) const {
  const Clock::time_point own =
      DeadlineAfter(limits_.statement_deadline * static_cast<int>(std::max<size_t>(unanswered, 1)));
  return outer.at < own ? outer : Deadline{own, limits_.statement_deadline};
}

// Queues everything, then one Sync: one round trip for the lot.
bool Connection::Send(Pipeline& p) {
  const std::vector<std::string> forgotten = prepared_.TakeForgotten();
  p.pending.reserve(forgotten.size() + 2 * p.statements.size());
  bool sent = true;
  for (const std::string& name : forgotten) {
    sent = sent && detail::SendCommand(conn_, "DEALLOCATE " + name);
    p.pending.push_back({Pending::Kind::kDeallocate, 0, {}});
  }
  std::vector<const char*> values;
  size_t new_names = 0;
  for (size_t i = 0; i < p.statements.size() && sent; ++i) {
    const Statement& statement = p.statements[i];
    std::string name;
    bool prepare = true;
    if (const std::string* kept = prepared_.Find(statement.sql)) {
      name = *kept;
      prepare = false;
    } else {
      // Two statements of one pipeline with the same text share one name.
      for (const Pending& earlier : p.pending) {
        if (earlier.kind == Pending::Kind::kPrepare && !earlier.name.empty() &&
            p.statements[earlier.statement].sql == statement.sql) {
          name = earlier.name;
          prepare = false;
        }
      }
    }
    if (prepare) {
      name = prepared_.NewName(new_names);
      if (!name.empty()) ++new_names;
      sent = detail::SendPrepare(conn_, name, std::string(statement.sql));
      p.pending.push_back({Pending::Kind::kPrepare, i, name});
    }
    if (p.prepare_only) {
      if (!prepare) p.settled[i] = 1;
      continue;
    }
    if (!sent) break;
    sent = detail::SendPrepared(conn_, name, statement.params, values);
    p.pending.push_back({Pending::Kind::kExecute, i, {}});
  }
  p.unanswered = p.prepare_only ? p.statements.size() : 0;
  for (const Pending& message : p.pending) p.unanswered += message.kind == Pending::Kind::kExecute ? 1 : 0;
  return sent && detail::SendSync(conn_);
}

// Each message's result, then the NULL that ends it; the Sync's result
// last. `until` is the deadline the first answer is awaited by.
boost::asio::awaitable<bool> Connection::Read(Pipeline& p, Deadline until, Deadline outer) {
  bool replan = false;
  bool sent = true;
  for (const Pending& message : p.pending) {
    const Stage stage = message.kind == Pending::Kind::kExecute ? Stage::kExecute : Stage::kPrepare;
    Error wait_err = co_await AwaitResult(until, sent);
    sent = false;
    detail::ResultPtr result = wait_err ? nullptr : detail::NextResult(conn_);
    if (result == nullptr) {
      broken_ = true;
      Error err = wait_err ? std::move(wait_err)
                  : detail::Connected(conn_) ? Failure(ErrorKind::kConnection, stage, std::string(kOutOfStep))
                                             : LostError(stage);
      err.stage = stage;
      p.FailUnsettled(err);
      break;
    }
    replan = Take(p, message, stage, std::move(result)) || replan;
    if (Error err = co_await EndOfMessage(until)) {
      broken_ = true;
      p.FailUnsettled(err);
      break;
    }
    if (message.kind == Pending::Kind::kExecute && p.unanswered > 0) --p.unanswered;
    until = AnswerDeadline(p.unanswered, outer);
  }
  if (!broken_) {
    Error wait_err = co_await AwaitResult(until, sent);
    detail::ResultPtr sync = wait_err ? nullptr : detail::NextResult(conn_);
    if (sync == nullptr || detail::AnswerOf(sync.get()) != detail::Answer::kSync) broken_ = true;
  }
  if (broken_) p.FailUnsettled(LostError(Stage::kExecute));
  co_return replan;
}

// Skips what is left of one message's results up to the NULL that ends it.
boost::asio::awaitable<Error> Connection::EndOfMessage(Deadline until) {
  for (;;) {
    if (Error err = co_await AwaitResult(until)) co_return err;
    if (detail::NextResult(conn_) == nullptr) co_return Error{};
  }
}

// Settles what `result` answers; true when a kept statement must be
// prepared anew.
bool Connection::Take(Pipeline& p, const Pending& message, Stage stage, detail::ResultPtr result) {
  const detail::Answer answer = detail::AnswerOf(result.get());
  if (answer == detail::Answer::kFatal && detail::EndsSession(result.get())) broken_ = true;
  Outcome& outcome = p.outcomes[message.statement];
  const auto settle_error = [&] {
    if (!outcome.error) {
      outcome.error = answer == detail::Answer::kAborted ? Failure(ErrorKind::kNotRun, stage, {})
                                                         : ResultError(conn_, result.get(), stage);
    }
  };
  switch (message.kind) {
    case Pending::Kind::kDeallocate:
      return false;
    case Pending::Kind::kPrepare:
      if (answer == detail::Answer::kCommand) {
        if (!message.name.empty()) prepared_.Add(p.statements[message.statement].sql, message.name);
      } else {
        settle_error();
      }
      if (p.prepare_only) p.settled[message.statement] = 1;
      return false;
    case Pending::Kind::kExecute:
      p.settled[message.statement] = 1;
      if (answer == detail::Answer::kRows || answer == detail::Answer::kCommand) {
        ++successes_;
        outcome.rows = Rows(result.release(), SessionZone());
        return false;
      }
      settle_error();
      // The kept statement's result columns changed type (ALTER TABLE since
      // it was prepared): it is prepared anew, once.
      return outcome.error.kind == ErrorKind::kServer && outcome.error.sqlstate == kPlanChangedState &&
             prepared_.Forget(p.statements[message.statement].sql);
  }
  return false;
}

std::shared_ptr<const date::Zone> Connection::SessionZone() {
  const char* reported = detail::ReportedSetting(conn_, "TimeZone");
  const std::string_view name = reported ? reported : "";
  if (name != session_zone_name_) {
    session_zone_name_ = name;
    auto [zone, err] = date::LoadZone(name);
    session_zone_ = err ? nullptr : std::move(zone);
  }
  return session_zone_;
}

}  // namespace pg
