#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "date/date.h"
#include "errors/errors.h"
#include "pg/pg.h"
#include "text/text.h"

namespace pg {
namespace {

// Type numbers of the server's built-in types (pg_type.oid).
constexpr Oid kDateOid = 1082;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;

// The texts follow the database/sql conventions the pages were written for.
constexpr std::string_view kNullToInt = "converting NULL to int is unsupported";
constexpr std::string_view kNullToString = "converting NULL to string is unsupported";
constexpr std::string_view kNullToTime = "unsupported Scan, storing driver.Value type <nil> into type *time.Time";
constexpr std::string_view kBytesToTime =
    "unsupported Scan, storing driver.Value type []uint8 into type *time.Time";

errors::Error ScanError(const Rows& rows, int col, std::string_view what) {
  std::string text = "sql: Scan error on column index " + std::to_string(col) + ", name " +
                     text::Quote(rows.ColumnName(col)) + ": ";
  text += what;
  return errors::Error::New(std::move(text));
}

}  // namespace

void Rows::Clear::operator()(pg_result* result) const { PQclear(result); }

int Rows::Count() const { return result_ ? PQntuples(result_.get()) : 0; }

int Rows::Columns() const { return result_ ? PQnfields(result_.get()) : 0; }

std::string_view Rows::ColumnName(int col) const {
  const char* name = result_ ? PQfname(result_.get(), col) : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

bool Rows::IsNull(int row, int col) const {
  return !result_ || PQgetisnull(result_.get(), row, col) == 1;
}

std::string_view Rows::Text(int row, int col) const {
  if (IsNull(row, col)) return {};
  return {PQgetvalue(result_.get(), row, col),
          static_cast<size_t>(PQgetlength(result_.get(), row, col))};
}

errors::Error Rows::ReadInt(int row, int col, int64_t& out) const {
  if (IsNull(row, col)) return ScanError(*this, col, kNullToInt);
  const std::string_view text = Text(row, col);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return ScanError(*this, col,
                     "converting driver.Value type []uint8 (" + text::Quote(text) + ") to a int: invalid syntax");
  }
  out = value;
  return {};
}

errors::Error Rows::ReadText(int row, int col, std::string& out) const {
  if (IsNull(row, col)) return ScanError(*this, col, kNullToString);
  out.assign(Text(row, col));
  return {};
}

errors::Error Rows::ReadTime(int row, int col, date::Time& out) const {
  if (IsNull(row, col)) return ScanError(*this, col, kNullToTime);
  const Oid type = PQftype(result_.get(), col);
  if (type != kTimestampOid && type != kTimestampTzOid && type != kDateOid) {
    return ScanError(*this, col, kBytesToTime);
  }
  auto [time, err] = ParseTimestamp(Text(row, col), type != kDateOid);
  if (err) return ScanError(*this, col, err.Text());
  out = time;
  return {};
}

}  // namespace pg
