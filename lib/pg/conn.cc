#include <libpq-fe.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "pg/pg.h"

namespace pg {
namespace {

constexpr std::string_view kEncodingKeyword = "client_encoding";
constexpr std::string_view kEncoding = "UTF8";
constexpr std::string_view kOptionsKeyword = "options";
// Timestamps are parsed from the ISO text form whatever the server's default.
constexpr std::string_view kDateStyleOption = "-c DateStyle=ISO";
// Prepared statements kept per connection; past this, statements are prepared
// unnamed for each use. The application has a handful of fixed texts.
constexpr size_t kMaxPrepared = 64;
// feature_not_supported: "cached plan must not change result type".
constexpr std::string_view kPlanChangedState = "0A000";
constexpr std::string_view kNoConnection = "pg: out of memory allocating a connection";
constexpr std::string_view kNoResult = "pg: no result from the server";

// The first line of a libpq message, without the trailing newline. libpq's
// further lines are hints and the other addresses it tried.
std::string FirstLine(std::string_view message) {
  message = message.substr(0, message.find('\n'));
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) message.remove_suffix(1);
  return std::string(message);
}

errors::Error ConnError(const PGconn* conn) {
  const char* message = PQerrorMessage(conn);
  std::string text = FirstLine(message ? message : "");
  return errors::Error::New(text.empty() ? std::string(kNoResult) : std::move(text));
}

// A server's error names its SQLSTATE; libpq's own errors (lost connection)
// do not, and keep libpq's text.
errors::Error ResultError(const PGconn* conn, const PGresult* result) {
  if (result == nullptr) return ConnError(conn);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (primary != nullptr && state != nullptr) return errors::Error::New("pq: " + std::string(primary));
  const std::string text = FirstLine(PQresultErrorMessage(result));
  return text.empty() ? ConnError(conn) : errors::Error::New(text);
}

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

}  // namespace

errors::Result<std::unique_ptr<Conn>> Conn::Open(const Params& params) {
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
  keywords.push_back(kOptionsKeyword.data());
  values.push_back(options.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  // expand_dbname = 0: a dbname holding "=" stays a name, not settings.
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 0);
  if (conn == nullptr) return {nullptr, errors::Error::New(std::string(kNoConnection))};
  if (PQstatus(conn) != CONNECTION_OK) {
    errors::Error err = ConnError(conn);
    PQfinish(conn);
    return {nullptr, std::move(err)};
  }
  return {std::unique_ptr<Conn>(new Conn(conn)), {}};
}

Conn::~Conn() { PQfinish(conn_); }

bool Conn::Ok() const { return PQstatus(conn_) == CONNECTION_OK; }

bool Conn::IsPrepared(std::string_view sql) const { return prepared_.find(sql) != prepared_.end(); }

errors::Error Conn::PrepareAs(const std::string& name, std::string_view sql) {
  const std::string text(sql);
  ResultPtr result(PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr), &PQclear);
  if (result == nullptr || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    return ResultError(conn_, result.get());
  }
  return {};
}

errors::Error Conn::Prepare(std::string_view sql) {
  if (IsPrepared(sql)) return {};
  if (prepared_.size() >= kMaxPrepared) return PrepareAs("", sql);
  // Appending, not "s" + to_string(): g++ 12 warns falsely (-Wrestrict) on that.
  std::string name = "s";
  name += std::to_string(++next_statement_);
  if (errors::Error err = PrepareAs(name, sql)) return err;
  prepared_.emplace(std::string(sql), std::move(name));
  return {};
}

errors::Result<Rows> Conn::Execute(std::string_view sql, std::span<const std::string> params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& param : params) values.push_back(param.c_str());

  // A kept statement whose result columns changed type (ALTER TABLE since it
  // was prepared) is refused by the server; it is prepared anew, once.
  for (bool replanned = false;; replanned = true) {
    std::string name;
    if (auto found = prepared_.find(sql); found != prepared_.end()) {
      name = found->second;
    } else if (prepared_.size() < kMaxPrepared) {
      if (errors::Error err = Prepare(sql)) return {{}, std::move(err)};
      name = prepared_.find(sql)->second;
    } else if (errors::Error err = PrepareAs("", sql)) {
      return {{}, std::move(err)};
    }

    ResultPtr result(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                                    nullptr, nullptr, 0),
                     &PQclear);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return {Rows(result.release()), {}};

    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (replanned || name.empty() || state == nullptr || state != kPlanChangedState) {
      return {{}, ResultError(conn_, result.get())};
    }
    prepared_.erase(prepared_.find(sql));
    PQclear(PQexec(conn_, ("DEALLOCATE " + name).c_str()));
  }
}

}  // namespace pg
