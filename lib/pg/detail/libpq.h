// One small function per libpq call that a login or a pipeline makes, each turning
// libpq's codes and pointers into values. No policy here: what to send,
// when to wait and what a failure means is the connection's business.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pg::detail {

struct ResultFree {
  void operator()(pg_result* result) const;
};
using ResultPtr = std::unique_ptr<pg_result, ResultFree>;

// Queueing a message; false when libpq could not (the connection failed).
// A command without parameters (PQsendQueryParams).
bool SendCommand(pg_conn* conn, const std::string& command);
// Preparing `sql` under `name` ("" for the unnamed statement), the
// parameters' types left to the server (PQsendPrepare).
bool SendPrepare(pg_conn* conn, const std::string& name, const std::string& sql);
// Executing a prepared statement with its parameters as text
// (PQsendQueryPrepared); `scratch` holds their pointers meanwhile.
bool SendPrepared(pg_conn* conn, const std::string& name, std::span<const std::string> params,
                  std::vector<const char*>& scratch);
bool SendSync(pg_conn* conn);  // PQpipelineSync

// PQflush: everything went out, some is left (wait until writable), or
// the connection failed.
enum class Flushed : uint8_t { kAll, kSome, kFailed };
Flushed Flush(pg_conn* conn);
// PQconsumeInput; false when the connection failed.
bool ConsumeInput(pg_conn* conn);
// PQisBusy: whether the next result would need more input.
bool Busy(pg_conn* conn);
// PQgetResult: null at the end of one message's results.
ResultPtr NextResult(pg_conn* conn);
// PQstatus is CONNECTION_OK.
bool Connected(const pg_conn* conn);

// What a result is (PQresultStatus).
enum class Answer : uint8_t {
  kRows,     // PGRES_TUPLES_OK
  kCommand,  // PGRES_COMMAND_OK
  kAborted,  // PGRES_PIPELINE_ABORTED: an earlier message failed
  kSync,     // PGRES_PIPELINE_SYNC
  kFatal,    // PGRES_FATAL_ERROR
  kOther,
};
Answer AnswerOf(const pg_result* result);
// The server ends the session after this error (FATAL or PANIC).
bool EndsSession(const pg_result* result);

// Logging in.
// PQconnectStartParams with `keywords` and `values` ending in null, a
// dbname taken as a name, never as settings (expand_dbname 0); null when
// libpq had no memory for the connection.
pg_conn* StartLogin(const char* const* keywords, const char* const* values);
// What the login needs next (PQconnectPoll).
enum class LoginStep : uint8_t { kRead, kWrite, kDone, kFailed };
LoginStep PollLogin(pg_conn* conn);
// PQstatus is CONNECTION_BAD.
bool Failed(const pg_conn* conn);
// PQsocket: the descriptor, -1 when there is none.
int Socket(const pg_conn* conn);
// PQerrorMessage: the connection's last error, "" when there is none.
const char* ErrorMessage(const pg_conn* conn);
// PQsetErrorVerbosity: verbose reports carry the SQLSTATE in their text.
void VerboseErrors(pg_conn* conn, bool verbose);
// PQsetNoticeProcessor with one that drops every notice.
void IgnoreNotices(pg_conn* conn);
// PQsetnonblocking; false when it failed.
bool SetNonBlocking(pg_conn* conn);
// PQenterPipelineMode; false when it failed.
bool EnterPipelineMode(pg_conn* conn);
// PQfinish: closes the connection and frees it; null is allowed.
void Finish(pg_conn* conn);

// Reading errors and session settings.
// A server error's primary message and SQLSTATE (PQresultErrorField); null
// when the result carries none, as libpq's own errors do not.
const char* ErrorPrimary(const pg_result* result);
const char* ErrorSqlState(const pg_result* result);
// PQresultErrorMessage: the result's whole error text, "" when there is none.
const char* ResultErrorMessage(const pg_result* result);
// PQparameterStatus: a setting the server reported, null when it reported none.
const char* ReportedSetting(const pg_conn* conn, const char* name);

}  // namespace pg::detail
