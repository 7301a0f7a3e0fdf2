/*
 * Reads the fields of one libpq result as text, integers and times. GetInt and GetTime start from
 * GetText, which turns away a NULL or an absent result before any parsing, and answer with a bare
 * bool. The Read methods try the matching Get first and look at the field again only after it
 * fails, to build an Error that says why. Text views point into the result's own memory, so they
 * last only as long as it does.
 */
#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "date/date.h"
#include "pg/pg.h"
#include "pg/detail/timestamp.h"

namespace pg {
namespace {

// Type numbers of the server's built-in types (pg_type.oid).
constexpr Oid kDateOid = 1082;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;

}  // namespace

Rows::Rows(pg_result* result, std::shared_ptr<const date::Zone> session_zone)
    : result_(result, &PQclear), session_zone_(std::move(session_zone)) {}

int Rows::Count() const { return result_ ? PQntuples(result_.get()) : 0; }

int Rows::Columns() const { return result_ ? PQnfields(result_.get()) : 0; }

std::string_view Rows::ColumnName(int col) const {
  const char* name = result_ ? PQfname(result_.get(), col) : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

bool Rows::IsNull(int row, int col) const { return !result_ || PQgetisnull(result_.get(), row, col) == 1; }

std::string_view Rows::Text(int row, int col) const {
  if (IsNull(row, col)) return {};
  return {PQgetvalue(result_.get(), row, col), static_cast<size_t>(PQgetlength(result_.get(), row, col))};
}

Error Rows::ReadError(int col, ReadProblem problem, Target target) const {
  Error err;
  err.kind = ErrorKind::kRead;
  err.stage = Stage::kRead;
  err.problem = problem;
  err.target = target;
  err.column = col;
  err.column_name = std::string(ColumnName(col));
  return err;
}

// A NULL reads as an empty text, so only an empty field is asked whether it
// is NULL: two lookups per field instead of four.
bool Rows::GetText(int row, int col, std::string_view& out) const {
  if (!result_) return false;
  const int length = PQgetlength(result_.get(), row, col);
  // libpq reports a row or column out of range as length 0 and null, so a bad index also ends
  // here, with `out` untouched.
  if (length == 0 && PQgetisnull(result_.get(), row, col) == 1) return false;
  out = {PQgetvalue(result_.get(), row, col), static_cast<size_t>(length)};
  return true;
}

bool Rows::GetInt(int row, int col, int64_t& out) const {
  std::string_view text;
  if (!GetText(row, col, text)) return false;
  // The number is stored before the end is checked: "12x" leaves 12 in `out` and still returns
  // false.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool Rows::GetTime(int row, int col, date::Time& out) const {
  std::string_view text;
  if (!GetText(row, col, text)) return false;
  const Oid type = PQftype(result_.get(), col);
  if (type != kTimestampOid && type != kTimestampTzOid && type != kDateOid) return false;
  if (!detail::ReadTimestamp(text, type != kDateOid, out)) return false;
  // Only this type is tied to the session zone; a timestamp or date column carries no zone.
  if (type == kTimestampTzOid && session_zone_) out = date::NameZone(out, *session_zone_);
  return true;
}

Error Rows::ReadInt(int row, int col, int64_t& out) const {
  // Parsing into a local keeps the caller's `out` unchanged when GetInt fails part way.
  int64_t value = 0;
  if (GetInt(row, col, value)) {
    out = value;
    return {};
  }
  if (IsNull(row, col)) return ReadError(col, ReadProblem::kNull, Target::kInt);
  // Covers a number too large for int64_t, such as 9223372036854775808, as well as text that is
  // not a number.
  Error err = ReadError(col, ReadProblem::kSyntax, Target::kInt);
  err.value = std::string(Text(row, col));
  return err;
}

Error Rows::ReadText(int row, int col, std::string_view& out) const {
  if (!GetText(row, col, out)) return ReadError(col, ReadProblem::kNull, Target::kText);
  return {};
}

Error Rows::ReadText(int row, int col, std::string& out) const {
  std::string_view view;
  if (Error err = ReadText(row, col, view)) return err;
  out.assign(view);
  return {};
}

Error Rows::ReadTime(int row, int col, date::Time& out) const {
  date::Time time;
  if (GetTime(row, col, time)) {
    out = time;
    return {};
  }
  // An absent result counts as NULL, so PQftype below is not reached without one.
  if (IsNull(row, col)) return ReadError(col, ReadProblem::kNull, Target::kTime);
  const Oid type = PQftype(result_.get(), col);
  if (type != kTimestampOid && type != kTimestampTzOid && type != kDateOid) {
    return ReadError(col, ReadProblem::kType, Target::kTime);
  }
  // GetTime gave only a bool, so the same text is parsed again with the same flag to get the
  // message.
  auto [parsed, parse_err] = ParseTimestamp(Text(row, col), type != kDateOid);
  Error err = ReadError(col, ReadProblem::kBadTime, Target::kTime);
  err.message = parse_err.Text();
  return err;
}

}  // namespace pg
