/*
 * Turns libpq's message text and structured errors into short readable lines. The detail helpers
 * cut a report to its first line and lift the SQLSTATE out of it. Error's methods then work from
 * the stored fields alone, choosing by kind which of them count.
 */
#include <string>
#include <string_view>

#include "pg/detail/texts.h"
#include "pg/pg.h"

namespace pg {
namespace detail {
namespace {

constexpr size_t kSqlStateLength = 5;
// What a verbose report puts before and after the code.
constexpr std::string_view kAfterSeverity = ":  ";
constexpr std::string_view kAfterCode = ": ";

bool IsSqlStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string FirstLine(std::string_view message) {
  // Without a line end, find gives npos and substr keeps the whole message.
  message = message.substr(0, message.find('\n'));
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) message.remove_suffix(1);
  return std::string(message);
}

// Tries each ":  " in turn until five code characters and ": " follow it. In "FATAL:  28P01:
// password" the match is at 5 and the code at 8, so seven characters go and "FATAL:  password"
// stays. Without a match the line is unchanged.
std::string TakeSqlState(std::string& line) {
  for (size_t at = line.find(kAfterSeverity); at != std::string::npos;
       at = line.find(kAfterSeverity, at + 1)) {
    const size_t code = at + kAfterSeverity.size();
    // Keeps the compare and the indexing below inside the line. Later matches lie even nearer the
    // end, so the search stops here.
    if (code + kSqlStateLength + kAfterCode.size() > line.size()) break;
    bool is_code = line.compare(code + kSqlStateLength, kAfterCode.size(), kAfterCode) == 0;
    for (size_t i = 0; is_code && i < kSqlStateLength; ++i) is_code = IsSqlStateChar(line[code + i]);
    if (!is_code) continue;
    std::string state = line.substr(code, kSqlStateLength);
    line.erase(code, kSqlStateLength + kAfterCode.size());
    return state;
  }
  return {};
}

}  // namespace detail

namespace {

// too_many_connections: "sorry, too many clients already", "too many
// connections for role ...".
constexpr std::string_view kTooManyConnectionsState = "53300";

std::string_view TimeoutName(TimeoutKind kind) {
  switch (kind) {
    case TimeoutKind::kConnect:
      return "connecting";
    case TimeoutKind::kStatement:
      return "waiting for a statement's answer";
    case TimeoutKind::kPoolWait:
      return "waiting for a free connection";
  }
  return "?";
}

std::string_view ProblemName(ReadProblem problem) {
  switch (problem) {
    case ReadProblem::kNull:
      return "NULL";
    case ReadProblem::kSyntax:
      return "not a number";
    case ReadProblem::kType:
      return "wrong type";
    case ReadProblem::kBadTime:
      return "bad time";
  }
  return "?";
}

}  // namespace

// The same SQLSTATE under another kind, such as kServer, does not count.
bool Error::TooManyConnections() const {
  return kind == ErrorKind::kConnect && sqlstate == kTooManyConnectionsState;
}

std::string Error::Text() const {
  switch (kind) {
    case ErrorKind::kNone:
      return {};
    case ErrorKind::kServer:
      return "server error " + sqlstate + ": " + message;
    case ErrorKind::kNotRun:
      return "not run: an earlier statement of the pipeline failed";
    case ErrorKind::kTimeout:
      return "timeout: " + std::string(TimeoutName(timeout)) + " took over " + std::to_string(limit.count()) +
             " ms";
    case ErrorKind::kRead: {
      std::string text = "cannot read column " + std::to_string(column) + " (" + column_name +
                         "): " + std::string(ProblemName(problem));
      // The detail is optional: without it the text ends at the problem's name, as in "cannot read
      // column 2 (id): NULL".
      if (!message.empty()) text += ": " + message;
      return text;
    }
    case ErrorKind::kNoPool:
      return "handle has no pool";
    case ErrorKind::kConnect:
    case ErrorKind::kConnection:
      return message;
  }
  // Reached only by a value outside the enumerators.
  return message;
}

}  // namespace pg
