// Settings of the throwaway cluster that the `pg` test fixture started, and
// helpers to run asynchronous code on a test's own event loop.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "pg/pg.h"
#include "support/closed_port.h"
#include "support/run_on.h"

namespace pgtest {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline std::string Port() { return Env("TEST_PG_PORT"); }
inline std::string Password() { return Env("TABLOTEKA_DB_PASSWORD"); }

inline pg::Params Params(const std::string& port = Port(), const std::string& password = Password()) {
  return {{"host", "localhost"},      {"port", port},         {"user", "tabloteka"},
          {"dbname", "tablotekaweb"}, {"sslmode", "disable"}, {"password", password}};
}

using testsupport::ClosedPort;

// Restarts the cluster (fast), cutting every open connection.
inline bool RestartServer() {
  const std::string command =
      "bash '" + Env("TEST_PG_SCRIPT") + "' restart '" + Env("TEST_PG_DIR") + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

// Runs `sql` as the cluster's superuser (over its unix socket).
inline bool AsSuperuser(const std::string& sql) {
  const std::string command = "bash '" + Env("TEST_PG_SCRIPT") + "' psql '" + Env("TEST_PG_DIR") + "' " +
                              Port() + " -q -c \"" + sql + "\" >/dev/null";
  return std::system(command.c_str()) == 0;
}

using testsupport::RunOn;
using testsupport::RunTogether;

}  // namespace pgtest
