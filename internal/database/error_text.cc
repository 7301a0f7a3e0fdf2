/*
 * Turns a structured pg::Error into the one line of text that pages and the log show. ErrorText
 * picks the wording by kind and leaves timeouts to TimeoutText and unreadable columns to ReadText.
 * IsOverload works in the other direction: once only the text is left, it recognizes a pool-wait
 * timeout by its opening words.
 */
#include "database/error_text.h"

#include <chrono>
#include <string>
#include <string_view>

#include "pg/pg.h"
#include "text/text.h"

namespace database {
namespace {

constexpr std::string_view kServerPrefix = "pq: ";
constexpr std::string_view kScanPrefix = "sql: Scan error on column index ";
constexpr std::string_view kNullToInt = "converting NULL to int is unsupported";
constexpr std::string_view kNullToString = "converting NULL to string is unsupported";
constexpr std::string_view kNullToTime =
    "unsupported Scan, storing driver.Value type <nil> into type *time.Time";
constexpr std::string_view kBytesToTime =
    "unsupported Scan, storing driver.Value type []uint8 into type *time.Time";
constexpr std::string_view kNotRun = "pq: statement not run: an earlier statement of its pipeline failed";
constexpr std::string_view kNoPool = "pg: handle has no pool";

// Written by TimeoutText and matched by IsOverload, so both must keep using this constant; no
// other timeout text may begin with it.
constexpr std::string_view kPoolWaitText = "database timeout: no free connection within ";

// Whole seconds are shortened: 3000 gives "3s", while 1500 stays "1500ms".
std::string Seconds(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

std::string TimeoutText(const pg::Error& err) {
  switch (err.timeout) {
    case pg::TimeoutKind::kConnect:
      return "database timeout: could not connect within " + Seconds(err.limit);
    case pg::TimeoutKind::kStatement:
      return "database timeout: no answer to a statement within " + Seconds(err.limit);
    case pg::TimeoutKind::kPoolWait:
      return std::string(kPoolWaitText) + Seconds(err.limit);
  }
  // Reached when the timeout kind matches no case; the text then names no limit.
  return "database timeout";
}

// Every read failure starts with the column's index and quoted name; err.problem then selects the
// reason that follows.
std::string ReadText(const pg::Error& err) {
  std::string out(kScanPrefix);
  out += std::to_string(err.column);
  out += ", name ";
  out += text::Quote(err.column_name);
  out += ": ";
  switch (err.problem) {
    case pg::ReadProblem::kNull:
      // Any target other than kInt and kText gets the time wording, so a new target needs a branch
      // of its own here.
      out += err.target == pg::Target::kInt    ? kNullToInt
             : err.target == pg::Target::kText ? kNullToString
                                               : kNullToTime;
      break;
    case pg::ReadProblem::kSyntax:
      out += "converting driver.Value type []uint8 (" + text::Quote(err.value) + ") to a int: invalid syntax";
      break;
    case pg::ReadProblem::kType:
      out += kBytesToTime;
      break;
    case pg::ReadProblem::kBadTime:
      out += err.message;
      break;
  }
  return out;
}

}  // namespace

// Only the start of the text is compared, so an error wrapped in other words before it gets here
// no longer counts as overload, and failQuery would answer with its caller's status instead of
// 503.
bool IsOverload(const errors::Error& err) { return err && err.Text().starts_with(kPoolWaitText); }

// Server messages gain the "pq: " prefix, while connection failures pass through unchanged. No
// error gives an empty text.
std::string ErrorText(const pg::Error& err) {
  switch (err.kind) {
    case pg::ErrorKind::kNone:
      return {};
    case pg::ErrorKind::kServer:
      return std::string(kServerPrefix) + err.message;
    case pg::ErrorKind::kConnect:
    case pg::ErrorKind::kConnection:
      return err.message;
    case pg::ErrorKind::kNotRun:
      return std::string(kNotRun);
    case pg::ErrorKind::kTimeout:
      return TimeoutText(err);
    case pg::ErrorKind::kRead:
      return ReadText(err);
    case pg::ErrorKind::kNoPool:
      return std::string(kNoPool);
  }
  return err.message;
}

}  // namespace database
