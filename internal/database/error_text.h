// How the store's failures read on the pages and in the log: the texts of the
// database/sql conventions the pages were written for ("pq: " + the server's
// message, "sql: Scan error on column index ..."), libpq's own texts as they
// are, and plain texts naming what timed out.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"
#include "pg/pg.h"

namespace database {

// The error of a single-row read that found no row.
inline constexpr std::string_view kErrNoRows = "sql: no rows in result set";

std::string ErrorText(const pg::Error& err);
// Whether `err` is the text of a query that found no free connection of
// the process's own within the wait: it never reached the database, so it
// tells of the process's own capacity and may be asked again.
bool IsOverload(const errors::Error& err);
inline errors::Error ToError(const pg::Error& err) {
  return err ? errors::Error::New(ErrorText(err)) : errors::Error();
}

}  // namespace database
