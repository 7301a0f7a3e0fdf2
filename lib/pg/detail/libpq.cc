/*
 * Wraps libpq's non-blocking interface for one connection. A login starts with StartLogin and is
 * driven by PollLogin until it is done or failed. After that, messages are queued by the Send
 * functions, pushed out by Flush, and answered through ConsumeInput, Busy and NextResult. No state
 * is kept here; it all lives in the pg_conn.
 */
#include "pg/detail/libpq.h"

#include <libpq-fe.h>

#include <string_view>

namespace pg::detail {

void ResultFree::operator()(pg_result* result) const { PQclear(result); }

// Goes through PQsendQueryParams even with no parameters, because libpq refuses PQsendQuery in
// pipeline mode. The extended protocol this uses accepts only one SQL command per string.
bool SendCommand(pg_conn* conn, const std::string& command) {
  return PQsendQueryParams(conn, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

bool SendPrepare(pg_conn* conn, const std::string& name, const std::string& sql) {
  return PQsendPrepare(conn, name.c_str(), sql.c_str(), 0, nullptr) == 1;
}

bool SendPrepared(pg_conn* conn, const std::string& name, std::span<const std::string> params,
                  std::vector<const char*>& scratch) {
  // The pointers borrow from `params`, which must stay unchanged until the call returns; libpq has
  // copied the values into its output buffer by then. Clearing keeps the capacity for the next
  // call.
  scratch.clear();
  for (const std::string& param : params) scratch.push_back(param.c_str());
  return PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(scratch.size()), scratch.data(), nullptr,
                             nullptr, 0) == 1;
}

bool SendSync(pg_conn* conn) { return PQpipelineSync(conn) == 1; }

Flushed Flush(pg_conn* conn) {
  const int flushed = PQflush(conn);
  return flushed == 0 ? Flushed::kAll : flushed < 0 ? Flushed::kFailed : Flushed::kSome;
}

bool ConsumeInput(pg_conn* conn) { return PQconsumeInput(conn) != 0; }

bool Busy(pg_conn* conn) { return PQisBusy(conn) != 0; }

// PQgetResult blocks while Busy is true, so a caller that must not block checks that first.
ResultPtr NextResult(pg_conn* conn) { return ResultPtr(PQgetResult(conn)); }

bool Connected(const pg_conn* conn) { return PQstatus(conn) == CONNECTION_OK; }

// A null result comes out as kFatal, since PQresultStatus reports PGRES_FATAL_ERROR for null.
Answer AnswerOf(const pg_result* result) {
  switch (PQresultStatus(result)) {
    case PGRES_TUPLES_OK:
      return Answer::kRows;
    case PGRES_COMMAND_OK:
      return Answer::kCommand;
    case PGRES_PIPELINE_ABORTED:
      return Answer::kAborted;
    case PGRES_PIPELINE_SYNC:
      return Answer::kSync;
    case PGRES_FATAL_ERROR:
      return Answer::kFatal;
    default:
      return Answer::kOther;
  }
}

bool EndsSession(const pg_result* result) {
  // The non-localized field stays in English whatever the server's lc_messages, so the comparison
  // below holds. It is null when the error did not come from the server.
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) return false;
  const std::string_view text(severity);
  return text == "FATAL" || text == "PANIC";
}

pg_conn* StartLogin(const char* const* keywords, const char* const* values) {
  return PQconnectStartParams(keywords, values, 0);
}

LoginStep PollLogin(pg_conn* conn) {
  switch (PQconnectPoll(conn)) {
    case PGRES_POLLING_OK:
      return LoginStep::kDone;
    case PGRES_POLLING_FAILED:
      return LoginStep::kFailed;
    case PGRES_POLLING_WRITING:
      return LoginStep::kWrite;
    // PGRES_POLLING_READING lands here: wait until the socket is readable, then poll again.
    default:
      return LoginStep::kRead;
  }
}

// Not the opposite of Connected: during a login both are false.
bool Failed(const pg_conn* conn) { return PQstatus(conn) == CONNECTION_BAD; }

int Socket(const pg_conn* conn) { return PQsocket(conn); }

const char* ErrorMessage(const pg_conn* conn) { return PQerrorMessage(conn); }

void VerboseErrors(pg_conn* conn, bool verbose) {
  PQsetErrorVerbosity(conn, verbose ? PQERRORS_VERBOSE : PQERRORS_DEFAULT);
}

namespace {
void DropNotice(void*, const char*) {}
}  // namespace

// Without this, libpq's default processor prints notices to stderr.
void IgnoreNotices(pg_conn* conn) { PQsetNoticeProcessor(conn, &DropNotice, nullptr); }

bool SetNonBlocking(pg_conn* conn) { return PQsetnonblocking(conn, 1) == 0; }

bool EnterPipelineMode(pg_conn* conn) { return PQenterPipelineMode(conn) == 1; }

void Finish(pg_conn* conn) { PQfinish(conn); }

const char* ErrorPrimary(const pg_result* result) { return PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY); }

const char* ErrorSqlState(const pg_result* result) { return PQresultErrorField(result, PG_DIAG_SQLSTATE); }

const char* ResultErrorMessage(const pg_result* result) { return PQresultErrorMessage(result); }

const char* ReportedSetting(const pg_conn* conn, const char* name) { return PQparameterStatus(conn, name); }

}  // namespace pg::detail
